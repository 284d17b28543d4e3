/*
 * Turns D-Bus readings into a device's shown state. guardedUpdate() lets the subclass fetch() a
 * reading without the mutex, then apply() it under the mutex. The helpers here serve those two
 * steps: readState() and availableConnections() do the reading, applyState() the storing. A mark
 * set by the main thread during the fetch wins over the reading.
 */
#include "NetworkDevice.h"

#include "NetworkBus.h"

#include <QDBusArgument>
#include <QDBusObjectPath>

#include <algorithm>
#include <stdexcept>

namespace Utils::Network {

Device::Device(const QString& path) : path_(path)
{
    Bus::systemBus();
}

int Device::state() const
{
    std::lock_guard lock(mutex_);
    return state_;
}

void Device::setDisconnecting()
{
    std::lock_guard lock(mutex_);
    state_ = kDisconnecting;
    ++marks_;
}

bool Device::guardedUpdate()
{
    unsigned marksBefore;
    {
        std::lock_guard lock(mutex_);
        // With marks_ at 4 here, a setConnecting() or setDisconnecting() during fetch() makes it
        // 5, and the comparison below drops the reading.
        marksBefore = marks_;
    }
    bool fetched = true;
    try {
        fetch();
    } catch (...) {
        fetched = false;
    }
    std::lock_guard lock(mutex_);
    if (!fetched)
        return !std::exchange(error_, true);
    // The user's request came after this reading was taken; the next update reads afresh.
    if (marks_ != marksBefore)
        return false;
    const bool changed = apply();
    return changed || std::exchange(error_, false);
}

std::optional<int> Device::readState() const
{
    switch (Bus::property(path_, Bus::kDeviceInterface, "State").toInt()) {
    case 20:
        return kUnavailable;
    case 30:
        return kDisconnected;
    case 40:
    case 50:
    case 70:
        return kConnecting;
    case 100:
        return kActivated;
    // An unreadable property becomes 0 through toInt() and ends here, as does a code such as 60;
    // applyState() then keeps the stored state.
    default:
        return std::nullopt;
    }
}

bool Device::applyState(std::optional<int> state)
{
    if (!state || *state == state_)
        return false;
    state_ = *state;
    return true;
}

QStringList Device::availableConnections() const
{
    const QVariant available = Bus::property(path_, Bus::kDeviceInterface, "AvailableConnections");
    if (!available.isValid())
        return {};
    if (!Bus::hasSignature(available, "ao", "AvailableConnections", path_))
        throw std::runtime_error("AvailableConnections of another type");
    QStringList names;
    for (const QDBusObjectPath& connection : qdbus_cast<QList<QDBusObjectPath>>(available)) {
        const QVariantList reply = Bus::call(connection.path(), Bus::kSettingsConnectionInterface, "GetSettings");
        // An error reply or another type costs only this connection's name, while a time-out
        // throws out of the loop and fails the whole update.
        if (reply.isEmpty() || !Bus::hasSignature(reply.first(), "a{sa{sv}}", "GetSettings", connection.path()))
            continue;
        const auto settings = qdbus_cast<QMap<QString, QVariantMap>>(reply.first());
        const QString name = settings.value(QStringLiteral("connection")).value(QStringLiteral("id")).toString();
        if (!name.isEmpty())
            names.append(name);
    }
    // A mere change of order must not look like a change to apply(), and Ethernet takes the first
    // name.
    std::sort(names.begin(), names.end());
    return names;
}

int rowStatus(int stateCode)
{
    switch (stateCode) {
    case Device::kActivated:
        return 0;
    case Device::kConnecting:
        return 2;
    case Device::kDisconnecting:
        return 3;
    default:
        return 1;
    }
}

}  // namespace Utils::Network
