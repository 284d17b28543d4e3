#pragma once

#include "corvane/AbstractLogger.h"

#include <mutex>
#include <string>

namespace Corvane {

// Client of the suite's log server: each record goes over a Unix stream socket, ended by one NUL byte.
class LogServerLogger : public AbstractLogger {
public:
    static constexpr const char* kDefaultSocketPath = "/run/corvane/corvane_log.socket";

    explicit LogServerLogger(std::string name);
    LogServerLogger(std::string name, std::string socketPath);
    ~LogServerLogger() override;

    LogServerLogger(const LogServerLogger&) = delete;
    LogServerLogger& operator=(const LogServerLogger&) = delete;

    void write(std::string_view record) override;

private:
    void connectToServer();
    void disconnect();
    bool sendAll(const std::string& bytes);

    int socket_ = -1;
    bool connected_ = false;
    std::mutex mutex_;
    std::string socketPath_;
};

}  // namespace Corvane
