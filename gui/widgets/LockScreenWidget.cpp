/*
 * Supplies the pages of a screen that serves one fixed account. Both forms get its name when they
 * are built, so no account choice has to be awaited.
 */
#include "LockScreenWidget.h"

#include "ActionBar.h"
#include "KeyBoardManager.h"
#include "LoginHolder.h"
#include "NavigationButton.h"
#include "GuiParams.h"

#include <QVBoxLayout>

// The base is initialised first and gets a copy; only then is the parameter moved into the member.
LockScreenWidget::LockScreenWidget(Username user, Managers::LoginManager* loginManager,
                                   Managers::KeyBoardManager* keyboardManager, Utils::TokenMonitor* tokenMonitor,
                                   QWidget* parent)
    : BaseWidget(loginManager, keyboardManager, tokenMonitor, user, parent), user(std::move(user))
{
}

QList<Username> LockScreenWidget::getLoginUsers() { return {user}; }

void LockScreenWidget::createActionBar()
{
    actionBar = new Primitives::LockerActionBar(keyboardManager->currentLayout(), nullptr);
}

void LockScreenWidget::createNavigationButton()
{
    navigationButton = new Primitives::NavigationButton(Primitives::NavigationButton::ChangeUser);
    // The base must have created rightColumn by now.
    rightColumn->addSpacing(GuiParams::scaled(4));
    rightColumn->addWidget(navigationButton, 0, Qt::AlignHCenter);
    connect(navigationButton, &QAbstractButton::clicked, this, &LockScreenWidget::switchToGreeterRequested);
}

void LockScreenWidget::createPasswordLoginPage()
{
    const QList<Username> users = getLoginUsers();
    const QString login = users.isEmpty() ? QString() : users.first().toQString();
    // The form gets the value deviceRequired has at this moment, so the policy must be read before
    // the page is built.
    addLoginForm(PasswordLoginPage, Primitives::LoginHolder::createPasswordForm(login, deviceRequired, nullptr));
}

void LockScreenWidget::createTokenLoginPage(const Primitives::TokenDesc& token)
{
    const QString login = user.toQString();
    addLoginForm(TokenLoginPage, Primitives::LoginHolder::createPinForm(token, login, nullptr));
    // Called directly, since the account is already known; the greeter does this when an account
    // is selected.
    showAccountState(token, login);
}
