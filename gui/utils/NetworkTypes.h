#pragma once

#include <QList>
#include <QMetaType>
#include <QString>

// One row of the network popup: a NetworkManager connection as a device offers it.
struct Network {
    QString name;     // the "id" of the connection's settings
    int type = 0;     // 0 unknown, 1 wired, 2 Wi-Fi
    int status = 1;   // 0 connected, 1 not connected, 2 connecting, 3 disconnecting
    bool failed = false;  // the last attempt to bring the connection up failed

    bool operator==(const Network& other) const
    {
        return name == other.name && type == other.type && status == other.status && failed == other.failed;
    }
    bool operator!=(const Network& other) const { return !(*this == other); }
};

using ConnectionList = QList<Network>;

namespace Primitives {

enum WiFiState {
    NoWiFiDevice = 0,
    WiFiOff = 1,  // a Wi-Fi device is unavailable
    WiFiOn = 2,
};

}  // namespace Primitives

Q_DECLARE_METATYPE(Network)
Q_DECLARE_METATYPE(Primitives::WiFiState)

namespace Primitives::details {

// The network list crosses from the monitor's thread and through queued connections; Qt drops a
// queued emission whose argument types it does not know, so the types are registered wherever
// this header is seen, under every spelling that signal and slot signatures use.
inline int registerNetworkMetaTypes()
{
    qRegisterMetaType<Network>();
    qRegisterMetaType<ConnectionList>("ConnectionList");
    qRegisterMetaType<ConnectionList>("QList<Network>");
    qRegisterMetaType<WiFiState>("WiFiState");
    return qRegisterMetaType<WiFiState>();
}

inline const int networkMetaTypesId = registerNetworkMetaTypes();

}  // namespace Primitives::details
