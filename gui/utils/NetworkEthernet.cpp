/*
 * Keeps a wired device's single row, which fetch() reads and apply() compares with what is stored.
 * An attempt counts as failed when the state falls from connecting to disconnected between two
 * updates.
 */
#include "NetworkEthernet.h"

namespace Utils::Network {

Ethernet::Ethernet(const QString& path) : Device(path) {}

void Ethernet::setConnecting(const QString&)
{
    std::lock_guard lock(mutex_);
    failed_ = false;
    state_ = kConnecting;
    ++marks_;
}

bool Ethernet::hasConnection(const QString& name) const
{
    std::lock_guard lock(mutex_);
    return !connection_.isEmpty() && connection_ == name;
}

ConnectionList Ethernet::networks() const
{
    std::lock_guard lock(mutex_);
    if (error_ || connection_.isEmpty())
        return {};
    return {{connection_, 1, rowStatus(state_), failed_}};
}

void Ethernet::fetch()
{
    reading_.state = readState();
    // value(0) of an empty list is an empty name, for which networks() gives no row.
    reading_.connection = availableConnections().value(0);
}

bool Ethernet::apply()
{
    const int stateBefore = state_;
    bool changed = applyState(reading_.state);
    if (reading_.connection != connection_) {
        connection_ = reading_.connection;
        changed = true;
    }
    // A step from 3 to 2 sets the mark; the next update starts from 2 and clears it.
    const bool failed = stateBefore == kConnecting && state_ == kDisconnected;
    if (failed != failed_) {
        failed_ = failed;
        changed = true;
    }
    return changed;
}

}  // namespace Utils::Network
