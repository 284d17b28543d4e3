#pragma once

#include "BaseWidget.h"

// The screen locker: unlocks the session of the one user LightDM names, insists on the token
// where that user's policy asks for it, and offers "Change user" (the greeter screen).
class LockScreenWidget : public BaseWidget {
    Q_OBJECT

public:
    LockScreenWidget(Username user, Managers::LoginManager* loginManager, Managers::KeyBoardManager* keyboardManager,
                     Utils::TokenMonitor* tokenMonitor, QWidget* parent);

signals:
    void switchToGreeterRequested();

protected:
    QList<Username> getLoginUsers() override;
    void createActionBar() override;
    void createNavigationButton() override;
    void createTokenLoginPage(const Primitives::TokenDesc& token) override;
    void createPasswordLoginPage() override;

private:
    Username user;
};
