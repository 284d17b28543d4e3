/*
 * Fills in the parts of the log-in screen that BaseWidget leaves open: which accounts the two
 * log-in forms offer, and how the action bar's popups reach the power, session and network
 * managers. The password form filters the user manager's list by the local users description,
 * while the token form filters the token's accounts by the host's passwd database. Choices in the
 * popups travel by signals to their managers, and a choice of account on the token page comes back
 * to refresh the issue panel and the dialog button.
 */
#include "GreeterWidget.h"

#include "ActionBarGreeter.h"
#include "CallbackGuard.h"
#include "DialogButton.h"
#include "LoginHolder.h"
#include "LoginManager.h"
#include "KeyBoardManager.h"
#include "NetworkList.h"
#include "NetworkMonitor.h"
#include "PowerOffManager.h"
#include "ShutdownList.h"
#include "TokenMonitor.h"
#include "Translation.h"
#include "UserManager.h"
#include "WindowManagerList.h"

#include "corvane/Application.h"
#include "corvane/Logger.h"

#include <algorithm>

#include <pwd.h>

GreeterWidget::GreeterWidget(Managers::LoginManager* loginManager, Managers::KeyBoardManager* keyboardManager,
                             Managers::UserManager* usersManager, Managers::PowerOffManager* powerOffManager,
                             Utils::TokenMonitor* tokenMonitor, Utils::Network::Monitor* networkMonitor, QWidget* parent)
    : BaseWidget(loginManager, keyboardManager, tokenMonitor, std::nullopt, parent),
      powerOffManager(powerOffManager),
      usersManager(usersManager),
      networkMonitor(networkMonitor)
{
    tokenMonitor->updateTokenList();
}

void GreeterWidget::handleShutdown() { powerOffManager->shutdown(); }

void GreeterWidget::handleReboot() { powerOffManager->reboot(); }

// A user is left out only when a record exists and its policy is something other than CertAndPass.
// With users a, b and c, where b's record has another policy and c has no record, the result is a
// and c, in the user manager's order.
QList<Username> GreeterWidget::getLoginUsers()
{
    // An unreadable local users description counts as one without records: every user may
    // then log in with a password.
    Corvane::LocalUsersDesc local;
    try {
        local = Corvane::Application::instance()->loadLocalUsersDesc();
    } catch (const std::exception& e) {
        Corvane::Logger::instance().error(std::string("Cannot read the local users description: ") + e.what());
    } catch (...) {
        Corvane::Logger::instance().error("Cannot read the local users description");
    }
    QList<Username> offered;
    for (const Username& user : usersManager->users()) {
        const auto record = local.findUser(user.toStdString());
        if (!record || record->loginPolicy == Corvane::LoginPolicy::CertAndPass)
            offered.append(user);
    }
    return offered;
}

void GreeterWidget::createActionBar()
{
    // The empty connection list and WiFiOff are only starting values; the network monitor's
    // updates replace the list later.
    auto* bar = new Primitives::ActionBarGreeter(keyboardManager->currentLayout(), usersManager->sessions(),
                                                 usersManager->lastSession(), ConnectionList(), Primitives::WiFiOff,
                                                 nullptr);
    // Has to be set before connectNetworkPopup, which takes the bar from this field.
    actionBar = bar;
    connect(bar, &Primitives::ActionBar::popupAdjusted, this, &BaseWidget::blurUpdateRequested);

    Primitives::ShutdownList* power = bar->shutdownList();
    connect(power, &Primitives::ShutdownList::rebootButtonClicked, this, &GreeterWidget::handleReboot);
    connect(power, &Primitives::ShutdownList::shutdownButtonClicked, this, &GreeterWidget::handleShutdown);
    // What the power manager permits is asked each time the list opens, so the buttons don't
    // depend on an answer from start-up.
    connect(power, &Primitives::ShutdownList::opened, this, [this, power] {
        Gui::runGuarded("power list", [&] {
            power->setActionsAvailable(powerOffManager->canShutdown(), powerOffManager->canReboot());
        });
    });
    addBlurredBackground(power);

    // The bar may have no session list; then no session hint is set here.
    if (Primitives::WindowManagerList* sessions = bar->windowManagerList()) {
        connect(sessions, &Primitives::WindowManagerList::selectedManagerChanged, loginManager,
                &Managers::LoginManager::setSessionHint);
        addBlurredBackground(sessions);
        const auto* selected = sessions->selectedItem();
        // A selection made while the bar was being built came before the connection above, so it
        // is handed over directly. Without a selection the hint is a null string.
        loginManager->setSessionHint(selected ? selected->text() : QString());
    }
    connectNetworkPopup();
}

// The cast is unchecked: it relies on createActionBar having stored an ActionBarGreeter.
void GreeterWidget::connectNetworkPopup()
{
    Primitives::NetworkList* networks = static_cast<Primitives::ActionBarGreeter*>(actionBar)->networkList();
    // Queued, so the monitor starts its work from the event loop, after the popup's own signal
    // handler has returned.
    connect(networks, &Primitives::NetworkList::selectedNetworkChanged, networkMonitor,
            &Utils::Network::Monitor::toggleConnection, Qt::QueuedConnection);
    connect(networks, &Primitives::NetworkList::wifiSwitchChanged, networkMonitor, &Utils::Network::Monitor::toggleWiFi,
            Qt::QueuedConnection);
    // Connected before start, so that the first list the monitor reports is not missed.
    connect(networkMonitor, &Utils::Network::Monitor::networkListIsUpdated, networks, &Primitives::NetworkList::update);
    if (networkMonitor->canControlNetwork()) {
        networkMonitor->start();
        if (!networkMonitor->canSwitchWifi())
            networks->disableWifiTumbler();
    } else {
        networks->setErrorMsg(translateToQString("NetworkManager is unavailable"));
    }
    addBlurredBackground(networks);
}

// The greeter has no such button, so navigationButton stays null and code that uses it must allow
// for that.
void GreeterWidget::createNavigationButton() {}

void GreeterWidget::createPasswordLoginPage()
{
    addLoginForm(PasswordLoginPage,
                 Primitives::LoginHolder::createLoginAndPasswordForm(usernamesToQStringList(getLoginUsers()), nullptr));
}

// Offers the token's accounts that can exist on this host: local ones, and those with a domain,
// which the passwd walk need not list. If the token names local anna, bob with a domain, and carl
// who is neither, the form offers anna and bob.
void GreeterWidget::createTokenLoginPage(const Primitives::TokenDesc& token)
{
    const QList<Username> local = localUsers();
    QList<Username> offered;
    for (const Username& tokenUser : tokenMonitor->usersOfToken(token)) {
        const bool isLocal = std::any_of(local.begin(), local.end(), [&](const Username& user) { return user == tokenUser; });
        if (isLocal || tokenUser.hasDomain())
            offered.append(tokenUser);
    }
    auto* form = Primitives::LoginHolder::createLoginAndPinForm(token, usernamesToQStringList(offered), nullptr);
    addLoginForm(TokenLoginPage, form);
    // The token is captured by value because the signal can come long after the caller's reference
    // has ended.
    connect(form, &Primitives::LoginHolder::userSelected, this,
            [this, token](QString user) { onAccountSelected(token, user); });
}

void GreeterWidget::onAccountSelected(const Primitives::TokenDesc& token, const QString& user)
{
    // Such a token's state outweighs the chosen account, so the issue shown and the button stay as
    // they are.
    if (token.userPinBlocked || !token.hasAccounts)
        return;
    // The previous account's message and button state are reset first; showAccountState comes last
    // because it may withdraw unblocking again or show a warning for the new account.
    hideIssue();
    dialogButton->show();
    showAccountState(token, user);
}

QList<Username> GreeterWidget::localUsers()
{
    QList<Username> users;
    // The passwd walk has one position for the whole process, so it is rewound first, and the
    // function must not run in two threads at once.
    setpwent();
    while (const passwd* entry = getpwent()) {
        const std::string shell = entry->pw_shell ? entry->pw_shell : "";
        const std::string home = entry->pw_dir ? entry->pw_dir : "";
        // Both are substring tests: /bin/bash passes and /usr/sbin/nologin does not, while a home
        // such as /var/home/anna passes too.
        if (shell.find("sh") != std::string::npos && home.find("/home") != std::string::npos)
            users.append(Username::fromQString(QString::fromLocal8Bit(entry->pw_name)));
    }
    endpwent();
    return users;
}
