/*
 * Runs real programs through ChildProcess and checks the talk over its pipes, the exit statuses,
 * the signals and the ids the program ends up with. Most cases start the program with asSelf, read
 * until an empty string marks the end of the output, and then compare the result of wait(). Cases
 * that set groups or need the parent to die work in a forked process through
 * UtilsTest::runInChild, which sends its findings back as text. Cases that switch ids or make a
 * process-id namespace belong to AsRoot and are skipped for other users.
 */
#include "utils/ChildProcess.h"

#include <grp.h>
#include <sched.h>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <set>

#include "ChildRun.h"
#include "testsupport/TestTime.h"

namespace {

// The expected texts of the id cases below spell out this same number, so both must change
// together.
constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;

// A child under the caller's own ids and groups.
ChildProcess asSelf(const std::string& program, const std::vector<std::string>& arguments)
{
    // The final false is setGroups: with the caller's own ids and no group change, the child can
    // start without root.
    return ChildProcess(program, arguments, ::geteuid(), ::getegid(), false);
}

// An empty chunk is taken as the end of the output. A chunk of NUL bytes does not stop the loop,
// because std::string goes by length.
std::string allOutput(ChildProcess& child)
{
    std::string text;
    for (std::string chunk; !(chunk = child.readOutput()).empty();)
        text += chunk;
    return text;
}

// For /proc/self/fd the result also holds the number of the descriptor that the iterator itself
// has open on the directory.
std::set<std::string> openDescriptors(const std::string& fdDirectory)
{
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(fdDirectory))
        names.insert(entry.path().filename().string());
    return names;
}

// Polls until the child has ended, within a bound against a hang.
bool finishes(ChildProcess& child)
{
    // The steady clock does not follow changes of the system time, so such a change can neither
    // cut the wait short nor stretch it.
    const auto deadline = std::chrono::steady_clock::now() + TestSupport::scaledLimit(std::chrono::seconds(10));
    while (!child.isFinished()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        ::usleep(1000);
    }
    return true;
}

// A skip raised in SetUp keeps the test body from running, so the bodies can rely on root.
class AsRoot : public testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "switching user ids needs root";
    }
};

}  // namespace

// waitForPrompt() gives the prompt in lower case, so 'Enter NAME: ' is compared as "enter name: ".
// The shell stays in its read until a whole line arrives, hence the newline after "bob".
TEST(ChildProcessConversation, promptAnswerAndReply)
{
    ChildProcess child = asSelf("/bin/sh", {"-c", "printf 'Enter NAME: '; read name; echo \"hello $name\"; exit 5"});
    EXPECT_EQ(child.waitForPrompt(), "enter name: ");
    child.writeInput("bob\n");
    EXPECT_EQ(child.readLine(), "hello bob");
    EXPECT_EQ(child.readLine(), "");
    EXPECT_EQ(child.wait(), 5);
    // The system hands out an exit status once, so the second call has to give the remembered 5.
    EXPECT_EQ(child.wait(), 5);
}

TEST(ChildProcessConversation, readLineSplitsOneChunkAndKeepsCarriageReturns)
{
    // printf itself turns the escapes into bytes. The program has ended before the first
    // readLine(), so both lines are there at once, and the rest after "a" must be kept for the
    // next call.
    ChildProcess child = asSelf("printf", {"a\\nb\\r\\n"});
    EXPECT_TRUE(child.wait() == 0);
    EXPECT_EQ(child.readLine(), "a");
    EXPECT_EQ(child.readLine(), "b\r");
    EXPECT_EQ(child.readLine(), "");
}

TEST(ChildProcessConversation, promptsAndTheirEnds)
{
    // A prompt is output that ends in a colon, with a blank or newline allowed after it. The pause
    // in the second script sends the prompt in two pieces, which must be joined. The last two
    // scripts end without a prompt, one for lack of a colon and one for the text after it, and
    // give an empty string instead of an endless wait.
    const struct {
        const char* script;
        std::string prompt;
    } cases[] = {
        {"printf 'PIN:\\n'", "pin:\n"},
        {"printf 'Old '; sleep 0.1; printf 'Password: '", "old password: "},
        {"printf 'no colon here'", ""},
        {"printf 'Name: trailing'", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        ChildProcess child = asSelf("/bin/sh", {"-c", c.script});
        EXPECT_EQ(child.waitForPrompt(), c.prompt);
    }
}

TEST(ChildProcessConversation, outputWithNulBytesIsKeptWhole)
{
    ChildProcess child = asSelf("printf", {"a\\000b\\000"});
    // The explicit length 4 is needed: built from the literal alone, the string would stop at the
    // first NUL and hold just "a".
    EXPECT_EQ(allOutput(child), std::string("a\0b\0", 4));
    EXPECT_EQ(child.wait(), 0);
}

TEST(ChildProcessEnd, finishedStateAndSignals)
{
    ChildProcess quick = asSelf("/bin/sh", {"-c", "exit 7"});
    ASSERT_TRUE(finishes(quick));
    EXPECT_EQ(quick.wait(), 7);

    // The shell kills itself, so there is no exit code to pass on; wait() reports 1 for an end by
    // signal.
    ChildProcess killed = asSelf("/bin/sh", {"-c", "kill -9 $$"});
    EXPECT_EQ(killed.wait(), 1);

    // wait() first ends the child's input; the bound only ends a child that never sees it (124),
    // within the case's own time-out.
    const auto bound = std::chrono::duration_cast<std::chrono::seconds>(TestSupport::scaledLimit(std::chrono::seconds(5)));
    ChildProcess reader = asSelf("/bin/sh", {"-c", "timeout " + std::to_string(bound.count()) + " cat >/dev/null"});
    EXPECT_EQ(reader.wait(), 0) << "the child never saw the end of its input";

    // Thirty seconds keep the program alive for the isFinished() check, and the interrupt then
    // ends it long before its time.
    ChildProcess interrupted = asSelf("sleep", {"30"});
    EXPECT_FALSE(interrupted.isFinished());
    interrupted.interrupt();
    EXPECT_EQ(interrupted.wait(), 1);
}

TEST(ChildProcessEnd, missingProgramReportsOnStandardError)
{
    // The program is looked up after the fork, so a missing one shows as status 1 and a message on
    // the child's error pipe, not as an exception from the constructor.
    ChildProcess child = asSelf("no-such-program-anywhere", {});
    EXPECT_EQ(child.wait(), 1);
    EXPECT_EQ(child.readErrors(), "Can't exec 'no-such-program-anywhere': No such file or directory\n");
}

// A file without "#!" runs under /bin/sh, as execvp runs it, both by name on PATH and by path.
TEST(ChildProcessStart, fileOfNoKnownFormatRunsAsAShellScript)
{
    // The process id in the name keeps test runs at the same time out of each other's directory.
    const std::string directory = ::testing::TempDir() + "childprocess-noexec-" + std::to_string(::getpid());
    std::filesystem::create_directories(directory);
    const std::string script = directory + "/plain-script";
    {
        // The unnamed stream closes the file at the end of the statement. Executing a file that is
        // still open for writing fails with ETXTBSY.
        std::ofstream(script) << "echo \"ran with $# arguments: $1 $2\"\n";
    }
    std::filesystem::permissions(script, std::filesystem::perms(0755));
    const char* oldPath = ::getenv("PATH");
    // The text is copied because a later setenv may invalidate the pointer that getenv returned.
    const std::string savedPath = oldPath ? oldPath : "";
    ::setenv("PATH", (directory + ":" + savedPath).c_str(), 1);
    for (const std::string& program : {std::string("plain-script"), script}) {
        SCOPED_TRACE(program);
        ChildProcess child = asSelf(program, {"one", "two"});
        EXPECT_EQ(child.readLine(), "ran with 2 arguments: one two");
        EXPECT_EQ(child.wait(), 0);
        EXPECT_EQ(child.readErrors(), "");
    }
    ::setenv("PATH", savedPath.c_str(), 1);
    std::filesystem::remove_all(directory);
}

TEST(ChildProcessEnd, writingToAChildThatStoppedReadingIsHarmless)
{
    ChildProcess child = asSelf("/bin/sh", {"-c", "exit 0"});
    ASSERT_TRUE(finishes(child));
    // One MiB is more than a pipe holds by default, and the reader is already gone. Such a write
    // raises SIGPIPE, which would end the test process if it were let through.
    child.writeInput(std::string(1 << 20, 'x'));
    EXPECT_EQ(child.wait(), 0);
}

TEST(ChildProcessEnd, destructorEndsARunningChild)
{
    pid_t pid = 0;
    {
        // exec keeps the process id, so the number the shell printed is also that of the sleep.
        ChildProcess child = asSelf("/bin/sh", {"-c", "echo $$; exec sleep 30"});
        pid = std::stoi(child.readLine());
    }
    // Signal 0 sends nothing and just looks the process up. An ended but unreaped child would
    // still be found, so -1 shows that it was reaped too.
    EXPECT_EQ(::kill(pid, 0), -1) << "the child is ended and reaped";
}

// SIGTERM ignored (the disposition survives exec): after a short grace the destructor kills it.
TEST(ChildProcessEnd, destructorKillsAChildThatIgnoresSigterm)
{
    pid_t pid = 0;
    const auto started = std::chrono::steady_clock::now();
    {
        // The id is printed after the trap is set, so once readLine() returns, SIGTERM is already
        // ignored.
        ChildProcess child = asSelf("/bin/sh", {"-c", "trap '' TERM; echo $$; exec sleep 60"});
        pid = std::stoi(child.readLine());
    }
    // A destructor that merely waited would take the full 60 seconds of the sleep.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    EXPECT_EQ(::kill(pid, 0), -1) << "the child is ended and reaped";
}

// A leaked write end would keep the first child's input open after the caller closes it, so that
// child would not see its end. Descriptors keep their numbers across fork and exec, so a leak
// shows up in the second child under the number it has here.
TEST(ChildProcessPipes, descriptorsOfOneChildDoNotLeakIntoTheNext)
{
    const auto before = openDescriptors("/proc/self/fd");
    ChildProcess first = asSelf("sleep", {"30"});
    std::set<std::string> firstPipes;
    for (const auto& name : openDescriptors("/proc/self/fd"))
        if (!before.count(name))
            firstPipes.insert(name);
    // One descriptor each is expected for the child's input, output and errors. With another count
    // the comparison below would prove nothing, so the test stops here.
    ASSERT_EQ(firstPipes.size(), 3u);

    // The shell puts its own process id for $$, and ls writes one name a line because its output
    // is a pipe.
    ChildProcess second = asSelf("/bin/sh", {"-c", "ls /proc/$$/fd"});
    std::set<std::string> listed;
    for (std::string line; !(line = second.readLine()).empty();)
        listed.insert(line);
    // Its own standard descriptors show that the listing was read at all.
    ASSERT_TRUE(listed.count("0") && listed.count("1") && listed.count("2")) << testing::PrintToString(listed);
    std::set<std::string> inherited;
    for (const std::string& name : listed)
        if (firstPipes.count(name))
            inherited.insert(name);
    EXPECT_TRUE(inherited.empty());
}

TEST_F(AsRoot, childRunsUnderTheGivenIdsWithGroupsReset)
{
    const struct {
        const char* flag;
        bool setGroups;
        std::string expected;
    } cases[] = {
        {"-u", false, "65534"},
        {"-g", false, "65534"},
        {"-G", false, "65534"},  // the caller's groups are dropped even without setGroups
        {"-G", true, "65534"},   // nobody's account groups: only nogroup
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.flag) + (c.setGroups ? " with groups" : ""));
        // The caller holds supplementary groups of its own, which must not reach the child.
        const std::string seen = UtilsTest::runInChild([&] {
            // Had these two groups reached the child, "id -G" would print more than the single
            // number expected.
            const gid_t callerGroups[] = {0, 100};
            if (::setgroups(2, callerGroups) != 0)
                return std::string("setgroups failed");
            ChildProcess child("id", {c.flag}, kNobody, kNogroup, c.setGroups);
            const std::string line = child.readLine();
            // Just one string comes back from the forked process, so the exit status travels
            // inside it.
            return line + " exit " + std::to_string(child.wait());
        });
        EXPECT_EQ(seen, c.expected + " exit 0");
    }
}

TEST_F(AsRoot, ownIdsKeepTheInheritedGroups)
{
    const std::string seen = UtilsTest::runInChild([] {
        const gid_t callerGroups[] = {0, 100};
        if (::setgroups(2, callerGroups) != 0)
            return std::string("setgroups failed");
        // Ids 0 and 0 are those the caller already has, so nothing is switched and both groups
        // must still be listed.
        ChildProcess child("id", {"-G"}, 0, 0, false);
        return child.readLine();
    });
    EXPECT_EQ(seen, "0 100");
}

TEST_F(AsRoot, unknownAccountFailsInTheChildWhenGroupsAreWanted)
{
    // The account name is needed to look up its groups, so an id without an account fails when
    // setGroups is true.
    ChildProcess child("id", {}, 54321, 54321, true);
    EXPECT_EQ(child.wait(), 1);
    // rfind with position 0 tests for a prefix, which leaves the rest of the message open.
    EXPECT_EQ(child.readErrors().rfind("Can't get username by uid: ", 0), 0u);
}

// Linux clears a process's parent-death signal when its effective ids change, so one set before
// the switch would be lost. The sleep would then outlive its parent and end normally after 30
// seconds.
TEST_F(AsRoot, childDiesWithItsParentAfterTheIdChange)
{
    // The test process adopts orphans, so it can reap the grandchild and see how it ended.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    const std::string reported = UtilsTest::runInChild([] {
        // The object is deliberately not deleted: its destructor would end the child itself and
        // hide what the parent's death does.
        auto* child = new ChildProcess("/bin/sh", {"-c", "echo $$; exec sleep 30"}, kNobody, kNogroup, false);
        return child->readLine();  // the parent ends here, without the destructor
    });
    const pid_t grandchild = std::stoi(reported);
    int status = 0;
    ASSERT_EQ(::waitpid(grandchild, &status, 0), grandchild);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
}

// Once reaped, the child's process id is free for the system to give to any other process.
// In a process-id namespace of its own the next id can be chosen, so the reaped child's id goes
// to another process, which the interrupt must not reach.
TEST_F(AsRoot, interruptAfterTheChildWasReapedSignalsNoOtherProcess)
{
    // These exit codes carry the outcome up through two levels of processes. A plain 1 stands for
    // a setup step that failed.
    enum : int { kNotReached = 0, kReached = 10, kNoNamespace = 3, kIdNotChosen = 4 };
    // The namespace applies to every child forked after unshare, so a process of its own takes
    // that change and the test process is spared.
    const pid_t outer = ::fork();
    if (outer == 0) {
        if (::unshare(CLONE_NEWPID) != 0)
            ::_exit(kNoNamespace);
        // unshare does not move the caller itself; its next child is the first process inside.
        const pid_t first = ::fork();  // the namespace's process 1
        if (first == 0) {
            ChildProcess ended = asSelf("/bin/true", {});
            // Reaping frees process id 2, which the fork below is meant to get again.
            ended.wait();
            // The other process blocks SIGINT, so that an interrupt sent to it stays pending
            // until it looks, after the interrupt: no race with its end decides the outcome.
            int ready[2];
            int looked[2];
            if (::pipe(ready) != 0 || ::pipe(looked) != 0)
                ::_exit(1);
            constexpr pid_t kReapedId = 2;  // the namespace's first child after its process 1
            // The file holds the last id given out, so writing 2 - 1 = 1 makes 2 the next one. If
            // the write fails, the fork gets another id and the case ends as kIdNotChosen.
            std::ofstream("/proc/sys/kernel/ns_last_pid") << kReapedId - 1 << std::flush;
            const pid_t other = ::fork();
            if (other == 0) {
                sigset_t interrupt;
                sigemptyset(&interrupt);
                sigaddset(&interrupt, SIGINT);
                ::sigprocmask(SIG_BLOCK, &interrupt, nullptr);
                char byte = 'r';
                (void)!::write(ready[1], &byte, 1);
                (void)!::read(looked[0], &byte, 1);
                sigset_t pending;
                ::sigpending(&pending);
                ::_exit(sigismember(&pending, SIGINT) ? kReached : kNotReached);
            }
            ::close(ready[1]);
            char byte = 0;
            // The byte arrives once SIGINT is blocked in the other process. With this side's write
            // end closed, an early death of that process gives an end of file instead of a hang.
            if (other != kReapedId || ::read(ready[0], &byte, 1) != 1) {
                ::kill(other, SIGKILL);
                ::_exit(other != kReapedId ? kIdNotChosen : 1);
            }
            // The object still belongs to the reaped child, while its id now names the other
            // process. The write after it tells that process to look at its pending signals.
            ended.interrupt();
            (void)!::write(looked[1], &byte, 1);
            int status = 0;
            ::waitpid(other, &status, 0);
            ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
        }
        int status = 0;
        ::waitpid(first, &status, 0);
        ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
    }
    int status = 0;
    ::waitpid(outer, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == kNoNamespace || WEXITSTATUS(status) == kIdNotChosen)
        GTEST_SKIP() << "no process-id namespace whose next id can be chosen";
    EXPECT_EQ(WEXITSTATUS(status), kNotReached);
}
