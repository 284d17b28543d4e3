/*
 * Carries a string out of a forked process: the child runs the body and writes the result to a
 * pipe, and the parent reads to the end of the file before it reaps the child.
 */
#include "ChildRun.h"

#include <sys/wait.h>
#include <unistd.h>

#include <exception>
#include <stdexcept>

namespace UtilsTest {

namespace {

void writeAll(int fd, const std::string& text)
{
    // A pipe may take part of the text at a time, so writing goes on from where it stopped.
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0)
            return;
        done += static_cast<std::size_t>(n);
    }
}

std::string readAll(int fd)
{
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(n));
    return text;
}

}  // namespace

std::string runInChild(const std::function<std::string()>& body)
{
    int fds[2];
    if (::pipe(fds) != 0)
        throw std::runtime_error("pipe failed");
    const pid_t pid = ::fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        ::close(fds[0]);
        std::string result;
        try {
            result = body();
        } catch (const std::exception& error) {
            result = std::string("exception: ") + error.what();
        }
        writeAll(fds[1], result);
        ::_exit(0);
    }
    ::close(fds[1]);
    // Reading comes before waitpid: a result larger than the pipe would block the child, and both
    // would wait forever.
    std::string result = readAll(fds[0]);
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A body ended by a signal still returns text, marked so that comparisons fail.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        result += " (child ended abnormally)";
    return result;
}

}  // namespace UtilsTest
