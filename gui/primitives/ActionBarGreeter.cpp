/*
 * Extends the basic bar with buttons that open the network, session and shutdown lists, added in
 * that order. The lists are created here without a parent and handed to their buttons, while the
 * bar keeps pointers for its getters.
 */
#include "ActionBarGreeter.h"

#include "NetworkList.h"
#include "PopupButton.h"
#include "ShutdownList.h"
#include "WindowManagerList.h"

#include <QHBoxLayout>

namespace Primitives {

ActionBarGreeter::ActionBarGreeter(const QString& layoutName, const QStringList& sessions,
                                   const QString& currentSession, const ConnectionList& connections,
                                   WiFiState wifiState, QWidget* parent)
    : ActionBar(layoutName, parent)
{
    networks = new NetworkList(connections, wifiState, nullptr);
    addPopupButton(QStringLiteral(":images/net_manager"), networks, PopupButton::PlaceLeft);

    if (!sessions.isEmpty()) {
        // A remembered session may no longer be installed: with sessions "xfce" and "gnome" and a
        // current "kde", "xfce" is chosen. first() needs a non-empty list, which the check above
        // ensures.
        const QString current = sessions.contains(currentSession) ? currentSession : sessions.first();
        sessionList = new WindowManagerList(sessions, current, nullptr);
        addPopupButton(QStringLiteral(":images/settings_icon"), sessionList, PopupButton::PlaceRightBesideButton);
    }

    shutdowns = new ShutdownList(nullptr);
    addPopupButton(QStringLiteral(":images/shutdown_button"), shutdowns, PopupButton::PlaceRight);
}

void ActionBarGreeter::addPopupButton(const QString& iconPath, QWidget* popup, int placement)
{
    auto* button = new PopupButton(iconPath, popup, placement, this);
    // Passes the button's signal on as the bar's own, so a listener needs to know just the bar.
    connect(button, &PopupButton::popupAdjusted, this, &ActionBar::popupAdjusted);
    layout->addWidget(button);
}

ShutdownList* ActionBarGreeter::shutdownList() const
{
    return shutdowns;
}

NetworkList* ActionBarGreeter::networkList() const
{
    return networks;
}

WindowManagerList* ActionBarGreeter::windowManagerList() const
{
    return sessionList;
}

}  // namespace Primitives
