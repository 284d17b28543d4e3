/*
 * Keeps a Wi-Fi device's rows and works out which connection failed to come up. setConnecting()
 * stores the requested name as the active one at once, so its row shows the attempt before
 * NetworkManager reports it. apply() later compares that name and state with the reading.
 */
#include "NetworkWifi.h"

#include "NetworkBus.h"

#include <QDBusObjectPath>

namespace Utils::Network {

Wifi::Wifi(const QString& path) : Device(path) {}

void Wifi::setConnecting(const QString& name)
{
    std::lock_guard lock(mutex_);
    failed_.clear();
    active_ = name;
    state_ = kConnecting;
    ++marks_;
}

bool Wifi::hasConnection(const QString& name) const
{
    std::lock_guard lock(mutex_);
    return available_.contains(name);
}

ConnectionList Wifi::networks() const
{
    std::lock_guard lock(mutex_);
    ConnectionList rows;
    if (error_ || state_ == kUnavailable)
        return rows;
    // Only the active row takes the device's state; the others show 1, not connected.
    for (const QString& name : available_)
        rows.append({name, 2, name == active_ ? rowStatus(state_) : 1, name == failed_});
    return rows;
}

QString Wifi::activeConnectionName() const
{
    const QString active =
        Bus::property(path_, Bus::kDeviceInterface, "ActiveConnection").value<QDBusObjectPath>().path();
    if (active.isEmpty() || active == QLatin1String("/"))  // NetworkManager's "none"
        return {};
    return Bus::property(active, Bus::kActiveConnectionInterface, "Id").toString();
}

void Wifi::fetch()
{
    // An error reply to the scan request is ignored, but a time-out throws and ends the update
    // before the other reads.
    Bus::call(path_, Bus::kWirelessInterface, "RequestScan", {QVariantMap{}});
    reading_.state = readState();
    reading_.available = availableConnections();
    reading_.active = activeConnectionName();
}

bool Wifi::apply()
{
    // The requested name and state must be kept before the reading overwrites them.
    const QString activeBefore = active_;
    const int stateBefore = state_;
    bool changed = applyState(reading_.state);
    if (reading_.available != available_) {
        available_ = reading_.available;
        changed = true;
    }
    if (reading_.active != active_) {
        active_ = reading_.active;
        changed = true;
    }
    // An attempt ended without bringing the requested connection up.
    const bool attemptEnded = active_ != activeBefore || state_ == kDisconnected || state_ == kDisconnecting;
    // After setConnecting("Home"), a reading with no active connection marks "Home" failed; one
    // with "Home" activated does not. After setDisconnecting() stateBefore is no longer
    // kConnecting, so an attempt the user cancelled is not marked.
    if (!activeBefore.isEmpty() && stateBefore == kConnecting && attemptEnded && failed_ != activeBefore) {
        failed_ = activeBefore;
        changed = true;
    }
    return changed;
}

}  // namespace Utils::Network
