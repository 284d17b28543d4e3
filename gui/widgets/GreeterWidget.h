#pragma once

#include "BaseWidget.h"

namespace Managers {
class PowerOffManager;
class UserManager;
}  // namespace Managers

namespace Utils::Network {
class Monitor;
}

// The log-in screen when no session is locked: LightDM's users on the password page, the
// token's accounts on this host on the token page, and the network, session and power popups.
class GreeterWidget : public BaseWidget {
    Q_OBJECT

public:
    GreeterWidget(Managers::LoginManager* loginManager, Managers::KeyBoardManager* keyboardManager,
                  Managers::UserManager* usersManager, Managers::PowerOffManager* powerOffManager,
                  Utils::TokenMonitor* tokenMonitor, Utils::Network::Monitor* networkMonitor, QWidget* parent);

    // The host's own accounts: a login shell and a home under /home.
    static QList<Username> localUsers();

public slots:
    void handleShutdown();
    void handleReboot();

protected:
    QList<Username> getLoginUsers() override;
    void createActionBar() override;
    void createNavigationButton() override;
    void createTokenLoginPage(const Primitives::TokenDesc& token) override;
    void createPasswordLoginPage() override;

private:
    void onAccountSelected(const Primitives::TokenDesc& token, const QString& user);
    void connectNetworkPopup();

    Managers::PowerOffManager* powerOffManager;
    Managers::UserManager* usersManager;
    Utils::Network::Monitor* networkMonitor;
};
