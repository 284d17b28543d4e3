/*
 * Starts a program under given ids with pipes on its standard streams and lets the parent converse
 * with it until it is reaped. The constructor gathers paths, arguments, groups and failure texts
 * in a ChildPlan before fork, so the child only has to bind descriptors, change ids and exec.
 * Output is read through readOutput, which hands out what readLine left over before it touches the
 * pipe. Reaping happens once and is recorded in finished_, which guards every later use of the
 * process id.
 */
#include "utils/ChildProcess.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/algorithm/string/case_conv.hpp>
#include <boost/algorithm/string/trim.hpp>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <locale>
#include <stdexcept>
#include <thread>
#include <utility>

#include "SigpipeBlock.h"

namespace {

constexpr std::size_t kChunkSize = 1024;
constexpr const char* kDefaultSearchPath = "/bin:/usr/bin";  // what execvp uses without PATH
constexpr const char* kShell = "/bin/sh";  // runs a file of no known format, as execvp does

std::string failureLine(const char* text, int error) { return std::string(text) + ": " + std::strerror(error) + "\n"; }

// Everything the child needs, prepared before fork: between fork and exec the child may use only
// async-signal-safe calls, so no allocation, no user database and no locale there.
struct ChildPlan {
    // The argument vectors point into these strings: a copied plan would still point into the
    // original, while a moved one keeps the same string storage.
    std::vector<std::string> arguments;
    std::vector<char*> argv;
    // The shell's arguments for a candidate without a known format: the candidate goes at [1].
    std::vector<char*> shellArgv;
    std::vector<std::string> candidates;  // the paths execvp would try, in its order
    std::string execFailure;
    bool resetGroups = false;
    std::vector<gid_t> groups;
    std::string groupsFailure;  // a failed look-up, reported by the child at its groups step
    uid_t uid = 0;
    gid_t gid = 0;
    pid_t parent = 0;
};

std::vector<std::string> execCandidates(const std::string& program)
{
    if (program.empty())
        return {};
    if (program.find('/') != std::string::npos)
        return {program};
    const char* path = std::getenv("PATH");
    std::vector<std::string> candidates;
    std::string entries = path ? path : kDefaultSearchPath;
    for (std::size_t start = 0;;) {
        const std::size_t end = entries.find(':', start);
        // At the last entry end is npos, and substr cuts the oversized count to what is left.
        const std::string directory = entries.substr(start, end - start);
        // An empty entry means the current directory: "/bin::/usr/bin" with "ls" gives "/bin/ls",
        // "ls" and "/usr/bin/ls".
        candidates.push_back(directory.empty() ? program : directory + "/" + program);
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return candidates;
}

void planAccountGroups(ChildPlan& plan)
{
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    errno = 0;
    if (::getpwuid_r(plan.uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found) {
        plan.groupsFailure = failureLine("Can't get username by uid", errno);
        return;
    }
    // The first call offers no room, so it only leaves the number of groups needed in count; the
    // second fills the list.
    int count = 0;
    ::getgrouplist(entry.pw_name, plan.gid, nullptr, &count);
    if (count == 0) {
        plan.groupsFailure = failureLine("Can't get group list size", errno);
        return;
    }
    plan.groups.resize(static_cast<std::size_t>(count));
    if (::getgrouplist(entry.pw_name, plan.gid, plan.groups.data(), &count) < 0) {
        plan.groupsFailure = failureLine("Can't get user groups", errno);
        return;
    }
    plan.groups.resize(static_cast<std::size_t>(count));
}

ChildPlan makePlan(const std::string& program, const std::vector<std::string>& arguments, uid_t uid, gid_t gid,
                   bool setGroups)
{
    ChildPlan plan;
    plan.arguments.push_back(program);
    plan.arguments.insert(plan.arguments.end(), arguments.begin(), arguments.end());
    for (std::string& argument : plan.arguments)
        plan.argv.push_back(argument.data());
    plan.argv.push_back(nullptr);
    // The empty slot at [1] waits for the candidate: arguments {"tool", "-x"} give {"/bin/sh",
    // null, "-x", null}.
    plan.shellArgv = {const_cast<char*>(kShell), nullptr};
    plan.shellArgv.insert(plan.shellArgv.end(), plan.argv.begin() + 1, plan.argv.end());
    plan.candidates = execCandidates(program);
    plan.execFailure = "Can't exec '" + program + "'";
    plan.uid = uid;
    plan.gid = gid;
    plan.parent = ::getpid();
    // A child under another user never keeps the caller's supplementary groups.
    plan.resetGroups = setGroups || uid != ::geteuid();
    if (setGroups)
        planAccountGroups(plan);
    else
        plan.groups = {gid};
    return plan;
}

// --- Child side: async-signal-safe calls only. ---

void writeText(const char* text) { (void)!::write(STDERR_FILENO, text, std::strlen(text)); }

[[noreturn]] void childFails(const char* text)
{
    // Fetched before the first write, which could change errno; the text is a constant, so no
    // locale or allocation is involved.
    const char* reason = ::strerrordesc_np(errno);
    writeText(text);
    writeText(": ");
    writeText(reason ? reason : "Unknown error");
    writeText("\n");
    ::_exit(1);
}

void bindDescriptor(int from, int to)
{
    // dup2 onto itself would keep the close-on-exec flag.
    const bool bound = from == to ? ::fcntl(to, F_SETFD, 0) == 0 : ::dup2(from, to) == to;
    if (!bound)
        childFails("Can't bind pipe between parent and child process");
}

// Errors after which the next directory is tried; another one, such as E2BIG, ends the search at
// once.
bool searchGoesOn(int error)
{
    return error == ENOENT || error == ENOTDIR || error == ESTALE || error == ENODEV || error == ETIMEDOUT ||
           error == EACCES;
}

[[noreturn]] void runChild(ChildPlan& plan, const int (&in)[2], const int (&out)[2], const int (&err)[2])
{
    ::close(in[1]);
    ::close(out[0]);
    ::close(err[0]);
    bindDescriptor(in[0], STDIN_FILENO);
    bindDescriptor(out[1], STDOUT_FILENO);
    bindDescriptor(err[1], STDERR_FILENO);
    // Reported only now, when standard error leads to the parent.
    if (!plan.groupsFailure.empty()) {
        writeText(plan.groupsFailure.c_str());
        ::_exit(1);
    }
    // Groups first, then gid, then uid: once setuid has given up root, the process may no longer
    // change the other two.
    if (plan.resetGroups && ::setgroups(plan.groups.size(), plan.groups.data()) == -1)
        childFails("Can't set user groups");
    if (::setgid(plan.gid) == -1)
        childFails("Can't set gid of child process");
    if (::setuid(plan.uid) == -1)
        childFails("Can't set uid of child process");
    // After the id change, which clears it; a parent that died before this point is noticed here.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != plan.parent)
        ::_exit(1);
    bool denied = false;
    // Stays in place when there is no candidate, as for an empty program name.
    errno = ENOENT;
    for (const std::string& candidate : plan.candidates) {
        ::execv(candidate.c_str(), plan.argv.data());
        if (errno == ENOEXEC) {
            // The kernel does not know the format, so the shell gets the file as its script; execv
            // returns only on failure, and errno is then the shell's.
            plan.shellArgv[1] = const_cast<char*>(candidate.c_str());
            ::execv(kShell, plan.shellArgv.data());
        }
        denied = denied || errno == EACCES;
        if (!searchGoesOn(errno))
            break;
    }
    // A file denied in one directory and missing in the later ones is reported as denied, not as
    // missing.
    if (denied && searchGoesOn(errno))
        errno = EACCES;
    childFails(plan.execFailure.c_str());
}

void closeAll(std::initializer_list<int> descriptors)
{
    // -1 stands for a pipe that was never made or an end that is already closed.
    for (int fd : descriptors)
        if (fd >= 0)
            ::close(fd);
}

ssize_t readRetrying(int fd, char* buffer, std::size_t size)
{
    ssize_t n;
    do
        n = ::read(fd, buffer, size);
    while (n == -1 && errno == EINTR);
    return n;
}

// With WNOHANG a result of 0 means the child is still running.
pid_t waitRetrying(pid_t pid, int* status, int options)
{
    pid_t result;
    do
        result = ::waitpid(pid, status, options);
    while (result == -1 && errno == EINTR);
    return result;
}

// A child that ignores SIGTERM, or hangs while handling it, must not hold its owner for ever.
constexpr auto kTerminationGrace = std::chrono::seconds(1);
// waitpid takes no time limit, so the grace is kept by polling, at most about 100 times in the one
// second.
constexpr auto kReapPoll = std::chrono::milliseconds(10);

// SIGTERM, then SIGKILL once the grace has passed; the child is reaped either way.
void endRunningChild(pid_t pid)
{
    ::kill(pid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + kTerminationGrace;
    while (std::chrono::steady_clock::now() < deadline) {
        // Not 0 means reaped just now or no such child; either way nothing is left to kill.
        if (waitRetrying(pid, nullptr, WNOHANG) != 0)
            return;
        std::this_thread::sleep_for(kReapPoll);
    }
    ::kill(pid, SIGKILL);
    waitRetrying(pid, nullptr, 0);
}

}  // namespace

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& arguments, uid_t uid,
                           gid_t gid, bool setGroups)
{
    ChildPlan plan = makePlan(program, arguments, uid, gid, setGroups);
    int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
    // Close-on-exec keeps these ends out of other programs the process starts, where a stray write
    // end would hold back the end of input or output. The child's standard streams lose the flag
    // when they are bound.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
        closeAll({in[0], in[1], out[0], out[1], err[0], err[1]});
        throw std::runtime_error("Can't create pipe");
    }
    pid_ = ::fork();
    if (pid_ < 0) {
        closeAll({in[0], in[1], out[0], out[1], err[0], err[1]});
        throw std::runtime_error("Can't fork");
    }
    if (pid_ == 0)
        runChild(plan, in, out, err);
    // The parent gives up the child's ends: while it still held out[1], its own reads would never
    // see the end of output.
    closeAll({in[0], out[1], err[1]});
    input_ = in[1];
    output_ = out[0];
    errors_ = err[0];
}

ChildProcess::~ChildProcess()
{
    closeAll({input_, output_, errors_});
    // A child that has already ended is reaped by this call; only a running one is signalled,
    // which can hold up the destructor for the whole grace.
    if (!finished_ && waitRetrying(pid_, nullptr, WNOHANG) == 0)
        endRunningChild(pid_);
}

// The low seven bits hold the signal and the next byte the exit code: 0x0300 gives 3, while
// 0x0009, ended by signal 9, gives 1.
int ChildProcess::exitCode(int status) { return (status & 0x7f) != 0 ? 1 : (status >> 8) & 0xff; }

int ChildProcess::wait()
{
    if (!finished_) {
        // A child that reads up to the end of its input can now finish, and the -1 keeps the
        // destructor from closing the descriptor again. Output is not read here, so a child
        // blocked on a full pipe does not end until someone reads it.
        closeAll({std::exchange(input_, -1)});
        if (waitRetrying(pid_, &status_, 0) == -1)
            throw std::runtime_error("Can't wait for process exit");
        finished_ = true;
    }
    return exitCode(status_);
}

bool ChildProcess::isFinished()
{
    if (finished_)
        return true;
    const pid_t result = waitRetrying(pid_, &status_, WNOHANG);
    if (result == -1)
        throw std::runtime_error("Can't get process status");
    // The status is stored along with the flag, so a later wait() returns the exit code without
    // asking the system again.
    finished_ = result != 0;
    return finished_;
}

// A reaped child's id may already belong to another process; an ended but unreaped one keeps it.
void ChildProcess::interrupt()
{
    if (!finished_)
        ::kill(pid_, SIGINT);
}

void ChildProcess::writeInput(const std::string& text)
{
    // Writing to a pipe nobody reads raises SIGPIPE, which by default ends the process; with it
    // blocked, the write fails with EPIPE and the loop gives up.
    SigpipeBlock sigpipeBlocked;
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t n = ::write(input_, text.data() + done, text.size() - done);
        if (n > 0)
            done += static_cast<std::size_t>(n);
        else if (errno != EINTR)
            return;
    }
}

std::string ChildProcess::readOutput()
{
    if (!pending_.empty())
        return std::exchange(pending_, std::string());
    char buffer[kChunkSize];
    const ssize_t n = readRetrying(output_, buffer, sizeof buffer);
    // A read error looks the same to callers as the end of output.
    return n < 1 ? std::string() : std::string(buffer, static_cast<std::size_t>(n));
}

std::string ChildProcess::readLine()
{
    std::string line;
    for (std::string chunk; !(chunk = readOutput()).empty();) {
        const std::size_t end = chunk.find('\n');
        if (end == std::string::npos) {
            line += chunk;
            continue;
        }
        line.append(chunk, 0, end);
        // With "a\nb\nc" in one chunk this call returns "a" and keeps "b\nc"; the next returns "b"
        // without reading the pipe.
        pending_ = chunk.substr(end + 1);
        break;
    }
    return line;
}

std::string ChildProcess::waitForPrompt()
{
    const std::locale locale;
    std::string text;
    for (;;) {
        const std::string chunk = readOutput();
        if (chunk.empty())
            return std::string();
        text += chunk;
        // The collected text is tested, not the last chunk, so a prompt split into "Pass" and
        // "word: " is recognised. The result keeps its blanks: "password: ".
        const std::string trimmed = boost::algorithm::trim_copy(text, locale);
        if (!trimmed.empty() && trimmed.back() == ':')
            return boost::algorithm::to_lower_copy(text, locale);
    }
}

std::string ChildProcess::readErrors()
{
    std::string errors;
    char buffer[kChunkSize];
    // Blocks until every write end of the pipe is closed, normally when the child ends.
    for (ssize_t n; (n = readRetrying(errors_, buffer, sizeof buffer)) > 0;)
        errors.append(buffer, static_cast<std::size_t>(n));
    return errors;
}
