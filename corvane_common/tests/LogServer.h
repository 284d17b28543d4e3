#pragma once

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A log server for tests: listens on a Unix stream socket and keeps every byte it receives.
class LogServer {
public:
    explicit LogServer(std::filesystem::path path);
    ~LogServer();

    // Waits until the bytes received hold `count` records (NUL-terminated) and returns them.
    std::vector<std::string> waitForRecords(std::size_t count);
    // Closes every connection and the listening socket.
    void stop();

private:
    void serve();

    std::filesystem::path path_;
    int listener_ = -1;
    int wakeup_[2] = {-1, -1};
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable received_;
    std::string bytes_;
};
