// The rig's clean-up after a killed test, against a planted leftover folder whose files name
// real processes: it stops what runs in the LightDM namespace that the folder recorded in this
// boot, and nothing else, whatever the ids in the folder's files and whatever the processes'
// command lines look like (a reboot gives ids again, to the machine's own display manager too).
#include "LightDmRig.h"
#include "ProcessTable.h"
#include "RigProcess.h"

#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using LightDmRig::RigProcess;
using namespace std::chrono_literals;

std::string readFile(const fs::path& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeFile(const fs::path& path, const std::string& content) { std::ofstream(path) << content; }

struct Leftover {
    const char* name;
    bool bootOfTheRecord;      // the record is of this boot, not of an earlier one
    bool bindsTheRigsSessions;  // the namespace shows the folder's session entries as the rig's does
    bool stopped;              // what runs in the namespace is stopped
};

void PrintTo(const Leftover& leftover, std::ostream* out) { *out << leftover.name; }

class LeftoverCleanup : public testing::TestWithParam<Leftover> {
protected:
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "a mount namespace needs root";
        if (!fs::is_directory("/usr/share/xsessions"))
            GTEST_SKIP() << "no /usr/share/xsessions to bind the rig's session entries over";
        for (const char* sub : {"pids", "session", "greeter", "sessions", "elsewhere"})
            fs::create_directories(folder / sub);
    }

    // A process in a namespace of its own, recorded in the folder as the rig records LightDM's.
    void startInNamespace(bool bindsTheRigsSessions)
    {
        const fs::path sessions = folder / (bindsTheRigsSessions ? "sessions" : "elsewhere");
        inside = start({CORVANE_SEAT_NAMESPACE, "--bind", sessions, "/usr/share/xsessions", "--record",
                        folder / "namespace", "--", "sleep", "60"});
        ASSERT_TRUE(LightDmRig::waitUntil(
            [&] {
                const auto entry = LightDmRig::readProcess(inside->pid());
                return entry && entry->program == "sleep" && !readFile(folder / "namespace").empty();
            },
            10s))
            << "the process in the namespace did not start";
    }

    std::unique_ptr<RigProcess> start(const std::vector<std::string>& argv)
    {
        return std::make_unique<RigProcess>(argv, std::map<std::string, std::string>{}, dir / "output");
    }

    // The folder's files name the processes where a rig's name LightDM, its session children,
    // the greeter, the test session and the processes outside the namespace.
    void plantPids(pid_t sleeper, pid_t sessionChild, pid_t inNamespace)
    {
        const std::string sleep = std::to_string(sleeper), child = std::to_string(sessionChild);
        writeFile(folder / "pids" / "lightdm", sleep);
        writeFile(folder / "pids" / "system-bus", child);
        writeFile(folder / "pids" / "host-xserver", sleep);
        writeFile(folder / "lightdm.out", "Launching process " + sleep + ": lightdm --session-child 12 15\nSession pid=" +
                                              child + ": Started with service 'corvane-rig', username 'corvrig-alice'\n");
        writeFile(folder / "greeter" / "output", "pid " + sleep + "\n");
        writeFile(folder / "session" / "corvrig-alice", child + " corvrig-alice corvane-rig-session\n");
        writeFile(folder / "session" / "corvrig-bob", std::to_string(inNamespace) + " corvrig-bob corvane-rig-session\n");
    }

    TestSupport::TempDir dir;
    const fs::path folder = dir / "corvane-lightdm-rig.planted";
    std::unique_ptr<RigProcess> inside;
};

TEST_P(LeftoverCleanup, StopsOnlyWhatRunsInTheRecordedNamespaceOfThisBoot)
{
    const Leftover& leftover = GetParam();
    // The test's own processes, named as the test session's and as a LightDM session child.
    const auto sleeper = start({"sleep", "60"});
    const auto sessionChild = start({"perl", "-e", "$0 = 'lightdm --session-child 3 4'; sleep 600"});
    startInNamespace(leftover.bindsTheRigsSessions);
    ASSERT_TRUE(LightDmRig::waitUntil([&] { return readFile("/proc/" + std::to_string(sessionChild->pid()) + "/cmdline")
                                                       .starts_with("lightdm --session-child"); },
                                      10s));
    plantPids(sleeper->pid(), sessionChild->pid(), inside->pid());
    if (!leftover.bootOfTheRecord) {
        std::string boot, mountNamespace;
        std::istringstream(readFile(folder / "namespace")) >> boot >> mountNamespace;
        writeFile(folder / "namespace", "00000000-0000-4000-8000-000000000000 " + mountNamespace + "\n");
    }

    LightDmRig::stopStartedProcesses(folder);

    // The clean-up returns once what it signalled is ending (not yet reaped, maybe).
    using LightDmRig::stillRunning;
    EXPECT_TRUE(stillRunning(sleeper->pid())) << "a process of the test's outside the namespace was stopped";
    EXPECT_TRUE(stillRunning(sessionChild->pid())) << "a \"lightdm --session-child\" outside the namespace was stopped";
    EXPECT_EQ(!stillRunning(inside->pid()), leftover.stopped);
}

INSTANTIATE_TEST_SUITE_P(
    Records, LeftoverCleanup,
    testing::Values(Leftover{"NamespaceOfThisBoot", true, true, true},
                    Leftover{"NamespaceOfAnotherBoot", false, true, false},
                    Leftover{"NamespaceWithoutTheRigsBindings", true, false, false}),
    [](const testing::TestParamInfo<Leftover>& info) { return std::string(info.param.name); });

}  // namespace
