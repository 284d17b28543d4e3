// Shutdown and restart through LightDM's library against a fake logind (python3-dbusmock's
// template) on a private system bus: the machine itself is never asked to power off.
#include "PowerOffManagerGreeter.h"
#include "SystemBus.h"

#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

using namespace std::chrono_literals;

class PowerTest : public testing::Test {
protected:
    void SetUp() override
    {
        if (std::system("command -v dbus-daemon >/dev/null && /usr/bin/python3 -c 'import dbusmock' 2>/dev/null") != 0)
            GTEST_SKIP() << "dbus-daemon or python3-dbusmock is not installed";
        bus = std::make_unique<LightDmRig::SystemBus>(dir.path());
        // Before any use of the system bus in this process, which GLib then keeps.
        setenv("DBUS_SYSTEM_BUS_ADDRESS", bus->address().c_str(), 1);
    }

    std::string calls() const
    {
        std::ifstream in(dir / "logind.calls");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // Each line of the call log is "TIME METHOD ARGUMENTS...".
    bool called(const std::string& method) const
    {
        std::istringstream lines(calls());
        for (std::string time, name, rest; lines >> time >> name && std::getline(lines, rest);)
            if (name == method)
                return true;
        return false;
    }

    TestSupport::TempDir dir;
    std::unique_ptr<LightDmRig::SystemBus> bus;
    Managers::PowerOffManagerGreeter power;
};

TEST_F(PowerTest, AllowedShutdownAndRebootReachLogind)
{
    bus->startFakeLogind(dir / "logind.calls");
    power.shutdown();
    EXPECT_TRUE(LightDmRig::waitUntil([&] { return called("PowerOff"); }, 5s)) << calls();
    power.reboot();
    EXPECT_TRUE(LightDmRig::waitUntil([&] { return called("Reboot"); }, 5s)) << calls();
}

TEST_F(PowerTest, DisallowedActionsDoNothing)
{
    bus->startFakeLogind(dir / "logind.calls", R"({"CanPowerOff": "no", "CanReboot": "no"})");
    power.shutdown();
    power.reboot();
    EXPECT_TRUE(LightDmRig::waitUntil([&] { return called("CanReboot"); }, 5s)) << calls();
    EXPECT_FALSE(called("PowerOff"));
    EXPECT_FALSE(called("Reboot"));
}

// Without logind LightDM's library asks whether the actions are allowed and gets no answer: the
// bus then carries those questions and no action.
TEST_F(PowerTest, WithoutLogindNothingHappens)
{
    bus->startCallMonitor(dir / "bus.calls");
    power.shutdown();
    power.reboot();
    const auto busCalls = [&] {
        std::ifstream in(dir / "bus.calls");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    };
    EXPECT_TRUE(LightDmRig::waitUntil([&] { return busCalls().find("CanReboot") != std::string::npos; }, 5s))
        << busCalls();
    for (const char* action : {"\tPowerOff", "\tReboot", "\tStop", "\tRestart"})
        EXPECT_EQ(busCalls().find(action), std::string::npos) << action << " was called:\n" << busCalls();
}

}  // namespace
