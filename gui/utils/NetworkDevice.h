#pragma once

#include "NetworkTypes.h"

#include <QString>
#include <QStringList>

#include <mutex>
#include <optional>

namespace Utils::Network {

// One NetworkManager device as the network monitor keeps it. The polling thread updates it; the
// main thread reads its rows and marks it connecting or disconnecting. An update reads
// NetworkManager first, without the device mutex, and then takes the mutex only to compare and
// store what it read, so a reader on the main thread never waits for D-Bus.
class Device {
public:
    // State codes derived from NetworkManager's device state.
    static constexpr int kUnavailable = 0;
    static constexpr int kActivated = 1;
    static constexpr int kDisconnected = 2;
    static constexpr int kConnecting = 3;
    static constexpr int kDisconnecting = 4;

    // Throws std::runtime_error "D-Bus system bus is not connected".
    explicit Device(const QString& path);
    virtual ~Device() = default;
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    virtual void setConnecting(const QString& name) = 0;
    virtual bool hasConnection(const QString& name) const = 0;
    // The popup's rows of this device; none after a failed update.
    virtual ConnectionList networks() const = 0;

    int state() const;
    void setDisconnecting();

    // The polling thread's update: whether anything shown changed. The first failure counts as a
    // change (the device then lists nothing), further ones do not, and the first good update
    // after a failure does again.
    bool guardedUpdate();

protected:
    // Reads NetworkManager into the kind's reading; polling thread, without the mutex.
    virtual void fetch() = 0;
    // Stores the reading; under the mutex. Whether anything shown changed.
    virtual bool apply() = 0;

    // The state code for NetworkManager's current device state; none for states that keep it.
    std::optional<int> readState() const;
    // Stores a state read, under the mutex; whether the code changed.
    bool applyState(std::optional<int> state);
    // The names of the device's available connections, sorted.
    QStringList availableConnections() const;

    const QString path_;
    mutable std::mutex mutex_;
    int state_ = kDisconnected;
    bool error_ = false;
    // Counts the main thread's marks (under the mutex), so that a reading taken before one is not
    // applied after it.
    unsigned marks_ = 0;
};

// The status of a row for a state code: connected, not connected, connecting, disconnecting.
int rowStatus(int stateCode);

}  // namespace Utils::Network
