#pragma once

#include <QDBusConnection>
#include <QString>
#include <QVariant>

// NetworkManager's names on the system bus and the calls that the network monitor and its
// devices make. The calls go out as plain messages, so any thread may make them, and nothing
// introspects the service (QDBusInterface would, with Qt's own wait of 25 s). Each waits a few
// seconds at most: a NetworkManager that does not answer must not hold up the greeter's screen
// or its exit.
namespace Utils::Network::Bus {

inline constexpr const char* kService = "org.freedesktop.NetworkManager";
inline constexpr const char* kManagerPath = "/org/freedesktop/NetworkManager";
inline constexpr const char* kManagerInterface = "org.freedesktop.NetworkManager";
inline constexpr const char* kDeviceInterface = "org.freedesktop.NetworkManager.Device";
inline constexpr const char* kWirelessInterface = "org.freedesktop.NetworkManager.Device.Wireless";
inline constexpr const char* kSettingsConnectionInterface = "org.freedesktop.NetworkManager.Settings.Connection";
inline constexpr const char* kActiveConnectionInterface = "org.freedesktop.NetworkManager.Connection.Active";

inline constexpr int kCallTimeoutMs = 3000;

// The system bus; throws std::runtime_error "D-Bus system bus is not connected".
QDBusConnection systemBus();

// Whether NetworkManager holds its name, as the bus itself answers: a NetworkManager that holds
// its name but does not answer costs no wait here. False when the bus does not answer in time.
bool isServiceRegistered();

// A property of a NetworkManager object; an invalid value when it cannot be read.
QVariant property(const QString& path, const char* interface, const char* name);

// The arguments of a method's reply; empty for an error reply. Throws std::runtime_error when
// NetworkManager does not answer in time, so that the scan or update gives up at once.
QVariantList call(const QString& path, const char* interface, const char* method,
                  const QVariantList& arguments = {});

// The D-Bus signature of a value read from a reply, such as "ao"; empty when it has none.
QString signature(const QVariant& value);

// Whether the value has this signature; when not, the error is logged as "<what> of <path> ...".
// Reading a container as another type loops or crashes, so every one is checked before it is read.
bool hasSignature(const QVariant& value, const char* expected, const char* what, const QString& path);

}  // namespace Utils::Network::Bus
