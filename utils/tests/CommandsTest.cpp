/*
 * Runs shell commands through runCommand and runCommandWithInput and compares the status and the
 * exact bytes that went through the pipe.
 */
#include "utils/Commands.h"

#include <gtest/gtest.h>

#include "testsupport/TempDir.h"
#include "utils/Files.h"

TEST(RunCommand, statusAndOutputAreReturnedWhole)
{
    // The status is in the form wait gives, with the exit code in the second byte: exit 3 is 3 *
    // 256 = 768, and the shell's 127 for an unknown command is 32512.
    const struct {
        const char* command;
        int status;
        std::string output;
    } cases[] = {
        {"printf abc", 0, "abc"},
        {"printf 'one\\ntwo\\n'", 0, "one\ntwo\n"},
        {"printf '%300s' '' | tr ' ' x", 0, std::string(300, 'x')},
        {"printf 'a\\000b\\000'", 0, std::string("a\0b\0", 4)},
        {"printf partial; exit 3", 3 * 256, "partial"},
        {"echo only-errors >&2", 0, ""},
        {"no-such-command-here 2>/dev/null", 127 * 256, ""},
        {"head -c 200000 /dev/zero", 0, std::string(200000, '\0')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        const auto [status, output] = runCommand(c.command);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(output, c.output);
    }
}

TEST(RunCommandWithInput, inputReachesTheCommandUpToTheFirstNul)
{
    TestSupport::TempDir dir;
    const auto file = dir / "received";
    // The 20 bytes are 13 of text, the NUL and 6 of "hidden"; the file receives the first 13.
    EXPECT_EQ(runCommandWithInput("cat > '" + file.string() + "'", std::string("line 1\nline 2\0hidden", 20)), 0);
    EXPECT_EQ(readFileContents(file), "line 1\nline 2");
}

TEST(RunCommandWithInput, commandThatReadsNothingLeavesTheCallerRunning)
{
    // Far more than a pipe holds, so the writes meet a closed pipe.
    const std::string input(4 << 20, 'x');
    EXPECT_EQ(runCommandWithInput("exit 4", input), 4 * 256);
    EXPECT_EQ(runCommandWithInput("true", input), 0);
}
