#pragma once

#include "TokenDesc.h"
#include "Username.h"

#include "utils/SecureString.h"

#include <QPointer>
#include <QRect>
#include <QString>
#include <QWidget>

#include <memory>
#include <optional>
#include <string>

class QTimer;
class QVBoxLayout;

namespace Corvane {
class Token;
}

namespace Managers {
class KeyBoardManager;
class LoginManager;
}  // namespace Managers

namespace Utils {
class TokenMonitor;
}

namespace Widgets {
struct PinCheckResult;
struct UnblockResult;
}  // namespace Widgets

namespace Primitives {
class ActionBar;
class BackgroundWidget;
class ChangeAuthTokenWidget;
class DialogButton;
class DialogIssueDesc;
class LoginHolder;
class LoginVariants;
class NavigationButton;
class StackedWidget;
class UnblockPinWidget;
}  // namespace Primitives

// The common base of the greeter screen and the lock screen: the background, the action bar and
// the page stack with the log-in panel, and the flows of log-in (PIN checked on the token, then
// PAM), PIN unblocking and secret change. Screens are built in two phases: the constructor keeps
// the managers, initWidget builds the widgets through the five pure virtual operations.
class BaseWidget : public QWidget {
    Q_OBJECT

public:
    // Keys of the main page stack.
    enum MainPage : int { LoginPanelPage = 0, WaitingPage = 1, ChangePage = 2, UnblockPage = 3, FailPage = 4 };
    // Keys of the log-in stack.
    enum LoginPage : int { PasswordLoginPage = 0, TokenLoginPage = 1 };

    BaseWidget(Managers::LoginManager* loginManager, Managers::KeyBoardManager* keyboardManager,
               Utils::TokenMonitor* tokenMonitor, std::optional<Username> lockedUser, QWidget* parent);
    ~BaseWidget() override;

    void initWidget();
    // The only way the flows change the main page: the waiting page's time-out runs exactly
    // while it shows, and the fail page waits for a key before it goes back to the panel.
    void setMainPage(int key);
    std::optional<int> currentMainPage() const;

    Primitives::LoginHolder* currentLoginHolder() const;
    void hideIssue();
    void showIssueError(const QString& message);
    void showIssueWarning(const QString& message);
    void resetLoginPage();
    void addMainPage(int key, QWidget* widget);
    void addBlurredBackground(QWidget* widget);
    // A log-in form as a page of the log-in stack, its request going to requestLogin.
    void addLoginForm(int key, Primitives::LoginHolder* form);
    // What the chosen account of the token allows: no unblocking for an account marked -1,
    // else the certificate's expiry warning when it is near.
    void showAccountState(const Primitives::TokenDesc& token, const QString& login);
    // The part of the screen that the action bar and the main pages are laid out in (the
    // primary monitor of a wider desktop); the background still covers the whole screen. An
    // empty area means the whole screen.
    void setContentArea(const QRect& area);

signals:
    void tokenListUpdated();
    void showErrorInAuthChange(QString error);
    void blurUpdateRequested();

public slots:
    void requestLogin();
    void startUnblockPinDialog();
    void exitFromPinUnblocking();
    void unblockPinRequested(QString adminPIN, QString userPIN);
    void onLoginFailed(QString message);
    void onPamErrorReceived(QString message);
    void changeLayout();
    void showTokenLogin(Primitives::TokenDesc token);
    void showLogin();
    void waitErrorTimeout();
    void showAuthTokenChangeDialog(Username currentUser, SecureString oldSecret);
    void exitChangeAuthToken();
    std::shared_ptr<Corvane::Token> getCurrentToken();
    void onTokenListUpdated();
    void showFailWidget(QString message);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

    virtual QList<Username> getLoginUsers() = 0;
    virtual void createActionBar() = 0;
    virtual void createNavigationButton() = 0;
    virtual void createTokenLoginPage(const Primitives::TokenDesc& token) = 0;
    virtual void createPasswordLoginPage() = 0;

    // Whether the application object found no PKCS#11 module (or cannot start at all).
    static bool pkcs11Missing() noexcept;

    Primitives::StackedWidget* loginStack = nullptr;
    Primitives::NavigationButton* navigationButton = nullptr;
    QVBoxLayout* rightColumn = nullptr;
    QVBoxLayout* screenLayout = nullptr;
    Primitives::ActionBar* actionBar = nullptr;
    Primitives::DialogButton* dialogButton = nullptr;
    Managers::KeyBoardManager* keyboardManager;
    Managers::LoginManager* loginManager;
    Utils::TokenMonitor* tokenMonitor;
    bool deviceRequired = false;

private:
    // One log-in as the user asked for it: what was typed is taken once, and the PIN check and
    // PAM get exactly that, whatever the token list does meanwhile.
    struct LoginAttempt {
        quint64 number = 0;
        QString login;
        std::optional<Primitives::TokenDesc> token;
        SecureString secret;
        QPointer<Primitives::LoginHolder> holder;
    };

    void onDialogButtonClicked();
    void onTokenPinVerified(quint64 attempt, const Widgets::PinCheckResult& result);
    void onPinBlocked(const LoginAttempt& attempt);
    void onWrongPin(const LoginAttempt& attempt, std::optional<unsigned long> attemptsLeft);
    void onSuccessLogin();
    void onLoginTimeout();
    void onPasswordChangeRequested();
    void onChangeTimeout();
    // The attempt, the rejected secret and a change's current secret: none outlives its log-in.
    void forgetSecrets();
    void onUnblockFinished(const Widgets::UnblockResult& result, Primitives::TokenDesc token,
                           QPointer<Primitives::UnblockPinWidget> dialog);
    void markSelectedToken(const QString& id, bool userPinBlocked, bool adminPinBlocked);
    void readDeviceRequired();
    void buildLoginPanel();
    void placeContent();
    void connectSignals();
    bool isShowingMainPage(int key) const;
    // The keyboard goes to the first field of the page shown that waits for input (none on the
    // waiting and fail pages), so that typing works from the first key on.
    void focusShownPage();
    // Runs a wait that handles events (a pause, a press-any-key page). The screen may be deleted
    // meanwhile (the lock screen's "Change user"): false then, and nothing of it may be touched.
    // False too when the wait reports false (a SIGTERM, not a key, ended it): the flow stops.
    template <typename Wait>
    [[nodiscard]] bool survivesWait(Wait&& wait);
    // Runs a slot body; whatever escapes it is logged and ends on the log-in panel.
    template <typename Body>
    void guarded(const char* where, Body&& body) noexcept;

    Primitives::BackgroundWidget* background = nullptr;
    Primitives::StackedWidget* mainStack = nullptr;
    Primitives::DialogIssueDesc* issuePanel = nullptr;
    Primitives::LoginVariants* loginVariants = nullptr;
    Primitives::ChangeAuthTokenWidget* changeDialog = nullptr;
    Primitives::UnblockPinWidget* unblockDialog = nullptr;
    QVBoxLayout* leftColumn = nullptr;
    SecureString rejectedSecret;
    // The current secret of the change PAM demanded, while its dialog is open.
    SecureString changeCurrentSecret;
    std::optional<std::string> unblockTokenId;
    std::optional<Username> lockedUser;
    // The clock of the pause before a failure shows.
    QTimer* errorPause = nullptr;
    std::optional<LoginAttempt> attempt_;
    quint64 attemptCounter_ = 0;
    QRect contentArea_;
};
