#pragma once

#include "corvane/AbstractLogger.h"

#include <chrono>
#include <mutex>
#include <string>

namespace Corvane {

// Client of the suite's log server: each record goes over a Unix stream socket, ended by one NUL byte.
class LogServerLogger : public AbstractLogger {
public:
    static constexpr const char* kDefaultSocketPath = "/run/corvane/corvane_log.socket";
    // A server that stops reading must not stop the process that logs (the greeter's screen logs
    // from its main thread): a connection attempt or a send waits at most kSendTimeout, and after
    // such a wait the server is left alone for kStalledServerPause.
    static constexpr std::chrono::seconds kSendTimeout{2};
    static constexpr std::chrono::seconds kStalledServerPause{30};

    explicit LogServerLogger(std::string name);
    LogServerLogger(std::string name, std::string socketPath);
    ~LogServerLogger() override;

    LogServerLogger(const LogServerLogger&) = delete;
    LogServerLogger& operator=(const LogServerLogger&) = delete;

    void write(std::string_view record) override;

private:
    void connectToServer();
    void disconnect();
    int sendAll(const std::string& bytes);
    void pauseForStalledServer();

    int socket_ = -1;
    bool connected_ = false;
    std::mutex mutex_;
    std::string socketPath_;
    std::chrono::steady_clock::time_point pausedUntil_{};
};

}  // namespace Corvane
