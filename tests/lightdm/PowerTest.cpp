// Shutdown and restart through LightDM's library against a fake logind (python3-dbusmock's
// template) on a private system bus: the machine itself is never asked to power off.
#include "PowerOffManagerGreeter.h"
#include "SystemBus.h"

#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>

namespace {

// A file's whole text; empty while it does not exist yet.
std::string contents(const std::filesystem::path& file)
{
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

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

    std::string calls() const { return contents(dir / "logind.calls"); }

    // Each line of the call log is "TIME METHOD ARGUMENTS...".
    bool called(const std::string& method) const
    {
        std::istringstream lines(calls());
        for (std::string time, name, rest; lines >> time >> name && std::getline(lines, rest);)
            if (name == method)
                return true;
        return false;
    }

    // The monitor's file: one line a method call, its member the last field.
    std::string busCalls() const { return contents(dir / "bus.calls"); }

    bool busCarried(const std::string& member) const
    {
        std::istringstream lines(busCalls());
        for (std::string line; std::getline(lines, line);)
            if (line.size() > member.size() && line.compare(line.size() - member.size() - 1, std::string::npos,
                                                            "\t" + member) == 0)
                return true;
        return false;
    }

    // Once the monitor wrote the rig's own call, made after the library returned, it has written
    // every call the library made: what it has not written was never called.
    void expectActionsCarried(bool powerOff, bool reboot)
    {
        ASSERT_TRUE(bus->callMonitorCaughtUp()) << busCalls();
        EXPECT_EQ(busCarried("PowerOff"), powerOff) << busCalls();
        EXPECT_EQ(busCarried("Reboot"), reboot) << busCalls();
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
    bus->startCallMonitor(dir / "bus.calls");
    power.shutdown();
    power.reboot();
    EXPECT_TRUE(LightDmRig::waitUntil([&] { return called("CanReboot"); }, 5s)) << calls();
    expectActionsCarried(false, false);
    EXPECT_FALSE(called("PowerOff"));
    EXPECT_FALSE(called("Reboot"));
}

// What logind answers to CanPowerOff and CanReboot, and which actions the screen then offers.
struct LogindAnswers {
    const char* canPowerOff;
    const char* canReboot;
    bool shutdown, reboot;
};

void PrintTo(const LogindAnswers& row, std::ostream* out)
{
    *out << "CanPowerOff " << row.canPowerOff << ", CanReboot " << row.canReboot;
}

// One process per row: each gets a fresh system bus and a logind that answers from the start.
class PowerAnswers : public PowerTest, public testing::WithParamInterface<LogindAnswers> {};

// logind's "challenge" wants a password that nobody at a log-in screen can give: only "yes"
// offers an action, and an action not offered never reaches logind.
TEST_P(PowerAnswers, OnlyAYesFromLogindAllowsAnAction)
{
    const LogindAnswers& c = GetParam();
    bus->startFakeLogind(dir / "logind.calls", std::string("{\"CanPowerOff\": \"") + c.canPowerOff +
                                                   "\", \"CanReboot\": \"" + c.canReboot + "\"}");
    bus->startCallMonitor(dir / "bus.calls");
    EXPECT_EQ(power.canShutdown(), c.shutdown);
    EXPECT_EQ(power.canReboot(), c.reboot);
    power.shutdown();
    power.reboot();
    // The last question before any action: once it is logged, an allowed action is too.
    EXPECT_TRUE(LightDmRig::waitUntil([&] { return called("CanReboot"); }, 5s)) << calls();
    if (c.shutdown) {
        EXPECT_TRUE(LightDmRig::waitUntil([&] { return called("PowerOff"); }, 5s)) << calls();
    }
    if (c.reboot) {
        EXPECT_TRUE(LightDmRig::waitUntil([&] { return called("Reboot"); }, 5s)) << calls();
    }
    expectActionsCarried(c.shutdown, c.reboot);
    EXPECT_EQ(called("PowerOff"), c.shutdown) << calls();
    EXPECT_EQ(called("Reboot"), c.reboot) << calls();
}

const LogindAnswers kLogindAnswers[] = {
    {"yes", "yes", true, true},         {"no", "yes", false, true},        {"yes", "no", true, false},
    {"challenge", "yes", false, true}, {"yes", "challenge", true, false}, {"na", "challenge", false, false},
};

INSTANTIATE_TEST_SUITE_P(Logind, PowerAnswers, testing::ValuesIn(kLogindAnswers),
                         [](const testing::TestParamInfo<LogindAnswers>& row) {
                             return std::string("PowerOff_") + row.param.canPowerOff + "_Reboot_" + row.param.canReboot;
                         });

// Without logind LightDM's library asks whether the actions are allowed and gets no answer: the
// bus then carries those questions and no action.
TEST_F(PowerTest, WithoutLogindNothingHappens)
{
    bus->startCallMonitor(dir / "bus.calls");
    power.shutdown();
    power.reboot();
    // The library's calls are done when it returns; once the monitor has written them all, what
    // it has not written was never called.
    ASSERT_TRUE(bus->callMonitorCaughtUp()) << busCalls();
    EXPECT_NE(busCalls().find("CanReboot"), std::string::npos) << busCalls();
    for (const char* action : {"\tPowerOff", "\tReboot", "\tStop", "\tRestart"})
        EXPECT_EQ(busCalls().find(action), std::string::npos) << action << " was called:\n" << busCalls();
}

}  // namespace
