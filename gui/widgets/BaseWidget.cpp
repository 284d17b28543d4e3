/*
 * Runs the log-in screen, whose main stack switches between the log-in panel, a waiting page, a
 * fail page and temporary dialogs for changing a secret or unblocking a PIN. A log-in request
 * stores one numbered attempt and has it checked on a pool thread; if no error comes back, the
 * log-in manager gets the secret, and its signals start the session, demand a new secret or report
 * a failure. Some handlers run nested event loops, after which the screen may be gone, so they go
 * on only through survivesWait. initWidget must follow construction, as it builds the widgets the
 * handlers use.
 */
#include "BaseWidget.h"

#include "TokenTasks.h"

#include "ActionBar.h"
#include "BackgroundWidget.h"
#include "BlurredBackgroundWidget.h"
#include "CallbackGuard.h"
#include "ChangeAuthTokenWidget.h"
#include "DialogButton.h"
#include "DialogIssueDesc.h"
#include "DialogPinEdit.h"
#include "GuiParams.h"
#include "KestovaLogo.h"
#include "KeyBoardManager.h"
#include "KeyboardLayoutWidget.h"
#include "LoaderWidget.h"
#include "LoginHolder.h"
#include "LoginManager.h"
#include "LoginVariants.h"
#include "PressAnyKeyDialog.h"
#include "SecureText.h"
#include "StackedWidget.h"
#include "StatusWidgets.h"
#include "TokenMonitor.h"
#include "Translation.h"
#include "UnblockPinWidget.h"

#include "corvane/Application.h"
#include "corvane/CertificateExpiryWarning.h"
#include "corvane/Exceptions.h"
#include "corvane/Logger.h"
#include "corvane/Token.h"
#include "kestova/pkcs11/ScopeGuard.h"
#include "utils/Translations.h"

#include <QEventLoop>
#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QTimer>
#include <QVBoxLayout>
#include <QtConcurrent>

#include <openssl/crypto.h>

#include <chrono>
#include <type_traits>

namespace {

// A pool task releases its thread's OpenSSL state itself when it ends. The pool counts a thread
// finished before the thread has run its exit handlers, so OpenSSL's clean-up at the program's exit
// could free that state while the thread's own handler frees it too.
template <class Task> auto releasingThreadState(Task task)
{
    // The task's result is built before the guard goes out of scope, so the OpenSSL state is there
    // for as long as the task works, and it is released as well when the task throws.
    return [task = std::move(task)]() mutable {
        const kestova::pkcs11::ScopeGuard stop([] { OPENSSL_thread_stop(); });
        return task();
    };
}

// These constants hold untranslated ids, because the catalogue is set up later, in the
// constructor. Translation happens where a text is shown or compared.
const char* const kLoginTimeoutText =
    translatable("Authentication took longer\nthan expected. Please\ntry again.");
const char* const kRegenerationTimeoutText =
    translatable("Strong password regeneration\ntook longer than expected.\nPlease try again.");
const char* const kUnknownErrorText = translatable("An unknown error has occurred");
// A message containing one of these ends the attempt on the fail page instead of returning to the
// form with an error. Both time-out texts that onLoginTimeout hands to the log-in manager are
// among them.
const char* const kFatalTexts[] = {translatable("Strong password regeneration failed"),
                                   kRegenerationTimeoutText, kLoginTimeoutText};

// How long a failure waits before it is shown, so that guessing PINs or passwords is slow.
constexpr std::chrono::milliseconds kErrorPause{1000};

int scaled(int pixels) { return GuiParams::scaled(pixels); }

// A dialog page's first secret field, in the order of its page.
void focusFirstSecretField(QWidget* page)
{
    // The search also returns fields in hidden parts of the page, which cannot take the keyboard,
    // so the first visible one is chosen. If none is visible, the focus stays where it was.
    for (auto* field : page->findChildren<Primitives::DialogPinEdit*>()) {
        if (field->isVisible()) {
            field->setFocus(Qt::OtherFocusReason);
            return;
        }
    }
}

// Looks for each text as a part of the message, both translated and as its plain id, since the
// message can arrive in either form and with other words around it.
bool isFatal(const QString& message)
{
    const std::string text = message.toStdString();
    for (const char* fatal : kFatalTexts) {
        if (text.find(translateText(fatal)) != std::string::npos || text.find(fatal) != std::string::npos)
            return true;
    }
    return false;
}

// The models whose user PIN the unblock task can unblock (the maker's four and JaCarta PKI).
bool canUnblock(int model) { return (model >= 0 && model <= 3) || model == 5; }

// The copy is made from pointer and length, so a zero byte inside the secret does not cut it
// short.
SecureString secureCopy(const SecureString& secret) { return SecureString(secret.data(), secret.size()); }

// The result is ordinary Qt text without the handling of SecureString, so it is made only at the
// moment the log-in manager needs it.
QString toQString(const SecureString& secret) { return QString::fromUtf8(secret.data(), int(secret.size())); }

}  // namespace

// Sets up the scale, the translations and the pause timer, but no visible part. Until initWidget
// has run there is no background, layout or stack, which is why resizeEvent, placeContent and
// showEvent test for them first.
BaseWidget::BaseWidget(Managers::LoginManager* loginManager, Managers::KeyBoardManager* keyboardManager,
                       Utils::TokenMonitor* tokenMonitor, std::optional<Username> lockedUser, QWidget* parent)
    : QWidget(parent),
      keyboardManager(keyboardManager),
      loginManager(loginManager),
      tokenMonitor(tokenMonitor),
      lockedUser(std::move(lockedUser))
{
    GuiParams::setScale(1.0);
    initTranslations("", kDefaultMessagesDirectory);
    // The timer is the screen's child, so deleting the screen destroys it and thereby ends a pause
    // still running in waitErrorTimeout.
    errorPause = new QTimer(this);
    errorPause->setObjectName(QStringLiteral("errorPause"));
    errorPause->setSingleShot(true);
}

BaseWidget::~BaseWidget() = default;

// Runs a handler's body and, if it throws, returns to the panel with the general error, since an
// exception must not travel through Qt's event loop. The screen is held by a QPointer because the
// body may have run a nested loop in which it was deleted. The recovery has its own catch: it can
// throw too, and an exception leaving a noexcept function ends the program.
template <typename Body>
void BaseWidget::guarded(const char* where, Body&& body) noexcept
{
    Gui::runGuarded(where, std::forward<Body>(body), [self = QPointer<BaseWidget>(this)] {
        if (!self)
            return;
        try {
            self->setMainPage(LoginPanelPage);
            self->showIssueError(translateToQString(kUnknownErrorText));
        } catch (...) {
        }
    });
}

// Runs a step that may spin a nested event loop and tells whether the caller may go on. The answer
// is false if the step itself returned false or if the screen was deleted meanwhile; a step
// without a result counts as successful. After false the caller must return without touching a
// member, because the object may no longer exist.
template <typename Wait>
bool BaseWidget::survivesWait(Wait&& wait)
{
    const QPointer<BaseWidget> self(this);
    bool goOn = true;
    if constexpr (std::is_same_v<std::invoke_result_t<Wait>, bool>)
        goOn = wait();
    else
        wait();
    return goOn && !self.isNull();
}

bool BaseWidget::pkcs11Missing() noexcept
{
    try {
        return Corvane::Application::instance()->pkcs11Modules().empty();
    } catch (...) {
        return true;  // no token layer at all: log-in by password only
    }
}

void BaseWidget::readDeviceRequired()
{
    if (!lockedUser)
        return;
    try {
        // A device is required if the locked user's local record has the type Passwd or the policy
        // CertOnly. With no record, or if loading it throws, the answer is false and showLogin
        // keeps the button of the password page.
        const auto record = Corvane::Application::instance()->loadLocalUsersDesc().findUser(lockedUser->toStdString());
        deviceRequired = record && (record->authType == Corvane::AuthType::Passwd ||
                                    record->loginPolicy == Corvane::LoginPolicy::CertOnly);
    } catch (...) {
        deviceRequired = false;
    }
}

void BaseWidget::initWidget()
{
    // This comes first because showLogin and onTokenListUpdated, called at the end, depend on the
    // result. Likewise the bar, the stacks and the pages must exist before connectSignals uses
    // their pointers, and the signals are connected before the token list is applied, so that a
    // selection made by it is heard.
    readDeviceRequired();
    background = new Primitives::BackgroundWidget(this);
    background->resize(size());
    screenLayout = new QVBoxLayout(this);
    placeContent();
    createActionBar();
    addBlurredBackground(actionBar);
    screenLayout->addWidget(actionBar, 0, Qt::AlignRight);
    screenLayout->addStretch(1);
    mainStack = new Primitives::StackedWidget();
    screenLayout->addWidget(mainStack, 0, Qt::AlignCenter);
    screenLayout->addStretch(1);
    buildLoginPanel();
    addMainPage(WaitingPage, new Primitives::LoadingStatusWidget(QString()));
    addMainPage(FailPage, new Primitives::ClickableFailStatusWidget(QStringLiteral("Couldn't set password")));
    connectSignals();
    // showLogin returns at once when the password page is already current. Clearing the page makes
    // it run in full, so that the button gets its type and visibility.
    loginStack->clearPage();
    showLogin();
    onTokenListUpdated();
    emit blurUpdateRequested();
}

void BaseWidget::buildLoginPanel()
{
    auto* panel = new QWidget();
    panel->setFixedSize(scaled(602), scaled(480));
    addMainPage(LoginPanelPage, panel);
    auto* panelLayout = new QHBoxLayout(panel);
    panelLayout->setContentsMargins(0, 0, 0, 0);
    panelLayout->setSpacing(0);
    rightColumn = new QVBoxLayout();
    rightColumn->setContentsMargins(scaled(24), scaled(48), scaled(24), scaled(16));
    leftColumn = new QVBoxLayout();
    leftColumn->setContentsMargins(0, 0, 0, 0);
    dialogButton = new Primitives::DialogButton(Primitives::DialogButton::Continue);
    issuePanel = new Primitives::DialogIssueDesc();
    issuePanel->hide();
    rightColumn->setSpacing(0);
    rightColumn->addWidget(new Primitives::KestovaLogo(), 0, Qt::AlignTop | Qt::AlignHCenter);
    loginStack = new Primitives::StackedWidget();
    createPasswordLoginPage();
    rightColumn->addSpacing(scaled(48));
    rightColumn->addWidget(loginStack, 0, Qt::AlignTop);
    rightColumn->addSpacing(scaled(24));
    rightColumn->addWidget(dialogButton, 0, Qt::AlignTop);
    createNavigationButton();
    rightColumn->addStretch(0);
    rightColumn->addWidget(issuePanel, 0, Qt::AlignHCenter);
    loginVariants = new Primitives::LoginVariants();
    // No tile is preselected yet. The call of onTokenListUpdated at the end of initWidget sets the
    // list again and then picks the locked user's token if a device is required.
    loginVariants->setTokens(tokenMonitor->tokens(), std::nullopt, pkcs11Missing());
    leftColumn->addWidget(loginVariants, 0, Qt::AlignTop);
    panelLayout->addLayout(leftColumn);
    panelLayout->addLayout(rightColumn);
}

void BaseWidget::connectSignals()
{
    // addMainPage puts every page's widget into a wrapper, so the stack returns the wrapper and
    // the widget itself has to be looked up as its child.
    auto* waiting = mainStack->page(WaitingPage)->findChild<Primitives::LoadingStatusWidget*>();
    // Handlers that do not guard themselves are wrapped in guarded here; those connected directly,
    // such as onLoginFailed or showTokenLogin, call it inside. A new handler needs one or the
    // other.
    connect(waiting, &Primitives::LoadingStatusWidget::timeout, this, [this] { guarded("login timeout", [this] { onLoginTimeout(); }); });
    connect(actionBar, &Primitives::ActionBar::changeLayoutRequest, keyboardManager, &Managers::KeyBoardManager::switchToNextLayout);
    connect(keyboardManager, &Managers::KeyBoardManager::layoutChanged, this, &BaseWidget::changeLayout);
    connect(dialogButton, &QAbstractButton::clicked, this, [this] { guarded("dialog button", [this] { onDialogButtonClicked(); }); });
    connect(loginManager, &Managers::LoginManager::successLogin, this, [this] { guarded("successLogin", [this] { onSuccessLogin(); }); });
    connect(loginManager, &Managers::LoginManager::loginFailed, this, &BaseWidget::onLoginFailed);
    connect(loginManager, &Managers::LoginManager::errorReceived, this, &BaseWidget::onPamErrorReceived);
    connect(loginManager, &Managers::LoginManager::passwordChangeRequested, this,
            [this] { guarded("passwordChangeRequested", [this] { onPasswordChangeRequested(); }); });
    connect(loginVariants, &Primitives::LoginVariants::loginAndPasswordVariantSelected, this, &BaseWidget::showLogin);
    connect(loginVariants, &Primitives::LoginVariants::tokenVariantSelected, this, &BaseWidget::showTokenLogin);
    connect(tokenMonitor, &Utils::TokenMonitor::tokenListUpdated, this, &BaseWidget::onTokenListUpdated);
}

void BaseWidget::addBlurredBackground(QWidget* widget)
{
    // The window is compared to find what lies behind the widget: the screen's own background if
    // the widget is already in this window, otherwise the whole window.
    QWidget* source = widget->window() == window() ? static_cast<QWidget*>(background) : window();
    auto* blurred = new Primitives::BlurredBackgroundWidget(source, widget, widget);
    blurred->lower();
    // The queued connection delays the update until control is back in the event loop, when the
    // emitting code has finished changing pages and sizes.
    connect(this, &BaseWidget::blurUpdateRequested, blurred, &Primitives::BlurredBackgroundWidget::updateBackground,
            Qt::QueuedConnection);
}

// The two stretches centre the widget in its wrapper. The blur is added only after the wrapper is
// in the stack, because addBlurredBackground chooses its source by the window the widget belongs
// to.
void BaseWidget::addMainPage(int key, QWidget* widget)
{
    auto* wrapper = new QWidget();
    mainStack->addPage(key, wrapper);
    auto* layout = new QHBoxLayout(wrapper);
    layout->addStretch(1);
    layout->addWidget(widget, 0, Qt::AlignCenter);
    layout->addStretch(1);
    addBlurredBackground(widget);
    emit blurUpdateRequested();
}

// Keeps the waiting page's clock in step with the page: entering that page starts the time-out and
// going to another one stops it, so an attempt already answered cannot time out later. For the
// fail page the call blocks until the key dialog ends, then clears the form and calls itself for
// the panel. If the dialog returns false or the screen goes away, it returns at once and the panel
// is not brought back.
void BaseWidget::setMainPage(int key)
{
    auto* waiting = mainStack->page(WaitingPage)->findChild<Primitives::LoadingStatusWidget*>();
    if (key == WaitingPage) {
        waiting->startTimeout();
        mainStack->setPage(key);
    } else {
        waiting->stopTimeout();
        mainStack->setPage(key);
        if (key == FailPage) {
            if (!survivesWait([] { return execPressAnyKeyDialog(); }))
                return;
            resetLoginPage();
            setMainPage(LoginPanelPage);
        }
    }
    focusShownPage();
    emit blurUpdateRequested();
}

void BaseWidget::focusShownPage()
{
    // With no page shown the value is empty and equals no key, so nothing is focused. The waiting
    // and fail pages get no focus here either.
    const std::optional<int> page = currentMainPage();
    if (page == LoginPanelPage) {
        // A form without a field (a blocked token) leaves the keyboard to its button.
        Primitives::LoginHolder* holder = currentLoginHolder();
        if ((!holder || !holder->focusFirstField()) && dialogButton->isVisible())
            dialogButton->setFocus(Qt::OtherFocusReason);
    } else if (page == ChangePage || page == UnblockPage) {
        focusFirstSecretField(mainStack->page(*page));
    }
}

std::optional<int> BaseWidget::currentMainPage() const
{
    // An absent key and kNoPage both mean that nothing is shown; callers have to deal with one
    // empty value only.
    const auto key = mainStack->currentKey();
    if (!key || *key == Primitives::StackedWidget::kNoPage)
        return std::nullopt;
    return int(*key);
}

bool BaseWidget::isShowingMainPage(int key) const { return currentMainPage() == key; }

// The result is null when no page is shown or the shown one is not a log-in form, so callers must
// test it.
Primitives::LoginHolder* BaseWidget::currentLoginHolder() const
{
    return qobject_cast<Primitives::LoginHolder*>(loginStack->shownPage());
}

void BaseWidget::hideIssue() { issuePanel->hide(); }

void BaseWidget::showIssueError(const QString& message)
{
    issuePanel->setError(message);
    issuePanel->show();
}

void BaseWidget::showIssueWarning(const QString& message)
{
    issuePanel->setWarning(message);
    issuePanel->show();
}

// A form's own request ends in the same requestLogin as the Continue button, so both pass the same
// checks.
void BaseWidget::addLoginForm(int key, Primitives::LoginHolder* form)
{
    loginStack->addPage(key, form);
    connect(form, &Primitives::LoginHolder::loginRequested, this, &BaseWidget::requestLogin);
}

// A login the token does not list changes nothing. The value -1 hides the button, so that account
// offers no way on from it; every other value goes to certificateExpiryWarning, which may have a
// warning to show.
void BaseWidget::showAccountState(const Primitives::TokenDesc& token, const QString& login)
{
    const auto account = token.accounts.constFind(login);
    if (account == token.accounts.constEnd())
        return;
    if (*account == -1) {
        dialogButton->hide();
        return;
    }
    if (const std::optional<std::string> warning = Corvane::certificateExpiryWarning(*account))
        showIssueWarning(QString::fromStdString(*warning));
}

// Only the secret and the messages go; the login typed in the form is not cleared here.
void BaseWidget::resetLoginPage()
{
    if (Primitives::LoginHolder* holder = currentLoginHolder()) {
        holder->clearSecret();
        holder->clearErrors();
    }
    hideIssue();
}

// A tile holds only a description, so the live token is looked up by its id. The result is empty
// when no tile is selected, and callers must expect an exception if the token has just been pulled
// out.
std::shared_ptr<Corvane::Token> BaseWidget::getCurrentToken()
{
    const std::optional<Primitives::TokenDesc> token = loginVariants->selectedToken();
    if (!token)
        return {};
    return Corvane::Application::instance()->tokenById(token->id.toStdString());
}

// One clock for every pause: a pause nested in another one restarts it, and the outer one, which
// cannot return before the inner one anyway, has then waited longer still.
void BaseWidget::waitErrorTimeout()
{
    // The local loop blocks the caller for 1000 ms but keeps handling events, so other handlers
    // can run and the screen can even be deleted; callers therefore wait through survivesWait. As
    // an example of nesting, a second pause begun 400 ms into the first restarts the timer, and
    // both end at about 1400 ms.
    QEventLoop pause;
    connect(errorPause, &QTimer::timeout, &pause, &QEventLoop::quit);
    connect(errorPause, &QObject::destroyed, &pause, &QEventLoop::quit);  // the screen went away meanwhile
    errorPause->start(kErrorPause);
    pause.exec();
}

void BaseWidget::keyPressEvent(QKeyEvent* event)
{
    // Accepting the cancel key stops it here; every other key is passed on to the parent widget.
    if (event->matches(QKeySequence::Cancel))
        event->accept();
    else
        event->ignore();
}

void BaseWidget::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (background)
        background->resize(size());
    placeContent();
    emit blurUpdateRequested();
}

// An empty rectangle, or one entirely outside the screen, makes placeContent use the whole screen.
void BaseWidget::setContentArea(const QRect& area)
{
    contentArea_ = area;
    placeContent();
    emit blurUpdateRequested();
}

// The screen's margins frame the content area, so the bar and the pages keep their places in it
// as on a screen of its own.
void BaseWidget::placeContent()
{
    if (!screenLayout)
        return;
    QRect area = contentArea_ & rect();
    if (area.isEmpty())  // none set, or not on the screen as it is sized now
        area = rect();
    // The right and bottom margins are computed from width and height because QRect::right() is
    // left + width - 1, one pixel short. For example, on a screen 1920 wide, an area starting at
    // 100 with width 800 and a margin of 20 gives a left margin of 120 and a right one of 1920 -
    // 100 - 800 + 20 = 1040.
    const int margin = scaled(20);
    screenLayout->setContentsMargins(area.left() + margin, area.top() + margin,
                                     width() - area.left() - area.width() + margin,
                                     height() - area.top() - area.height() + margin);
}

// Until the screen is shown its fields cannot take the keyboard.
void BaseWidget::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (mainStack)
        focusShownPage();
}

void BaseWidget::changeLayout()
{
    guarded("changeLayout", [this] { actionBar->keyboardLayoutWidget()->setLayoutName(keyboardManager->currentLayout()); });
}

void BaseWidget::showLogin()
{
    guarded("showLogin", [this] {
        // Choosing the password variant again leaves the button and any message on display as they
        // are.
        if (loginStack->currentKey() == quint64(PasswordLoginPage))
            return;
        hideIssue();
        // When a device is required the password page has no button, so focusShownPage cannot hand
        // it the keyboard either.
        if (deviceRequired) {
            dialogButton->hide();
        } else {
            dialogButton->setType(Primitives::DialogButton::Continue);
            dialogButton->show();
        }
        if (!loginStack->page(PasswordLoginPage))
            createPasswordLoginPage();
        loginStack->setPage(PasswordLoginPage);
        if (isShowingMainPage(LoginPanelPage))
            focusShownPage();
    });
}

void BaseWidget::showTokenLogin(Primitives::TokenDesc token)
{
    guarded("showTokenLogin", [&] {
        hideIssue();
        // A blocked user PIN takes precedence over the accounts: the button then offers
        // unblocking, or is hidden if the model cannot be unblocked or the administrator PIN is
        // blocked too. Model 5 with only its user PIN blocked shows Unblock, for instance, while
        // model 4 shows no button.
        if (token.userPinBlocked) {
            dialogButton->setType(Primitives::DialogButton::Unblock);
            dialogButton->setVisible(canUnblock(token.model) && !token.adminPinBlocked);
        } else if (token.hasAccounts) {
            dialogButton->setType(Primitives::DialogButton::Continue);
            dialogButton->show();
        } else {
            dialogButton->hide();
        }
        // This is done on every call, even for the token already shown, because its description
        // may have changed; markSelectedToken relies on that to display a new PIN state.
        createTokenLoginPage(token);
        loginStack->setPage(TokenLoginPage);
        // A dialog open over the panel keeps the keyboard.
        if (isShowingMainPage(LoginPanelPage))
            focusShownPage();
    });
}

void BaseWidget::onDialogButtonClicked()
{
    if (dialogButton->type() == Primitives::DialogButton::Continue)
        requestLogin();
    if (dialogButton->type() == Primitives::DialogButton::Unblock)
        startUnblockPinDialog();
}

void BaseWidget::requestLogin()
{
    guarded("requestLogin", [this] {
        Primitives::LoginHolder* holder = currentLoginHolder();
        if (!holder)
            return;
        holder->clearErrors();
        hideIssue();
        // A secret rejected in an earlier try must not serve as the current one if PAM demands a
        // change during this try.
        rejectedSecret.clear();
        const std::optional<Primitives::TokenDesc> token = loginVariants->selectedToken();
        // An empty login or secret ends here, before an attempt is stored, so neither the token
        // nor PAM sees it and no try is used up.
        if (holder->login().isEmpty()) {
            setMainPage(LoginPanelPage);
            holder->setLoginError(translateToQString("Enter login"));
            return;
        }
        QString typed = holder->secret();
        if (typed.isEmpty()) {
            setMainPage(LoginPanelPage);
            holder->setSecretError(
                translateToQString(token ? translatable("Enter PIN-code") : translatable("Enter password")));
            return;
        }
        // The secret moves from the form into attempt_ as a SecureString. The number grows with
        // each request, so a late result can be told from that of the current attempt.
        attempt_ = LoginAttempt{++attemptCounter_, holder->login(), token, toSecureUtf8(typed), holder};
        holder->clearSecret();
        releaseSecretText(typed);  // the field let go first: this is the last copy
        // This starts the time-out, and onTokenPinVerified accepts a result only while the waiting
        // page is up.
        setMainPage(WaitingPage);

        std::optional<std::string> tokenId;
        if (token)
            tokenId = token->id.toStdString();
        // A password log-in takes this way too, with an empty token id, so both kinds continue in
        // onTokenPinVerified.
        auto* watcher = new QFutureWatcher<Widgets::PinCheckResult>(this);
        const quint64 number = attempt_->number;
        connect(watcher, &QFutureWatcher<Widgets::PinCheckResult>::finished, this, [this, watcher, number] {
            const Widgets::PinCheckResult result = watcher->result();
            watcher->deleteLater();
            guarded("onTokenPinVerified", [&] { onTokenPinVerified(number, result); });
        });
        // The task owns copies of the id and the PIN and does not capture the screen, because it
        // may still be running after the attempt was dropped or the screen deleted. The future is
        // set after the finished signal is connected, so a quick task's end is not missed.
        watcher->setFuture(QtConcurrent::run(releasingThreadState([tokenId, pin = secureCopy(attempt_->secret)] {
            return Widgets::verifyTokenPin(tokenId, pin);
        })));
    });
}

// If attempt 1 has timed out and attempt 2 is being checked, for instance, a late result numbered
// 1 does not match and is dropped, although the waiting page is up again.
void BaseWidget::onTokenPinVerified(quint64 number, const Widgets::PinCheckResult& result)
{
    // An attempt that the time-out (or a later attempt) abandoned reaches nobody, PAM least.
    if (!attempt_ || attempt_->number != number || !isShowingMainPage(WaitingPage))
        return;
    // The copy is needed because the pauses and calls below let other handlers run, which may
    // reset or replace attempt_ while this one is still in use.
    const LoginAttempt attempt{attempt_->number, attempt_->login, attempt_->token, secureCopy(attempt_->secret),
                               attempt_->holder};
    // On success attempt_ is kept: a change demanded by PAM takes the login and the current secret
    // from it, and a PAM failure copies its secret.
    if (!result.error) {
        std::optional<QString> tokenId;
        if (attempt.token)
            tokenId = attempt.token->id;
        loginManager->login(Username::fromQString(attempt.login), toQString(attempt.secret),
                            attempt.token ? Managers::LoginManager::Pin : Managers::LoginManager::Password, tokenId);
        return;
    }
    // The PIN check ends this attempt: nothing of it is kept once it is reported (a PAM failure
    // keeps its secret as the rejected one).
    const auto forgetAttempt = kestova::pkcs11::ScopeGuard([self = QPointer<BaseWidget>(this), number] {
        // During the error pause the user may already have begun another attempt, so only the one
        // this result belongs to is dropped. The QPointer covers a screen deleted in that pause.
        if (self && self->attempt_ && self->attempt_->number == number)
            self->attempt_.reset();
    });
    // The exception caught on the pool thread is thrown again here to be sorted by type. The first
    // matching handler wins, so the specific ones must stay ahead of the general one.
    try {
        std::rethrow_exception(result.error);
    } catch (const Corvane::PinLockedError&) {
        onPinBlocked(attempt);
    } catch (const Corvane::WrongPinError&) {
        // The token refused the PIN and has no attempt left: that PIN blocked it.
        if (result.attemptsLeft == 0UL)
            onPinBlocked(attempt);
        else
            onWrongPin(attempt, result.attemptsLeft);
    } catch (const Corvane::CorvaneException& failure) {
        // The text is passed on untranslated and without a pause, as onPamErrorReceived does both.
        onPamErrorReceived(QString::fromUtf8(failure.what()));
    } catch (...) {
        onPamErrorReceived(QString::fromUtf8(kUnknownErrorText));
    }
}

// The blocked state is marked before the panel comes back, so the panel already has the Unblock
// button or none at all. The administrator PIN's state is carried over unchanged.
void BaseWidget::onPinBlocked(const LoginAttempt& attempt)
{
    if (!survivesWait([this] { waitErrorTimeout(); }))
        return;
    if (attempt.token)
        markSelectedToken(attempt.token->id, true, attempt.token->adminPinBlocked);
    setMainPage(LoginPanelPage);
}

void BaseWidget::onWrongPin(const LoginAttempt& attempt, std::optional<unsigned long> attemptsLeft)
{
    if (!survivesWait([this] { waitErrorTimeout(); }))
        return;
    if (attempt.holder)
        attempt.holder->clearSecret();
    setMainPage(LoginPanelPage);
    QString text = translateToQString("Wrong PIN-code");
    // With two attempts left the text ends in "Attempts left: 2"; without a count it stays
    // general. A count of zero does not get here, as onTokenPinVerified treats it as a blocked
    // PIN.
    if (attemptsLeft)
        text = translateToQString("Wrong PIN-code. Attempts left: ") + QString::number(*attemptsLeft);
    if (attempt.holder)
        attempt.holder->setSecretError(text);
}

// The token's new PIN state goes to the token monitor and, while its tile is selected, to the page.
void BaseWidget::markSelectedToken(const QString& id, bool userPinBlocked, bool adminPinBlocked)
{
    std::optional<Primitives::TokenDesc> token = loginVariants->selectedToken();
    if (!token || token->id != id)
        return;
    token->userPinBlocked = userPinBlocked;
    token->adminPinBlocked = adminPinBlocked;
    tokenMonitor->updateToken(*token);
    showTokenLogin(*token);
}

void BaseWidget::onSuccessLogin()
{
    hideIssue();
    // The secrets are no longer needed once the log-in has succeeded, and clearing them first
    // means they are not held while the key dialog below waits for the user.
    forgetSecrets();
    if (isShowingMainPage(ChangePage) && changeDialog) {
        changeDialog->succeed();
        // A screen that gave way meanwhile, or a process being stopped, starts no session.
        if (!survivesWait([] { return execPressAnyKeyDialog(); }))
            return;
    }
    loginManager->startSession();
}

void BaseWidget::onLoginFailed(QString message)
{
    guarded("onLoginFailed", [&] {
        // While a change dialog is open the failure is shown in it and the dialog is then closed;
        // otherwise it is handled like any other PAM error.
        if (changeDialog) {
            if (!survivesWait([&] { return changeDialog->showTimeout(message); }))
                return;
            exitChangeAuthToken();
        } else {
            onPamErrorReceived(message);
        }
    });
}

void BaseWidget::onPamErrorReceived(QString message)
{
    guarded("onPamErrorReceived", [&] {
        if (!survivesWait([this] { waitErrorTimeout(); }))
            return;
        // The message is looked up as an id. One that is already translated, such as a time-out
        // text from onLoginTimeout, has no entry and comes back as it is.
        message = translateToQString(message.toUtf8().constData());
        // The page is read after the pause, during which it may have changed, and before the fail
        // page is shown, because afterwards it would no longer tell whether a change dialog has to
        // be closed.
        const std::optional<int> page = currentMainPage();
        if (message.isEmpty()) {
            const bool token = loginVariants->selectedToken().has_value();
            const char* fallback =
                page == ChangePage
                    ? (token ? translatable("Can't change PIN-code") : translatable("Can't change password"))
                    : (token ? kUnknownErrorText : translatable("Login or password incorrect"));
            message = translateToQString(fallback);
        }
        if (isFatal(message)) {
            // The fail page waits for a key and leads back to the start: the attempt ends first,
            // so that nothing LightDM still reports of it can open a session meanwhile.
            loginManager->endTimedOutAttempt();
            if (!survivesWait([&] { showFailWidget(message); }))
                return;
            if (page == ChangePage)
                exitChangeAuthToken();
            return;
        }
        // An error during a change is reported inside the dialog, so the user can stay there
        // instead of being sent back to the panel.
        if (page == ChangePage && !isShowingMainPage(FailPage)) {
            emit showErrorInAuthChange(message);
            return;
        }
        // The attempt may be reset before PAM demands a change, and onPasswordChangeRequested then
        // falls back on this copy as the current secret.
        if (attempt_)
            rejectedSecret = secureCopy(attempt_->secret);
        if (Primitives::LoginHolder* holder = currentLoginHolder())
            holder->clearSecret();
        // A fail page already up waits for a key and leads back to the panel by itself; switching
        // now would take it away before the user has read it.
        if (!isShowingMainPage(FailPage))
            setMainPage(LoginPanelPage);
        showIssueError(message);
    });
}

// The text has to be set first, because setMainPage returns only after the key dialog has ended.
// The screen may be gone by then, so the call belongs inside survivesWait.
void BaseWidget::showFailWidget(QString message)
{
    auto* fail = mainStack->page(FailPage)->findChild<Primitives::ClickableFailStatusWidget*>();
    fail->loader()->setText(message);
    setMainPage(FailPage);
}

void BaseWidget::onLoginTimeout()
{
    // The attempt is abandoned: a PIN check that answers later must not start PAM.
    attempt_.reset();
    // A time-out during a password regeneration gets a text of its own. Both texts count as fatal,
    // so a report that carries one of them back to onPamErrorReceived leads to the fail page.
    const char* text = loginManager->noRegenerationInProgress() ? kLoginTimeoutText : kRegenerationTimeoutText;
    loginManager->interrupt(translateToQString(text));
}

void BaseWidget::onTokenListUpdated()
{
    guarded("onTokenListUpdated", [this] {
        std::optional<QString> preselected;
        // A tile is chosen for the user only on a locked screen that requires a device, and only
        // if the monitor finds a token of that user.
        if (lockedUser && deviceRequired) {
            if (const auto token = tokenMonitor->findTokenByUser(*lockedUser))
                preselected = token->id;
        }
        loginVariants->setTokens(tokenMonitor->tokens(), preselected, pkcs11Missing());
        // The token being unblocked was pulled out. The id stored when the dialog opened is
        // compared, because setTokens above may already have moved the selection. A dialog still
        // at work shows its device page first, and this wait may outlive the screen; one that is
        // closed or already shows a result is simply left.
        if (isShowingMainPage(UnblockPage) && unblockTokenId &&
            !tokenMonitor->hasToken(QString::fromStdString(*unblockTokenId))) {
            if (unblockDialog && !unblockDialog->isClosed() && !unblockDialog->showsResult() &&
                !survivesWait([this] { unblockDialog->showPage(Primitives::UnblockPinWidget::DevicePage); }))
                return;
            exitFromPinUnblocking();
        }
    });
}

// --- secret change demanded by PAM ---------------------------------------------------------

void BaseWidget::onPasswordChangeRequested()
{
    // The login comes from the running attempt or else from the form, the secret from the attempt
    // or else from the last rejected one. If neither has a secret, the dialog opens with an empty
    // current secret.
    Primitives::LoginHolder* holder = currentLoginHolder();
    const QString login = attempt_ ? attempt_->login : (holder ? holder->login() : QString());
    SecureString secret = attempt_ ? secureCopy(attempt_->secret) : SecureString();
    if (secret.empty())
        secret = secureCopy(rejectedSecret);
    showAuthTokenChangeDialog(Username::fromQString(login), std::move(secret));
}

void BaseWidget::showAuthTokenChangeDialog(Username currentUser, SecureString oldSecret)
{
    guarded("showAuthTokenChangeDialog", [&] {
        // A repeated demand while the dialog is open is ignored, so the dialog keeps the user and
        // the current secret it was opened with.
        if (isShowingMainPage(ChangePage))
            return;
        // Mode 1 stands for changing the PIN, chosen when the selected token reports that its user
        // PIN has to be changed; otherwise the mode is 0, for the password.
        int mode = 0;
        try {
            const std::shared_ptr<Corvane::Token> token = getCurrentToken();
            if (token && token->isUserPinToBeChanged())
                mode = 1;
        } catch (...) {
            mode = 0;  // the token went away: PAM asks for the password's change then
        }
        changeDialog = new Primitives::ChangeAuthTokenWidget(mode, background);
        addMainPage(ChangePage, changeDialog);
        setMainPage(ChangePage);
        connect(changeDialog, &Primitives::ChangeAuthTokenWidget::timeout, this,
                [this] { guarded("change timeout", [this] { onChangeTimeout(); }); });
        connect(changeDialog, &Primitives::ChangeAuthTokenWidget::finished, this, &BaseWidget::exitChangeAuthToken);
        // The current secret stays in UTF-8 while the change runs; the text handed on is let go
        // at once, the log-in manager holding the last copy.
        changeCurrentSecret = std::move(oldSecret);
        connect(changeDialog, &Primitives::ChangeAuthTokenWidget::pinChangeRequested, this,
                [this, currentUser](QString newSecret) {
                    guarded("pinChangeRequested", [&] {
                        QString current = toQString(changeCurrentSecret);
                        loginManager->changeAuthToken(currentUser, current, newSecret, newSecret);
                        releaseSecretText(current);
                    });
                });
        // The dialog is the receiver, so this connection ends when it is deleted and does not have
        // to be undone by hand.
        connect(this, &BaseWidget::showErrorInAuthChange, changeDialog, &Primitives::ChangeAuthTokenWidget::fail);
    });
}

// Clears the three members in which the screen holds a secret between events. A further member of
// that kind has to be cleared here as well.
void BaseWidget::forgetSecrets()
{
    attempt_.reset();
    rejectedSecret.clear();
    changeCurrentSecret.clear();
}

// Ends the log-in attempt but leaves the dialog open; its finished signal or a reported failure
// then leads to exitChangeAuthToken, which clears the remaining secrets.
void BaseWidget::onChangeTimeout()
{
    attempt_.reset();
    loginManager->endTimedOutAttempt();
}

void BaseWidget::exitChangeAuthToken()
{
    guarded("exitChangeAuthToken", [this] {
        if (!changeDialog)
            return;  // the dialog's own finished signal follows a time-out already handled
        // The order matters. The panel is shown before the change page is removed, so the page
        // taken away is not the current one. The pointer is cleared before the log-in manager is
        // told to cancel, so that a failure it reports in reply is no longer directed to the
        // closed dialog, and a second call returns at once.
        changeDialog->markClosed();
        resetLoginPage();
        setMainPage(LoginPanelPage);
        mainStack->removePage(ChangePage);
        changeDialog = nullptr;
        forgetSecrets();
        loginManager->cancelAuthtokChange();
    });
}

// --- PIN unblocking ------------------------------------------------------------------------

void BaseWidget::startUnblockPinDialog()
{
    guarded("startUnblockPinDialog", [this] {
        const std::optional<Primitives::TokenDesc> token = loginVariants->selectedToken();
        if (isShowingMainPage(UnblockPage) || !token)
            return;
        unblockDialog = new Primitives::UnblockPinWidget(background);
        // The id is kept apart from the selection, so that onTokenListUpdated can notice the
        // removal of this very token.
        unblockTokenId = token->id.toStdString();
        addMainPage(UnblockPage, unblockDialog);
        connect(unblockDialog, &Primitives::UnblockPinWidget::finished, this, &BaseWidget::exitFromPinUnblocking);
        connect(unblockDialog, &Primitives::UnblockPinWidget::unblockUserPinRequested, this, &BaseWidget::unblockPinRequested);
        setMainPage(UnblockPage);
    });
}

void BaseWidget::unblockPinRequested(QString adminPIN, QString userPIN)
{
    guarded("unblockPinRequested", [&] {
        const std::optional<Primitives::TokenDesc> token = loginVariants->selectedToken();
        // The result must reach the dialog that asked for it. By the time it arrives unblockDialog
        // may be null or point to a newer dialog, while this pointer becomes null with its own.
        QPointer<Primitives::UnblockPinWidget> dialog = unblockDialog;
        if (!token || !dialog)
            return;
        SecureString adminPin = toSecureUtf8(adminPIN);
        SecureString newPin = toSecureUtf8(userPIN);
        std::shared_ptr<Corvane::Token> object;
        try {
            object = getCurrentToken();
        } catch (...) {
            object.reset();  // pulled out just now: the task reports it as a failure
        }
        auto* watcher = new QFutureWatcher<Widgets::UnblockResult>(this);
        connect(watcher, &QFutureWatcher<Widgets::UnblockResult>::finished, this, [this, watcher, token, dialog] {
            const Widgets::UnblockResult result = watcher->result();
            watcher->deleteLater();
            guarded("onUnblockFinished", [&] { onUnblockFinished(result, *token, dialog); });
        });
        // The task shares ownership of the token object, which therefore lives until the task is
        // done even if the token is pulled out. Both PINs are moved into it, not copied.
        watcher->setFuture(QtConcurrent::run(releasingThreadState(
            [object, adminPin = std::move(adminPin), newPin = std::move(newPin), id = token->id.toStdString()] {
                return Widgets::unblockUserPin(object, adminPin, newPin, id);
            })));
    });
}

void BaseWidget::onUnblockFinished(const Widgets::UnblockResult& result, Primitives::TokenDesc token,
                                   QPointer<Primitives::UnblockPinWidget> dialog)
{
    // The token's state has changed whether or not the dialog is still open, so the monitor is
    // told before the dialog is looked at.
    if (result.change != Widgets::TokenStateChange::None) {
        if (result.change == Widgets::TokenStateChange::UserPinUnblocked)
            token.userPinBlocked = false;
        else
            token.adminPinBlocked = true;
        tokenMonitor->updateToken(token);
    }
    // A dialog closed meanwhile may still await its deletion: it shows nothing more.
    if (!dialog || dialog->isClosed())
        return;
    if (!result.error) {
        dialog->showPage(Primitives::UnblockPinWidget::SuccessPage);
        return;
    }
    // The dialog is tested again after the pause, because the user may have closed it or the token
    // may have been pulled out in the meantime.
    if (!survivesWait([this] { waitErrorTimeout(); }) || !dialog || dialog->isClosed())
        return;
    // The exception's type decides which field gets the text: a wrong PIN marks the administrator
    // field, a refused new PIN the new one. Other errors mark no field but still reach the page
    // chosen below, which is the device page once the administrator PIN is blocked.
    try {
        std::rethrow_exception(result.error);
    } catch (const Corvane::WrongPinError& wrong) {
        dialog->setAdminError(QString::fromUtf8(wrong.what()));
    } catch (const Corvane::BadNewPinException& refused) {
        dialog->setNewPinError(QString::fromUtf8(refused.what()));
    } catch (...) {
    }
    dialog->showPage(result.adminPinBlocked ? Primitives::UnblockPinWidget::DevicePage
                                            : Primitives::UnblockPinWidget::FailurePage);
}

void BaseWidget::exitFromPinUnblocking()
{
    guarded("exitFromPinUnblocking", [this] {
        if (!unblockDialog)
            return;
        // Marking the dialog closed first makes a result that arrives before its deletion pass it
        // by, as onUnblockFinished tests for this.
        unblockDialog->markClosed();
        // The selection is read again, so the page and its button follow the description held now,
        // not the one from when the dialog opened. showTokenLogin leaves the focus alone while the
        // dialog's page is up; setMainPage sets it afterwards.
        if (const std::optional<Primitives::TokenDesc> token = loginVariants->selectedToken())
            showTokenLogin(*token);
        setMainPage(LoginPanelPage);
        mainStack->removePage(UnblockPage);
        unblockDialog = nullptr;
        unblockTokenId.reset();
        // The keyboard user types the (new) PIN next.
        if (Primitives::LoginHolder* holder = currentLoginHolder())
            holder->focusSecret();
    });
}
