#pragma once

#include "testsupport/TestTime.h"

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <sys/types.h>

namespace LightDmRig {

using namespace std::chrono_literals;

// A program the rig started, stopped by its process id within a time limit. It gets SIGTERM
// when the test process dies, so a crashed test leaves nothing running.
class RigProcess {
public:
    // Output and errors go to the log file.
    RigProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& extraEnv,
               const std::filesystem::path& log);
    ~RigProcess();
    RigProcess(const RigProcess&) = delete;
    RigProcess& operator=(const RigProcess&) = delete;

    pid_t pid() const { return pid_; }
    bool running();
    // SIGTERM, then SIGKILL when it has not ended within the grace time.
    void stop(std::chrono::milliseconds grace = 5s);

private:
    pid_t pid_ = -1;
    bool reaped_ = false;
};

// Ends a process that the rig did not start itself (one that a started program left behind),
// when it still runs: SIGTERM, then SIGKILL after the grace time.
void stopForeignProcess(pid_t pid, std::chrono::milliseconds grace = 2s);

// Polls until the condition holds or the time (scaled for the tree) is up; returns whether it held.
template <typename Condition>
bool waitUntil(Condition condition, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + TestSupport::scaledLimit(limit);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

}  // namespace LightDmRig
