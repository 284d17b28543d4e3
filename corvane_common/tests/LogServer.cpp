/*
 * Listens on a Unix stream socket and collects what clients send as NUL-terminated records. A
 * background thread polls the sockets and appends to one buffer shared by all connections, under a
 * mutex, while waitForRecords sleeps on a condition variable until enough terminators have
 * arrived. Stopping wakes the thread through a pipe.
 */
#include "LogServer.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

LogServer::LogServer(std::filesystem::path path) : path_(std::move(path))
{
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path_.c_str(), sizeof(address.sun_path) - 1);
    // A socket file left at this path would make bind fail.
    std::filesystem::remove(path_);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::listen(listener_, 16) != 0)
        throw std::runtime_error("log server cannot listen");
    if (::pipe2(wakeup_, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe");
    // Started last, because serve() uses the listener and the pipe at once.
    thread_ = std::thread([this] { serve(); });
}

LogServer::~LogServer() { stop(); }

void LogServer::stop()
{
    // Makes a second call harmless, such as the destructor's after an explicit stop.
    if (!thread_.joinable())
        return;
    (void)!::write(wakeup_[1], "x", 1);
    // The thread still polls these descriptors, so they are closed after it ends.
    thread_.join();
    ::close(listener_);
    ::close(wakeup_[0]);
    ::close(wakeup_[1]);
    std::filesystem::remove(path_);
}

void LogServer::serve()
{
    // Slots 0 and 1 are fixed; clients start at 2.
    std::vector<pollfd> fds{{wakeup_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
    for (;;) {
        if (::poll(fds.data(), fds.size(), -1) < 0)
            continue;
        if (fds[0].revents)
            break;
        if (fds[1].revents & POLLIN)
            fds.push_back({::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC), POLLIN, 0});
        for (std::size_t i = 2; i < fds.size(); ++i) {
            if (!fds[i].revents)
                continue;
            char buffer[4096];
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof(buffer));
            if (n <= 0) {
                ::close(fds[i].fd);
                // Erasing moves the next client into slot i; stepping back keeps the loop from
                // skipping it.
                fds.erase(fds.begin() + static_cast<std::ptrdiff_t>(i--));
                continue;
            }
            std::lock_guard lock(mutex_);
            bytes_.append(buffer, static_cast<std::size_t>(n));
            received_.notify_all();
        }
    }
    for (std::size_t i = 2; i < fds.size(); ++i)
        ::close(fds[i].fd);
}

std::vector<std::string> LogServer::waitForRecords(std::size_t count)
{
    std::unique_lock lock(mutex_);
    auto complete = [&] { return static_cast<std::size_t>(std::count(bytes_.begin(), bytes_.end(), '\0')) >= count; };
    // A timeout is not reported: the caller gets whatever arrived and must check the count. The
    // buffer is never cleared, so counts run from the server's start.
    received_.wait_for(lock, std::chrono::seconds(10), complete);
    std::vector<std::string> records;
    std::size_t start = 0;
    for (std::size_t end; (end = bytes_.find('\0', start)) != std::string::npos; start = end + 1)
        records.push_back(bytes_.substr(start, end - start));
    // For example, "a\0bc" gives "a" and "<unterminated>bc".
    if (start != bytes_.size())
        records.push_back("<unterminated>" + bytes_.substr(start));
    return records;
}
