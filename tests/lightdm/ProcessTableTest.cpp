// The rig's finder of the greeters that LightDM runs, against real processes made as LightDM
// makes them: this test process stands for LightDM, its children for LightDM's session
// children, and their children for the greeters. Every one of them is forked without exec and
// so runs this test program, as a child that a greeter forks runs the greeter's until it execs
// its own.
#include "ProcessTable.h"

#include "testsupport/TestTime.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using LightDmRig::readProcess;
using namespace std::chrono_literals;

enum class Role { greeter, greeterChild, greeterZombie, killedGreeter, oddlyNamedChild };
constexpr int roleCount = 5;

// A process name that holds the closing parenthesis and blank that end the name in /proc's stat.
constexpr const char* oddName = "a) b) c";

struct Report {
    Role role;
    pid_t pid;
};

[[noreturn]] void waitToBeKilled()
{
    for (;;)
        pause();
}

// Forks a process that runs the body (async-signal-safe calls only), then waits to be killed.
template <typename Body>
pid_t forkWaiting(Body body)
{
    const pid_t pid = fork();
    if (pid == 0) {
        body();
        waitToBeKilled();
    }
    return pid;
}

// The same in a process group of its own, which the test ends whole. Both sides make the group,
// so that it exists whichever of the two runs first.
template <typename Body>
pid_t forkSessionChild(Body body)
{
    const pid_t pid = forkWaiting([&] {
        setpgid(0, 0);
        body();
    });
    if (pid > 0)
        setpgid(pid, pid);
    return pid;
}

// Waits until the child has ended, leaving it a zombie: nobody reaps it.
void waitUntilZombie(pid_t child)
{
    siginfo_t info;
    waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT);
}

// Where each process of the family tells the test its part and pid.
struct Reports {
    int fds[2] = {-1, -1};

    void send(Role role, pid_t pid) const
    {
        const Report line{role, pid};
        (void)!write(fds[1], &line, sizeof line);
    }
};

// A greeter with a child that it forked and that has not exec'ed (yet), one that renamed itself,
// and a child that ended and that it has not reaped.
void runGreeter(const Reports& reports)
{
    reports.send(Role::greeterChild, forkWaiting([] {}));
    forkWaiting([&] {
        prctl(PR_SET_NAME, oddName);
        reports.send(Role::oddlyNamedChild, getpid());
    });
    const pid_t zombie = fork();
    if (zombie == 0)
        _exit(0);
    waitUntilZombie(zombie);
    reports.send(Role::greeterZombie, zombie);
}

// A session child whose greeter was killed and that has not reaped it yet.
void runSessionChildOfAKilledGreeter(const Reports& reports)
{
    const pid_t killed = forkWaiting([] {});
    kill(killed, SIGKILL);
    waitUntilZombie(killed);
    reports.send(Role::killedGreeter, killed);
}

std::string ownProgram()
{
    std::ifstream in("/proc/self/cmdline");
    std::string program;
    std::getline(in, program, '\0');
    return program;
}

class GreeterFamily : public testing::Test {
protected:
    void SetUp() override
    {
        // What the family's processes leave orphaned comes back here to be reaped.
        ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
        ASSERT_EQ(pipe(reports.fds), 0);
        sessionChildren.push_back(forkSessionChild([this] {
            reports.send(Role::greeter, forkWaiting([this] { runGreeter(reports); }));
        }));
        sessionChildren.push_back(forkSessionChild([this] { runSessionChildOfAKilledGreeter(reports); }));
        for (pid_t child : sessionChildren)
            ASSERT_GT(child, 0) << "fork failed";
        for (int i = 0; i < roleCount; ++i) {
            Report line{};
            ASSERT_TRUE(reportArrives()) << "only " << i << " of the family reported";
            ASSERT_EQ(read(reports.fds[0], &line, sizeof line), static_cast<ssize_t>(sizeof line));
            family[line.role] = line.pid;
        }
    }

    // A part of the family that died before it reported never writes: the wait has a bound.
    bool reportArrives() const
    {
        pollfd ready{reports.fds[0], POLLIN, 0};
        const auto limit = TestSupport::scaledLimit(10s);
        return poll(&ready, 1, static_cast<int>(limit.count())) == 1;
    }

    void TearDown() override
    {
        for (pid_t child : sessionChildren)
            kill(-child, SIGKILL);
        while (waitpid(-1, nullptr, 0) > 0) {
        }
        close(reports.fds[0]);
        close(reports.fds[1]);
    }

    Reports reports;
    std::vector<pid_t> sessionChildren;
    std::map<Role, pid_t> family;
};

TEST_F(GreeterFamily, OnlyTheRunningGreeterIsFound)
{
    EXPECT_EQ(LightDmRig::grandchildrenRunning(getpid(), ownProgram()),
              std::vector<pid_t>{family[Role::greeter]});
}

TEST_F(GreeterFamily, EntriesTellParentsAndEndings)
{
    const struct {
        const char* name;
        Role role;
        pid_t parent;
        bool ending;
    } expected[] = {
        {"the greeter", Role::greeter, sessionChildren[0], false},
        {"the greeter's forked child", Role::greeterChild, family[Role::greeter], false},
        {"the greeter's child named \"a) b) c\"", Role::oddlyNamedChild, family[Role::greeter], false},
        {"the greeter's zombie child", Role::greeterZombie, family[Role::greeter], true},
        {"the killed greeter", Role::killedGreeter, sessionChildren[1], true},
    };
    for (const auto& row : expected) {
        SCOPED_TRACE(row.name);
        const auto entry = readProcess(family[row.role]);
        ASSERT_TRUE(entry);
        EXPECT_EQ(entry->parent, row.parent);
        EXPECT_EQ(entry->ending, row.ending);
        EXPECT_EQ(LightDmRig::stillRunning(family[row.role]), !row.ending);
    }
    // The kernel took the name whole (it keeps 15 bytes).
    std::ifstream comm("/proc/" + std::to_string(family[Role::oddlyNamedChild]) + "/comm");
    std::string name;
    std::getline(comm, name);
    EXPECT_EQ(name, oddName);
    // The forked child still has the greeter's command line; a zombie has none.
    EXPECT_EQ(readProcess(family[Role::greeterChild])->program, ownProgram());
    EXPECT_EQ(readProcess(family[Role::greeterZombie])->program, "");
}

TEST(ProcessTable, NoEntryForAProcessThatIsGone)
{
    const pid_t child = fork();
    if (child == 0)
        _exit(0);
    ASSERT_GT(child, 0);
    ASSERT_EQ(waitpid(child, nullptr, 0), child);
    EXPECT_FALSE(readProcess(child));
    EXPECT_FALSE(LightDmRig::stillRunning(child));
}

}  // namespace
