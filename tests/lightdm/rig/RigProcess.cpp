/*
 * Starts a program as a child whose output goes to a log, and ends processes with SIGTERM, then
 * SIGKILL after a grace period. A child's end is collected by waitpid and remembered in reaped_,
 * so stop can be repeated. Processes that may not be children are watched through /proc instead.
 */
#include "RigProcess.h"

#include "ProcessTable.h"

#include <csignal>
#include <cstdlib>
#include <stdexcept>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace LightDmRig {

RigProcess::RigProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& extraEnv,
                       const std::filesystem::path& log)
{
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ < 0)
        throw std::runtime_error("fork failed for " + argv.at(0));
    if (pid_ == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // If the parent died before prctl took effect, no death signal would come; a changed
        // parent id reveals that.
        if (getppid() != parent)
            _exit(127);
        setpgid(0, 0);  // keeps the terminal's signals away from it
        const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (fd >= 0) {
            dup2(fd, 1);
            dup2(fd, 2);
            close(fd);
        }
        for (const auto& [name, value] : extraEnv)
            setenv(name.c_str(), value.c_str(), 1);
        execvp(args[0], args.data());
        // A failed exec raises nothing in the constructor: the caller just finds the process
        // ended.
        _exit(127);
    }
}

RigProcess::~RigProcess() { stop(); }

bool RigProcess::running()
{
    if (reaped_)
        return false;
    int status = 0;
    // Reaping frees the pid for reuse, so reaped_ keeps later calls from signalling a stranger.
    if (waitpid(pid_, &status, WNOHANG) == pid_)
        reaped_ = true;
    return !reaped_;
}

void RigProcess::stop(std::chrono::milliseconds grace)
{
    if (!running())
        return;
    kill(pid_, SIGTERM);
    if (!waitUntil([this] { return !running(); }, grace)) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        reaped_ = true;
    }
}

void stopForeignProcess(pid_t pid, std::chrono::milliseconds grace)
{
    // A zombie is done: nobody may reap it soon (its parent is gone), and no signal ends it more.
    if (pid <= 1 || !stillRunning(pid))
        return;
    kill(pid, SIGTERM);
    // After SIGKILL this returns at once, so the process may still show briefly.
    if (!waitUntil([pid] { return !stillRunning(pid); }, grace))
        kill(pid, SIGKILL);
}

}  // namespace LightDmRig
