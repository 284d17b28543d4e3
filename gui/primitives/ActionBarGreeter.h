#pragma once

#include "ActionBar.h"
#include "NetworkTypes.h"

#include <QStringList>

namespace Primitives {

class NetworkList;
class ShutdownList;
class WindowManagerList;

// The greeter's bar: besides clock and layout button, the buttons that open the network list,
// the session list (when there are sessions) and the shutdown list.
class ActionBarGreeter : public ActionBar {
    Q_OBJECT
public:
    ActionBarGreeter(const QString& layoutName, const QStringList& sessions, const QString& currentSession,
                     const ConnectionList& connections, Primitives::WiFiState wifiState, QWidget* parent);

    ShutdownList* shutdownList() const;
    NetworkList* networkList() const;
    // Null when there are no sessions.
    WindowManagerList* windowManagerList() const;

private:
    void addPopupButton(const QString& iconPath, QWidget* popup, int placement);

    ShutdownList* shutdowns;
    NetworkList* networks;
    WindowManagerList* sessionList = nullptr;
};

}  // namespace Primitives
