/*
 * Runs the password and login prompts in a forked child on a pseudo-terminal, so the tests see
 * both what a prompt returns and what a user would see on the screen. The child's body packs its
 * findings into one string, which comes back over a pipe, apart from the terminal output. A test
 * waits for a prompt with showUntil(), types the answer, then calls result(), which lets the child
 * finish. Only after that does shown() include the output that followed the last prompt waited
 * for.
 */
#include "utils/PasswordPrompt.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <functional>
#include <iostream>

#include "ChildRun.h"

namespace {

// False also when standard input is no terminal, because tcgetattr then fails.
bool echoIsOn()
{
    termios settings{};
    return ::tcgetattr(STDIN_FILENO, &settings) == 0 && (settings.c_lflag & ECHO) != 0;
}

// The brackets keep an agreed but empty password, "[]", apart from no password at all, "none".
std::string describe(const std::optional<SecureString>& password)
{
    return password ? "[" + std::string(password->c_str(), password->size()) + "]" : "none";
}

// A child whose standard input and output are the slave side of a fresh pseudo-terminal; the
// test types on the master side and reads what the child shows there.
class Console {
public:
    explicit Console(const std::function<std::string()>& body)
    {
        int slave = -1;
        if (::openpty(&master_, &slave, nullptr, nullptr, nullptr) != 0)
            throw std::runtime_error("openpty failed");
        int result[2];
        if (::pipe(result) != 0)
            throw std::runtime_error("pipe failed");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(master_);
            ::close(result[0]);
            ::dup2(slave, STDIN_FILENO);
            ::dup2(slave, STDOUT_FILENO);
            std::string text;
            try {
                // An exception becomes the result text, so it shows up in the parent's comparison
                // instead of unwinding into the test runner's copy in the child.
                text = body();
            } catch (const std::exception& error) {
                text = std::string("exception: ") + error.what();
            }
            // _exit() skips the flushing that a normal exit does, so prompts still in the buffer
            // would be lost without this.
            std::cout.flush();
            (void)!::write(result[1], text.data(), text.size());
            ::_exit(0);
        }
        ::close(slave);
        ::close(result[1]);
        // The parent has closed its own write end by now; while it stayed open, the loop in
        // result() would never see end of file.
        result_ = result[0];
    }

    ~Console()
    {
        ::close(master_);
        ::close(result_);
        // result() sets pid_ to -1 once it has waited, so the child is not waited for twice. The
        // master side is closed first, so a child still reading loses its terminal instead of
        // blocking this wait.
        if (pid_ > 0)
            ::waitpid(pid_, nullptr, 0);
    }

    // Everything shown on the terminal until the text appears (or five seconds pass).
    std::string showUntil(const std::string& text)
    {
        // Searches all output gathered so far, so a text that already appeared matches without
        // waiting. The timeout starts anew with each chunk read.
        while (shown_.find(text) == std::string::npos && readMaster(5000)) {
        }
        return shown_;
    }

    void type(const std::string& keys) { (void)!::write(master_, keys.data(), keys.size()); }

    // The body's result, after the child has ended; gathers the rest of the screen too.
    std::string result()
    {
        std::string text;
        char buffer[256];
        for (ssize_t n; (n = ::read(result_, buffer, sizeof buffer)) > 0;)
            text.append(buffer, static_cast<std::size_t>(n));
        ::waitpid(std::exchange(pid_, -1), nullptr, 0);
        while (readMaster(0)) {
        }
        return text;
    }

    const std::string& shown() const { return shown_; }

private:
    // Appends one chunk to shown_. False means a timeout, an error or a hangup with nothing left
    // to read, and ends the callers' loops.
    bool readMaster(int timeoutMs)
    {
        pollfd fd{master_, POLLIN, 0};
        if (::poll(&fd, 1, timeoutMs) <= 0 || !(fd.revents & POLLIN))
            return false;
        char buffer[256];
        const ssize_t n = ::read(master_, buffer, sizeof buffer);
        if (n <= 0)
            return false;
        shown_.append(buffer, static_cast<std::size_t>(n));
        return true;
    }

    int master_ = -1;
    int result_ = -1;
    pid_t pid_ = -1;
    std::string shown_;
};

}  // namespace

// A terminal echoes by default: the prompt itself turns the echo off, and on again after, whether
// it was on or off before.
TEST(ReadPassword, readsOneWordWithoutEchoAndTurnsEchoOnAfter)
{
    for (const bool echoBefore : {true, false}) {
        SCOPED_TRACE(echoBefore ? "echo on before" : "echo off before");
        Console console([echoBefore] {
            setEcho(echoBefore);
            const bool echoAtStart = echoIsOn();
            const SecureString password = readPassword("Password");
            // Taken before promptInput() runs, so the value shows what readPassword() left behind.
            const bool echoAfter = echoIsOn();
            // Reads on in the same typed line: only the first word may be taken as the password,
            // and "rest" must still be there for the next prompt.
            const std::string rest = promptInput("Next");
            return std::string(echoAtStart ? "echo" : "no echo") + "|" + std::string(password.c_str(), password.size()) +
                   "|" + rest + "|" + (echoAfter ? "echo" : "no echo");
        });
        // The terminal echoes keys as they arrive, so typing before the prompt is up could show
        // the password whatever the prompt does later.
        console.showUntil("Password: ");
        console.type("  s3cr3t!  rest\n");
        EXPECT_EQ(console.result(), std::string(echoBefore ? "echo" : "no echo") + "|s3cr3t!|rest|echo");
        EXPECT_EQ(console.shown().find("s3cr3t"), std::string::npos) << console.shown();
        EXPECT_EQ(console.shown().rfind("Password: ", 0), 0u) << console.shown();
    }
}

TEST(PromptInput, showsThePromptAndEchoesTheWord)
{
    Console console([] { return promptInput("Login"); });
    console.showUntil("Login: ");
    console.type("alice\n");
    EXPECT_EQ(console.result(), "alice");
    // Also shows that the console captures echoed keys, without which finding no password on the
    // screen would prove nothing.
    EXPECT_NE(console.shown().find("alice"), std::string::npos);
}

TEST(AskNewPassword, agreesOnlyOnEqualEntries)
{
    // The last pair shares its first six characters, so a comparison that stops at the end of the
    // shorter entry would wrongly agree.
    const struct {
        const char* first;
        const char* second;
        std::string outcome;
    } cases[] = {
        {"same-one\n", "same-one\n", "[same-one]"},
        {"first\n", "other\n", "none"},
        {"prefix\n", "prefix2\n", "none"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        Console console([] { return describe(askNewPassword("alice")); });
        console.showUntil("Enter new password for user alice: ");
        console.type(c.first);
        console.showUntil("Confirm new password: ");
        console.type(c.second);
        EXPECT_EQ(console.result(), c.outcome);
    }
}

TEST(AskNewPassword, endOfInputIsNeverAnAgreedPassword)
{
    Console console([] { return describe(askNewPassword("alice")) + (echoIsOn() ? " echo" : " no echo"); });
    console.showUntil("Enter new password for user alice: ");
    console.type("\x04");  // end of input at the start of a line
    EXPECT_EQ(console.result(), "none echo");

    // With /dev/null there is no terminal and each read ends at once. Two empty entries are equal,
    // yet they must not count as agreement.
    const std::string fromNull = UtilsTest::runInChild([] {
        const int null = ::open("/dev/null", O_RDONLY);
        ::dup2(null, STDIN_FILENO);
        return describe(askNewPassword("bob"));
    });
    EXPECT_EQ(fromNull, "none");
}
