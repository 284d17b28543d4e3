#pragma once

#include <QDBusConnection>
#include <QString>
#include <QVariant>

// NetworkManager's names on the system bus and the calls that the network monitor and its
// devices make. The calls go out as plain messages, so any thread may make them.
namespace Utils::Network::Bus {

inline constexpr const char* kService = "org.freedesktop.NetworkManager";
inline constexpr const char* kManagerPath = "/org/freedesktop/NetworkManager";
inline constexpr const char* kManagerInterface = "org.freedesktop.NetworkManager";
inline constexpr const char* kDeviceInterface = "org.freedesktop.NetworkManager.Device";
inline constexpr const char* kWirelessInterface = "org.freedesktop.NetworkManager.Device.Wireless";
inline constexpr const char* kSettingsConnectionInterface = "org.freedesktop.NetworkManager.Settings.Connection";
inline constexpr const char* kActiveConnectionInterface = "org.freedesktop.NetworkManager.Connection.Active";

// The system bus; throws std::runtime_error "D-Bus system bus is not connected".
QDBusConnection systemBus();

// A property of a NetworkManager object; an invalid value when it cannot be read.
QVariant property(const QString& path, const char* interface, const char* name);

// The arguments of a method's reply; empty for an error reply.
QVariantList call(const QString& path, const char* interface, const char* method,
                  const QVariantList& arguments = {});

}  // namespace Utils::Network::Bus
