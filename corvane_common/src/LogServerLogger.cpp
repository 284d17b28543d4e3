#include "corvane/LogServerLogger.h"

#include <cerrno>
#include <cstring>
#include <iostream>

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

namespace Corvane {
namespace {

// The NUL byte ends a record on the stream; the record itself holds none (AbstractLogger
// escapes every control byte).
std::string framed(std::string_view record)
{
    std::string bytes;
    bytes.reserve(record.size() + 1);
    bytes += record;
    bytes += '\0';
    return bytes;
}

// How a send or a connection attempt that waited kSendTimeout fails.
bool timedOut(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == ETIMEDOUT; }

}  // namespace

LogServerLogger::LogServerLogger(std::string name) : LogServerLogger(std::move(name), kDefaultSocketPath) {}

LogServerLogger::LogServerLogger(std::string name, std::string socketPath)
    : AbstractLogger(std::move(name)), socketPath_(std::move(socketPath))
{
    std::lock_guard lock(mutex_);
    connectToServer();
}

LogServerLogger::~LogServerLogger()
{
    std::lock_guard lock(mutex_);
    disconnect();
}

void LogServerLogger::write(std::string_view record)
{
    std::lock_guard lock(mutex_);
    if (std::chrono::steady_clock::now() < pausedUntil_)
        return;
    if (!connected_)
        connectToServer();
    if (!connected_)
        return;
    if (const int error = sendAll(framed(record)); error != 0) {
        if (timedOut(error)) {
            std::cerr << "Unable to send to a log server: " << std::strerror(error) << "\n";
            pauseForStalledServer();
        }
        disconnect();
    }
}

// A time-out means a server that is there but does not read; waiting on it again for every
// record would slow the process down to one record per time-out.
void LogServerLogger::pauseForStalledServer()
{
    pausedUntil_ = std::chrono::steady_clock::now() + kStalledServerPause;
}

void LogServerLogger::connectToServer()
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        std::cerr << "Unable to access a log socket: " << std::strerror(errno) << "\n";
        return;
    }
    // Bounds the connection attempt (a server whose queue is full) and every later send.
    const timeval timeout{.tv_sec = kSendTimeout.count(), .tv_usec = 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath_.c_str(), sizeof(address.sun_path) - 1);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        const int error = errno;
        std::cerr << "Unable to connect to a log server: " << std::strerror(error) << "\n";
        ::close(fd);
        if (timedOut(error))
            pauseForStalledServer();
        return;
    }
    socket_ = fd;
    connected_ = true;
}

void LogServerLogger::disconnect()
{
    if (connected_)
        ::close(socket_);
    socket_ = -1;
    connected_ = false;
}

// Sends every byte: a partial send must never leave half a record for the next one to join.
// Returns 0, or the error of the send that failed.
int LogServerLogger::sendAll(const std::string& bytes)
{
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(socket_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        if (n == 0)
            return EPIPE;
        sent += static_cast<std::size_t>(n);
    }
    return 0;
}

}  // namespace Corvane
