#pragma once

#include "NetworkTypes.h"
#include "TrayList.h"

class QLabel;

namespace Primitives {

class NetworkItem;
class Switch;

// The network popup: a Wi-Fi switch row above the connections grouped by kind. It only shows
// what the network monitor reports and asks for changes through its signals.
class NetworkList : public TrayList {
    Q_OBJECT
public:
    NetworkList(const ConnectionList& connections, Primitives::WiFiState wifiState, QWidget* parent);

signals:
    void selectedNetworkChanged(QString network, bool checked);
    void wifiSwitchChanged(bool checked);

public slots:
    void update(QList<Network> networkList, Primitives::WiFiState wifiNewState);
    // For a list that cannot work at all: the message replaces the Wi-Fi row and every row.
    void setErrorMsg(QString errMsg);
    void disableWifiTumbler();

private:
    QWidget* createWifiHeader();
    void setWifiState(Primitives::WiFiState state);
    void showMessage(const QString& message);
    void onItemClicked(NetworkItem* item);

    // Both null once setErrorMsg has removed the Wi-Fi row.
    Switch* wifiSwitch = nullptr;
    QLabel* wifiLabel = nullptr;
    bool wifiSwitchAllowed = true;
};

}  // namespace Primitives
