// The log-in screens driven as a user would: the real log-in manager over a PAM bridge that
// records what LightDM would be asked (the only fake, at the LightDM boundary), the real token
// monitor and application object over the test token module, and the real widgets.

// LightDM's headers first: GLib names a structure member "signals", which Qt defines as a macro.
#include <lightdm.h>

#include "CapturingLogger.h"
#include "FakePamManager.h"
#include "FixedManagers.h"
#include "ScreenTokenRig.h"

#include "ActionBarGreeter.h"
#include "BaseWidget.h"
#include "ChangeAuthTokenWidget.h"
#include "DialogButton.h"
#include "DialogPinEdit.h"
#include "GreeterWidget.h"
#include "GuiParams.h"
#include "KeyBoardManager.h"
#include "LockScreenWidget.h"
#include "LoginHolder.h"
#include "LoginManager.h"
#include "MainWindow.h"
#include "NavigationButton.h"
#include "NetworkList.h"
#include "NetworkMonitor.h"
#include "PamManagerGreeter.h"
#include "PasswordBox.h"
#include "PopupButton.h"
#include "PowerOffManager.h"
#include "PowerOffManagerGreeter.h"
#include "PressAnyKeyDialog.h"
#include "ReleasedBlocks.h"
#include "ShutdownList.h"
#include "StackedWidget.h"
#include "StatusWidgets.h"
#include "SystemBus.h"
#include "TokenButton.h"
#include "TokenMonitor.h"
#include "TokenStatusTiles.h"
#include "UnblockPinWidget.h"
#include "UserManager.h"
#include "WindowManagerList.h"

#include "corvane/Application.h"
#include "corvane/CertificateExpiryWarning.h"
#include "kestova/pkcs11/ScopeGuard.h"
#include "testsupport/EventWait.h"
#include "testsupport/MarkedUsers.h"
#include "testsupport/ProgramEnvironment.h"
#include "testsupport/RequireChild.h"
#include "testsupport/ScopedEnvironment.h"
#include "testsupport/TempDir.h"
#include "utils/SecureWipe.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QTextDocument>
#include <QPointer>
#include <QTest>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <testsupport/WritableMemory.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <memory>
#include <optional>
#include <string_view>
#include <tuple>

namespace {

using namespace ScreenTest;
using TestSupport::ScopedEnvironment;
using TestSupport::waitFor;

constexpr const char* kTokenId = "1000";  // serial 000003E8
constexpr const char* kAccount = "anna@corp.example";
// The comment of the accounts these tests add to the host.
constexpr const char* kTestAccountMarker = "corvane screen test";

QApplication& application()
{
    static int argc = 1;
    static char name[] = "screen_scenario_tests";
    static char* argv[] = {name, nullptr};
    static QApplication app(argc, argv);
    return app;
}

// The cases read the screens' untranslated texts, and each screen takes its locale of messages
// from the environment, with the installed catalogues (its own, and PAM's through gettext, which
// also follows LANGUAGE): this program's is C.
[[maybe_unused]] testing::Environment* const untranslated = testing::AddGlobalTestEnvironment(
    new TestSupport::ProgramEnvironment({{"LC_ALL", "C.UTF-8"}, {"LANGUAGE", std::nullopt}}));

// While set, the press-any-key pages wait: a test acts while one of them is up.
bool keysHeld = false;

// Every press-any-key page that comes up (the fail page, the dialogs' ends) gets its key.
void pressKeysOnModalDialogs()
{
    keysHeld = false;
    auto* presser = new QTimer(qApp);
    QObject::connect(presser, &QTimer::timeout, [] {
        if (QWidget* popup = QApplication::activePopupWidget(); popup && !keysHeld)
            QTest::keyClick(popup, Qt::Key_Space);
    });
    presser->start(50);
}

// Holds the keys of the press-any-key pages: when the first one comes up, `interrupt` runs (what
// makes the screen close the dialog beneath it while that page still waits); once another page
// comes up, or after 5 s, the keys come again, so that every wait ends.
class FirstKeyWaitInterrupter {
public:
    explicit FirstKeyWaitInterrupter(std::function<void()> interrupt, int holdMs = 5000)
    {
        keysHeld = true;
        QObject::connect(&timer_, &QTimer::timeout, [this, holdMs, interrupt = std::move(interrupt)] {
            QWidget* popup = QApplication::activePopupWidget();
            if (!popup)
                return;
            if (!firstWait_) {
                firstWait_ = popup;
                interrupt();
                since_.start();
            } else if (popup != firstWait_ || since_.hasExpired(holdMs)) {
                keysHeld = false;
            }
        });
        timer_.start(20);
    }

    void stop() { timer_.stop(); }
    // Null once the first waiting page is gone.
    const QPointer<QWidget>& firstWait() const { return firstWait_; }

private:
    QTimer timer_;
    QPointer<QWidget> firstWait_;
    QElapsedTimer since_;
};

// The main window with LightDM's lock hint for a user, over the fixture's PAM bridge and fixed
// services: only the daemon's side is replaced.
class LockedMainWindow : public MainWindow {
public:
    LockedMainWindow(QString user, std::shared_ptr<Managers::PamManager> pam) : user_(std::move(user)), pam_(std::move(pam)) {}

protected:
    bool connectToDaemon() override { return true; }
    bool lockHint() const override { return true; }
    QString selectUserHint() const override { return user_; }
    std::shared_ptr<Managers::PamManager> createPamBridge() override { return pam_; }
    std::unique_ptr<Managers::KeyBoardManager> createKeyboardManager() override
    {
        return std::make_unique<FixedKeyboard>();
    }
    std::unique_ptr<Managers::UserManager> createUsersManager() override { return std::make_unique<FixedUsers>(); }
    std::shared_ptr<Managers::PowerOffManager> createPowerOffManager() override
    {
        return std::make_shared<FixedPower>(true);
    }

private:
    QString user_;
    std::shared_ptr<Managers::PamManager> pam_;
};

class Screens : public testing::Test {
protected:
    explicit Screens(const TokenRig::ApplicationMaker& makeApplication = {}) : rig_(makeApplication)
    {
        application();
        GuiParams::instance();
        pressKeysOnModalDialogs();
        rig_.writeLocalUsers(nlohmann::json::array());
    }

    ~Screens() override
    {
        if (window_)
            (void)screen_.release();  // the window's own
        window_.reset();
        screen_.reset();
        QThreadPool::globalInstance()->waitForDone();
        // Finalises the modules, so that the token monitor's waiting threads return.
        Corvane::Application::release();
    }

    static nlohmann::json domainToken(int userAttempts = 3, int adminAttempts = 3)
    {
        nlohmann::json token = TokenRig::token("000003E8", "anna");
        const nlohmann::json users = nlohmann::json::array(
            {{{"login", "anna"}, {"domain", "corp.example"}, {"auth_type", "passwd"}, {"disconnect_action", "none"},
              {"object_id", "0a0b0c0d0e0f1011"}}});
        token["objects"][0]["value"] = users.dump();
        token["user_attempts_left"] = userAttempts;
        token["so_attempts_left"] = adminAttempts;
        return token;
    }

    // Over the fixture's log-in manager, power and users services unless the test gives its own.
    void showGreeter(Managers::PowerOffManager* power = nullptr, Managers::LoginManager* login = nullptr,
                     Managers::UserManager* users = nullptr)
    {
        monitor_.resetUser();
        auto screen = std::make_unique<GreeterWidget>(login ? login : &login_, &keyboard_, users ? users : &users_,
                                                      power ? power : &power_, &monitor_, &network_, nullptr);
        screen->initWidget();
        screen->resize(1280, 800);
        screen->show();
        screen_ = std::move(screen);
    }

    void showLockScreen(const QString& user)
    {
        monitor_.setUser(Username::fromQString(user));
        auto screen = std::make_unique<LockScreenWidget>(Username::fromQString(user), &login_, &keyboard_, &monitor_, nullptr);
        screen->initWidget();
        screen->resize(1280, 800);
        screen->show();
        screen_ = std::move(screen);
    }

    // Before a screen is shown the monitor is not running yet: the screen's first rebuild lists
    // the token; later the module's slot event does.
    void insertToken(const nlohmann::json& token)
    {
        rig_.insert(0, token);
        if (screen_) {
            ASSERT_TRUE(waitFor([&] { return monitor_.hasToken(kTokenId); })) << "the token monitor did not list it";
        }
    }

    // The token tiles (the class has no meta-object of its own, so Qt's lookup cannot tell them).
    QList<Primitives::TokenButton*> tokenTiles() const
    {
        QList<Primitives::TokenButton*> tiles;
        for (QAbstractButton* button : screen_->findChildren<QAbstractButton*>())
            if (auto* tile = dynamic_cast<Primitives::TokenButton*>(button))
                tiles.append(tile);
        return tiles;
    }

    // Clicks the tile of the token, as a user picks it.
    void selectToken()
    {
        ASSERT_TRUE(waitFor([&] { return !tokenTiles().isEmpty(); }));
        tokenTiles().first()->click();
        ASSERT_TRUE(waitFor([&] { return screen_->currentLoginHolder() != nullptr; }));
        // The greeter's token form lists the accounts; the user picks the first.
        if (auto* accounts = loginForm()->findChild<QComboBox*>())
            accounts->setCurrentIndex(0);
    }

    // The form that the log-in panel shows.
    Primitives::LoginHolder* loginForm() const
    {
        return TestSupport::require(screen_->currentLoginHolder(), "the log-in panel's form");
    }

    // The screen's own waiting page, not one of its dialogs'.
    Primitives::LoadingStatusWidget* screenWaitingPage() const
    {
        for (auto* page : screen_->findChildren<Primitives::LoadingStatusWidget*>()) {
            bool inADialog = false;
            for (QObject* up = page->parent(); up && up != screen_.get(); up = up->parent())
                inADialog = inADialog || qobject_cast<Primitives::ChangeAuthTokenWidget*>(up) ||
                            qobject_cast<Primitives::UnblockPinWidget*>(up);
            if (!inADialog)
                return page;
        }
        throw TestSupport::MissingWidget("not found: the screen's waiting page");
    }

    Primitives::DialogPinEdit* secretField() const
    {
        for (auto* field : loginForm()->findChildren<Primitives::DialogPinEdit*>())
            if (field->isVisibleTo(screen_.get()))
                return field;
        return nullptr;
    }

    QString secretError() const
    {
        for (auto* box : loginForm()->findChildren<Primitives::PasswordBox*>())
            for (auto* label : box->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly))
                if (label->isVisibleTo(screen_.get()) && !label->text().isEmpty())
                    return label->text();
        return {};
    }

    Primitives::DialogButton* dialogButton() const
    {
        for (QAbstractButton* button : screen_->findChildren<QAbstractButton*>())
            if (auto* found = dynamic_cast<Primitives::DialogButton*>(button))
                return found;
        throw TestSupport::MissingWidget("not found: the log-in panel's dialog button");
    }

    // Types the secret into the shown secret field key by key, as a user does: the test itself
    // then holds no copy of it.
    void typeSecret(const char* secret)
    {
        Primitives::DialogPinEdit* field = secretField();
        ASSERT_NE(field, nullptr);
        for (const char* character = secret; *character; ++character)
            QTest::keyClick(field, *character);
    }

    // On the lock screen's password page: the password typed and submitted, and PAM's password
    // prompt answered with it.
    void typePasswordForPam(const char* password)
    {
        typeSecret(password);
        const long started = count("startAuthentication");
        screen_->requestLogin();
        ASSERT_TRUE(waitFor([&] { return count("startAuthentication") > started; }));
        pam_->prompt("Password: ");
        ASSERT_TRUE(answered(password));
    }

    void logInWith(const QString& secret)
    {
        Primitives::DialogPinEdit* field = secretField();
        ASSERT_NE(field, nullptr);
        field->setText(secret);
        screen_->requestLogin();
    }

    // Logs in with the token's PIN; PAM then demands a new one. The change dialog, or null when
    // it did not come up.
    Primitives::ChangeAuthTokenWidget* openPamDemandedPinChange()
    {
        insertToken(domainToken());
        showGreeter();
        return openChangeDialog();
    }

    // The shown screen's token log-in, answered by PAM's demand for a new PIN.
    Primitives::ChangeAuthTokenWidget* openChangeDialog()
    {
        selectToken();
        logInWith(kUserPin);
        if (!waitFor([&] { return happened("startAuthentication"); }))
            return nullptr;
        pam_->prompt("PIN:");
        pam_->prompt("New PIN:");
        if (!waitFor([&] { return showsPage(BaseWidget::ChangePage); }))
            return nullptr;
        return screen_->findChild<Primitives::ChangeAuthTokenWidget*>();
    }

    // The greeter's unblock dialog for a token whose user PIN is blocked; null when it did not open.
    Primitives::UnblockPinWidget* openUnblockDialog(int adminAttempts = 3)
    {
        insertToken(domainToken(0, adminAttempts));
        showGreeter();
        selectToken();
        if (dialogButton()->type() != Primitives::DialogButton::Unblock)
            return nullptr;
        dialogButton()->click();
        if (!showsPage(BaseWidget::UnblockPage))
            return nullptr;
        return screen_->findChild<Primitives::UnblockPinWidget*>();
    }

    // The shown screen's password log-in, answered by PAM's demand for a new password; the new
    // password typed twice and handed over. The dialog, or null when it did not come up.
    Primitives::ChangeAuthTokenWidget* changePasswordAfterLogIn()
    {
        logInWithPassword("old-pw");
        pam_->error("Password expired");
        pam_->prompt("New password:");
        if (!waitFor([&] { return showsPage(BaseWidget::ChangePage); }))
            return nullptr;
        auto* dialog = TestSupport::requireChild<Primitives::ChangeAuthTokenWidget>(screen_.get());
        for (auto* field : dialog->findChildren<Primitives::DialogPinEdit*>())
            field->setText(QStringLiteral("new-pw-1"));
        dialog->requestPinChange();
        return dialog;
    }

    // The main window locked for the user; the fixture's helpers work on its screen.
    void showLockedWindow(const QString& user)
    {
        window_ = std::make_unique<LockedMainWindow>(user, pam_);
        ASSERT_TRUE(window_->start());
        window_->resize(1280, 800);
        window_->show();
        screen_.reset(window_->currentScreen());
    }

    // After "Change user": the helpers follow the greeter screen that took the lock screen's place.
    void followWindowScreen()
    {
        (void)screen_.release();
        screen_.reset(window_->currentScreen());
    }

    // On the password page: the first user offered (the greeter) or the locked user, the
    // password, and PAM's password prompt answered.
    void logInWithPassword(const QString& password)
    {
        if (auto* users = loginForm()->findChild<QComboBox*>())
            users->setCurrentIndex(0);
        const long started = count("startAuthentication");
        logInWith(password);
        ASSERT_TRUE(waitFor([&] { return count("startAuthentication") > started; }));
        pam_->prompt("Password:");
        ASSERT_TRUE(happened("respond:" + password.toStdString()));
    }

    void timeOut()
    {
        ASSERT_TRUE(showsPage(BaseWidget::WaitingPage));
        QMetaObject::invokeMethod(screenWaitingPage(), "timeout", Qt::QueuedConnection);
    }

    std::ptrdiff_t indexOf(const std::string& event, std::ptrdiff_t from = 0) const
    {
        const auto found = std::find(events_.begin() + from, events_.end(), event);
        return found == events_.end() ? -1 : found - events_.begin();
    }

    // Whether a label under the widget (the screen when none) that is shown holds the text, its
    // line breaks read as spaces.
    bool shows(const QString& text, const QWidget* under = nullptr) const
    {
        for (const QLabel* label : (under ? under : screen_.get())->findChildren<QLabel*>())
            if ((under || label->isVisibleTo(screen_.get())) && label->text().replace('\n', ' ').contains(text))
                return true;
        return false;
    }

    QStringList offeredUsers() const
    {
        QStringList users;
        if (auto* list = loginForm()->findChild<QComboBox*>())
            for (int i = 0; i < list->count(); ++i)
                users.append(list->itemText(i));
        return users;
    }

    bool happened(const std::string& event) const
    {
        return std::find(events_.begin(), events_.end(), event) != events_.end();
    }

    long count(const std::string& event) const { return std::count(events_.begin(), events_.end(), event); }

    // Whether PAM was given the answer; for a secret, as no probe built for it leaves a copy.
    bool answered(std::string_view answer) const
    {
        constexpr std::string_view kRespond = "respond:";
        return std::any_of(events_.begin(), events_.end(), [&](const std::string& event) {
            return event.size() == kRespond.size() + answer.size() && event.starts_with(kRespond) &&
                   std::string_view(event).substr(kRespond.size()) == answer;
        });
    }

    // Drops the record, wiped first, so that a search of memory does not find the secrets in it.
    void forgetEvents()
    {
        for (std::string& event : events_)
            secureWipe(event.data(), event.capacity());
        events_.clear();
    }

    bool showsPage(int key) const { return screen_->currentMainPage() == key; }

    // The screens' system bus: the network monitor and LightDM's library ask it, never the host's.
    // NetworkManager is not on it; a case adds the services it needs (logind for the power list).
    TestSupport::TempDir busDirectory_;
    LightDmRig::SystemBus bus_{busDirectory_.path()};
    ScopedEnvironment systemBus_{"DBUS_SYSTEM_BUS_ADDRESS", bus_.address()};
    TokenRig rig_;
    std::vector<std::string> events_;
    std::shared_ptr<FakePamManager> pam_ = std::make_shared<FakePamManager>(events_);
    Managers::LoginManager login_{pam_};
    FixedKeyboard keyboard_;
    FixedUsers users_;
    FixedPower power_{true};
    Utils::TokenMonitor monitor_{nullptr};
    Utils::Network::Monitor network_{nullptr};
    std::unique_ptr<BaseWidget> screen_;
    std::unique_ptr<LockedMainWindow> window_;
};

TEST_F(Screens, TokenLogInChecksThePinThenAnswersPam)
{
    insertToken(domainToken());
    showGreeter();
    selectToken();
    logInWith(kUserPin);
    // The field lets the PIN go as soon as it is taken, not once the attempt ends.
    EXPECT_TRUE(loginForm()->secret().isEmpty());
    ASSERT_TRUE(waitFor([&] { return happened("startAuthentication"); }));
    EXPECT_TRUE(happened(std::string("respond:") + kAccount));
    pam_->prompt("token-id:");
    pam_->prompt("PIN:");
    EXPECT_TRUE(happened(std::string("respond:") + kTokenId));
    EXPECT_TRUE(happened(std::string("respond:") + kUserPin));
    pam_->succeed();
    EXPECT_EQ(count("startSession"), 1);
    EXPECT_TRUE(secretField() == nullptr || secretField()->text().isEmpty());
}

TEST_F(Screens, PamDemandedPinChangeGoesThroughTheDialog)
{
    auto* dialog = openPamDemandedPinChange();
    ASSERT_NE(dialog, nullptr);
    emit dialog->pinChangeRequested(QStringLiteral("24682468"));
    EXPECT_TRUE(happened("respond:24682468"));
    pam_->prompt("Retype new PIN:");
    EXPECT_EQ(count("respond:24682468"), 2);
    pam_->succeed();
    ASSERT_TRUE(waitFor([&] { return happened("startSession"); }));
    EXPECT_EQ(count("startSession"), 1);
}

// The change dialog asks for a new PIN when the token itself demands one, and for a new password
// otherwise, whatever PAM's prompt says; leaving it by "Back" ends the conversation and brings
// the log-in panel back.
TEST_F(Screens, ChangeDialogAsksForWhatTheTokenDemands)
{
    for (const bool demanded : {true, false}) {
        SCOPED_TRACE(demanded ? "the token demands a new PIN" : "the token demands nothing");
        nlohmann::json token = domainToken();
        if (demanded)
            token["flags"] = 0x00080000UL;  // PKCS#11's CKF_USER_PIN_TO_BE_CHANGED
        insertToken(token);
        showGreeter();
        Primitives::ChangeAuthTokenWidget* dialog = openChangeDialog();
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(shows("Changing the default PIN-code", dialog), demanded);
        EXPECT_EQ(shows("Change password", dialog), !demanded);
        QPointer<Primitives::ChangeAuthTokenWidget> open = dialog;
        Primitives::NavigationButton* back = nullptr;
        for (auto* button : dialog->findChildren<Primitives::NavigationButton*>())
            if (button->isVisibleTo(dialog) && button->caption() == "Back")
                back = button;
        ASSERT_NE(back, nullptr) << "the dialog offers no \"Back\"";
        back->click();
        ASSERT_TRUE(waitFor([&] { return open.isNull(); }));
        EXPECT_TRUE(happened("cancelAuthtokChange"));
        EXPECT_TRUE(showsPage(BaseWidget::LoginPanelPage));
        EXPECT_FALSE(happened("startSession"));
        screen_.reset();
        rig_.remove(0);
        ASSERT_TRUE(waitFor([&] { return !monitor_.hasToken(kTokenId); }));
        login_.cancel();
        events_.clear();
    }
}

// The change dialog's time-out page waits for a key; PAM gives up meanwhile, and the screen
// closes the dialog while that wait still runs: the dialog must not be used once it is over.
TEST_F(Screens, PamFailingWhileTheChangeTimeOutWaitsClosesTheDialogOnce)
{
    QPointer<Primitives::ChangeAuthTokenWidget> dialog = openPamDemandedPinChange();
    ASSERT_NE(dialog, nullptr);
    int finishedCount = 0;
    QObject::connect(dialog, &Primitives::ChangeAuthTokenWidget::finished, [&] { ++finishedCount; });

    // The failed conversation brings up its own time-out text: both pages get keys then.
    FirstKeyWaitInterrupter pam([this] {
        // Delivered from the event loop, as LightDM's outcome is, not from inside this check.
        QTimer::singleShot(0, qApp, [this] { pam_->fail(); });
    });
    // The new PIN goes to PAM, whose answer does not come within the dialog's time.
    for (auto* field : dialog->findChildren<Primitives::DialogPinEdit*>())
        field->setText(QStringLiteral("24682468"));
    dialog->requestPinChange();
    ASSERT_TRUE(happened("respond:24682468"));
    QMetaObject::invokeMethod(TestSupport::requireChild<Primitives::LoadingStatusWidget>(dialog.data()), "timeout",
                              Qt::QueuedConnection);
    ASSERT_TRUE(waitFor([&] { return dialog.isNull() && showsPage(BaseWidget::LoginPanelPage); }));
    pam.stop();
    QTest::qWait(200);
    EXPECT_TRUE(pam.firstWait().isNull());
    EXPECT_EQ(finishedCount, 1);
    EXPECT_TRUE(happened("cancelAuthtokChange"));
    EXPECT_FALSE(happened("startSession"));
}

TEST_F(Screens, WrongPinCountsDownWithoutPam)
{
    insertToken(domainToken());
    showGreeter();
    selectToken();
    logInWith("00000000");
    ASSERT_TRUE(waitFor([&] { return !secretError().isEmpty(); }));
    EXPECT_EQ(secretError(), "Wrong PIN-code. Attempts left: 2");
    EXPECT_TRUE(showsPage(BaseWidget::LoginPanelPage));
    EXPECT_FALSE(happened("startAuthentication"));
    EXPECT_EQ(rig_.state(0).value("user_attempts_left", -1), 2);
}

// Once a typed PIN that the token refused has been reported, no copy of it stays in the process's
// writable memory in any form: not the field's text (UTF-16), nor its undo records (spread out),
// nor the UTF-8 copies handed to the token, though the form with the field stays up.
TEST_F(Screens, RefusedPinLeavesNoCopyBehind)
{
    if (const char* why = TestSupport::whyMemoryCannotBeSearched())
        GTEST_SKIP() << why;
    const ReleasedBlocksKept kept;
    static const char kRefusedPin[] = "58204173962846193750";
    insertToken(domainToken());
    showGreeter();
    selectToken();
    typeSecret(kRefusedPin);
    screen_->requestLogin();
    ASSERT_TRUE(waitFor([&] { return !secretError().isEmpty(); }));
    QThreadPool::globalInstance()->waitForDone();
    QTest::qWait(100);
    const TestSupport::SecretCopies copies = TestSupport::copiesInWritableMemory(kRefusedPin);
    EXPECT_EQ(copies.utf8 + copies.utf16 + copies.spread, 0) << copies;
}

// A typed password that PAM refused lives on only as the screen's captured UTF-8 copies (the
// attempt's and the rejected secret, for a password change PAM may demand next): no UTF-16 copy
// of the field or of the conversation, and no undo records of it.
TEST_F(Screens, RefusedPasswordLeavesOnlyItsCapturedCopies)
{
    if (const char* why = TestSupport::whyMemoryCannotBeSearched())
        GTEST_SKIP() << why;
    const ReleasedBlocksKept kept;
    static const char kRefusedPassword[] = "Tq4-vXw83rNb-Lm6zPk2Hd9s";
    showLockScreen("bob");
    ASSERT_TRUE(waitFor([&] { return screen_->currentLoginHolder() && secretField() != nullptr; }));
    typePasswordForPam(kRefusedPassword);
    ASSERT_FALSE(HasFatalFailure());
    pam_->error("Authentication failure");
    pam_->fail();
    ASSERT_TRUE(waitFor([&] { return showsPage(BaseWidget::LoginPanelPage); }));
    QThreadPool::globalInstance()->waitForDone();
    QTest::qWait(100);
    forgetEvents();  // the fake bridge's own record of what it was given
    const TestSupport::SecretCopies copies = TestSupport::copiesInWritableMemory(kRefusedPassword);
    EXPECT_EQ(copies.utf16 + copies.spread, 0) << copies;
    EXPECT_LE(copies.utf8, 2) << copies;
}

// The screen keeps a refused password for a change PAM may demand next, and lets it go at the
// next attempt: no piece of it outlives that attempt's start, nor its refusal, though the next
// password, shorter, is kept in the same place.
TEST_F(Screens, NextAttemptLeavesNoPieceOfTheRefusedPassword)
{
    if (const char* why = TestSupport::whyMemoryCannotBeSearched())
        GTEST_SKIP() << why;
    const ReleasedBlocksKept kept;
    static const char kRefusedPassword[] = "Tq4-vXw83rNb-Lm6zPk2Hd9s";
    // Its last 12 characters: what a shorter text written over it would leave.
    const std::string_view piece = std::string_view(kRefusedPassword).substr(12);
    const auto piecesLeft = [&] {
        QThreadPool::globalInstance()->waitForDone();
        QTest::qWait(100);
        const TestSupport::SecretCopies copies = TestSupport::copiesInWritableMemory(piece);
        return copies.utf8 + copies.utf16 + copies.spread;
    };
    showLockScreen("bob");
    ASSERT_TRUE(waitFor([&] { return screen_->currentLoginHolder() && secretField() != nullptr; }));
    for (const char* password : {kRefusedPassword, "Wc7-pQ2m"}) {
        typePasswordForPam(password);
        ASSERT_FALSE(HasFatalFailure());
        forgetEvents();
        if (password != kRefusedPassword) {
            EXPECT_EQ(piecesLeft(), 0) << "once the next attempt started";
        }
        pam_->error("Authentication failure");
        pam_->fail();
        ASSERT_TRUE(waitFor([&] { return showsPage(BaseWidget::LoginPanelPage); }));
    }
    EXPECT_EQ(piecesLeft(), 0) << "once the next attempt was refused";
}

// The current password that PAM's demand for a change is answered with lives as long as the
// change: once the user left the dialog ("Back"), or the change succeeded and the session
// started, no copy of it is left in any form.
TEST_F(Screens, TheCurrentPasswordOfADemandedChangeOutlivesNoChange)
{
    if (const char* why = TestSupport::whyMemoryCannotBeSearched())
        GTEST_SKIP() << why;
    const ReleasedBlocksKept kept;
    static const char kCurrentPassword[] = "Hv7-Qe2sXk9-Wd4mTc6Lp3";
    for (const bool changed : {false, true}) {
        SCOPED_TRACE(changed ? "changed, session started" : "left by Back");
        showLockScreen("bob");
        ASSERT_TRUE(waitFor([&] { return screen_->currentLoginHolder() && secretField() != nullptr; }));
        typePasswordForPam(kCurrentPassword);
        ASSERT_FALSE(HasFatalFailure());
        pam_->error("Password expired");
        pam_->prompt("Current password:");
        ASSERT_TRUE(waitFor([&] { return showsPage(BaseWidget::ChangePage); }));
        QPointer<Primitives::ChangeAuthTokenWidget> dialog = screen_->findChild<Primitives::ChangeAuthTokenWidget*>();
        ASSERT_NE(dialog, nullptr);
        if (changed) {
            for (auto* field : dialog->findChildren<Primitives::DialogPinEdit*>())
                QTest::keyClicks(field, "Nz5-new-pass");
            dialog->requestPinChange();
            ASSERT_TRUE(answered(kCurrentPassword));
            pam_->prompt("New password:");
            pam_->prompt("Retype new password:");
            pam_->succeed();
            ASSERT_TRUE(waitFor([&] { return happened("startSession"); }));
        } else {
            for (auto* back : dialog->findChildren<Primitives::NavigationButton*>())
                if (back->isVisibleTo(dialog))
                    back->click();
            ASSERT_TRUE(waitFor([&] { return dialog.isNull(); }));
        }
        QThreadPool::globalInstance()->waitForDone();
        QTest::qWait(100);
        forgetEvents();
        const TestSupport::SecretCopies copies = TestSupport::copiesInWritableMemory(kCurrentPassword);
        EXPECT_EQ(copies.utf8 + copies.utf16 + copies.spread, 0) << copies;
        screen_.reset();
        login_.cancel();
    }
}

TEST_F(Screens, LastWrongPinBlocksAndOffersUnblock)
{
    insertToken(domainToken(1));
    showGreeter();
    selectToken();
    logInWith("00000000");
    ASSERT_TRUE(waitFor([&] { return dialogButton()->type() == Primitives::DialogButton::Unblock; }));
    EXPECT_TRUE(dialogButton()->isVisibleTo(screen_.get()));
    EXPECT_TRUE(showsPage(BaseWidget::LoginPanelPage));
    EXPECT_FALSE(happened("startAuthentication"));
    EXPECT_TRUE(monitor_.tokens().first().userPinBlocked);

    // The password page's button is "Continue" again.
    screen_->showLogin();
    EXPECT_EQ(dialogButton()->type(), Primitives::DialogButton::Continue);
    EXPECT_TRUE(dialogButton()->isVisibleTo(screen_.get()));
}

TEST_F(Screens, UnblockWithTheAdministratorPinGivesTheTokenBack)
{
    auto* dialog = openUnblockDialog();
    ASSERT_NE(dialog, nullptr);
    screen_->unblockPinRequested(kAdminPin, "24682468");
    ASSERT_TRUE(waitFor([&] { return dialog->currentKey() == quint64(Primitives::UnblockPinWidget::SuccessPage); }));
    EXPECT_FALSE(monitor_.tokens().first().userPinBlocked);
    EXPECT_EQ(rig_.state(0).value("user_attempts_left", -1), 3);

    // "OK": back on the token's page, the keyboard user types the new PIN into its field.
    QApplication::setActiveWindow(screen_.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(screen_.get()));
    auto* success = dynamic_cast<Primitives::SuccessStatusWidget*>(dialog->page(Primitives::UnblockPinWidget::SuccessPage));
    ASSERT_NE(success, nullptr);
    success->navigationButton()->click();
    ASSERT_TRUE(waitFor([&] { return showsPage(BaseWidget::LoginPanelPage) && secretField() != nullptr; }));
    EXPECT_EQ(QApplication::focusWidget(), secretField());
}

// The last wrong administrator PIN blocks it: back on the token's page nothing is offered any more,
// as neither PIN can be used.
TEST_F(Screens, LastWrongAdministratorPinTakesUnblockOffTheTokensPage)
{
    ASSERT_NE(openUnblockDialog(1), nullptr);
    screen_->unblockPinRequested(QStringLiteral("11111111"), QStringLiteral("24682468"));
    ASSERT_TRUE(waitFor([&] {
        return screen_->findChild<Primitives::UnblockPinWidget*>() == nullptr && showsPage(BaseWidget::LoginPanelPage) &&
               QThread::currentThread()->loopLevel() == 0;
    })) << "the dialog did not end on the token's page";
    EXPECT_TRUE(monitor_.tokens().first().adminPinBlocked);
    EXPECT_FALSE(dialogButton()->isVisibleTo(screen_.get())) << "back on the token's page";
}

// The field of the dialog that prompts for the text.
const Primitives::DialogPinEdit* fieldPrompting(const QWidget* dialog, const QString& prompt)
{
    for (const auto* field : dialog->findChildren<Primitives::DialogPinEdit*>())
        if (field->prompt() == prompt)
            return field;
    throw TestSupport::MissingWidget("not found: the field \"" + prompt.toStdString() + "\"");
}

// The label of the dialog that shows the text (its line breaks read as spaces), or null.
const QLabel* labelShowing(const QWidget* dialog, const QString& text)
{
    for (const QLabel* label : dialog->findChildren<QLabel*>())
        if (label->isVisibleTo(dialog) && label->text().replace('\n', ' ') == text)
            return label;
    return nullptr;
}

QRect areaIn(const QWidget* widget, const QWidget* ancestor)
{
    return QRect(widget->mapTo(ancestor, QPoint(0, 0)), widget->size());
}

// A refused unblock says why under the field that was wrong: the administrator PIN with the
// attempts it has left, or the new PIN with the token's policy. "Try again" shows it there.
TEST_F(Screens, UnblockRefusalShowsItsReasonUnderItsField)
{
    struct Case {
        const char* adminPin;
        const char* newPin;
        const char* field;  // the prompt of the field that was wrong
        const char* shown;
    };
    for (const Case& c : {Case{"11111111", "24682468", "Administrator PIN-code",
                               "Incorrect Administrator PIN-code. Attempts left: 2"},
                          Case{kAdminPin, "24680", "New user PIN-code",
                               "New PIN-code does not match PIN-code policy: PIN-code must contain at least 6 characters"}}) {
        SCOPED_TRACE(c.shown);
        Primitives::UnblockPinWidget* dialog = openUnblockDialog();
        ASSERT_NE(dialog, nullptr);
        screen_->unblockPinRequested(c.adminPin, c.newPin);
        ASSERT_TRUE(waitFor([&] { return dialog->currentKey() == quint64(Primitives::UnblockPinWidget::FailurePage); }));
        auto* failure = dynamic_cast<Primitives::FailStatusWidget*>(
            dialog->page(Primitives::UnblockPinWidget::FailurePage));
        ASSERT_NE(failure, nullptr);
        failure->navigationButton()->click();
        ASSERT_EQ(dialog->currentKey(), quint64(Primitives::UnblockPinWidget::InputPage));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        const QLabel* reason = labelShowing(dialog, c.shown);
        ASSERT_NE(reason, nullptr) << "the reason does not show";
        const Primitives::DialogPinEdit* field = fieldPrompting(dialog, c.field);
        const QRect fieldArea = areaIn(field, dialog), reasonArea = areaIn(reason, dialog);
        EXPECT_EQ(reason->parentWidget(), field->parentWidget()) << "the reason shows by another field";
        EXPECT_GT(reasonArea.top(), fieldArea.bottom()) << "the reason is not under its field";
        EXPECT_LT(reasonArea.top() - fieldArea.bottom(), fieldArea.height())
            << "the reason is far below its field";
        EXPECT_GE(reasonArea.left(), fieldArea.left());
        EXPECT_LE(reasonArea.right(), fieldArea.right());
        screen_.reset();
        rig_.remove(0);
        ASSERT_TRUE(waitFor([&] { return !monitor_.hasToken(kTokenId); }));
    }
}

// Counts the press-any-key pages that come up.
class KeyWaitCounter : public QObject {
public:
    KeyWaitCounter() { qApp->installEventFilter(this); }
    ~KeyWaitCounter() override { qApp->removeEventFilter(this); }
    int shown() const { return shown_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show && dynamic_cast<PressAnyKeyDialog*>(watched))
            ++shown_;
        return false;
    }

private:
    int shown_ = 0;
};

// The last wrong administrator PIN blocks it; the user pulls the token during the pause before
// that is shown. The device page comes up for the pulled token, and its key, pressed after the
// pause's second, closes the dialog; the pause then ends before Qt has deleted it: nothing more is
// shown on it, and no invisible page over the log-in panel swallows the next key.
TEST_F(Screens, TokenPulledDuringThePauseAfterTheLastAdministratorPinShowsTheDevicePageOnce)
{
    ASSERT_NE(openUnblockDialog(1), nullptr);
    const KeyWaitCounter keyWaits;
    bool pulled = false;
    QTimer duringThePause;
    QObject::connect(&duringThePause, &QTimer::timeout, [&] {
        if (pulled || QThread::currentThread()->loopLevel() == 0 || QApplication::activePopupWidget())
            return;
        pulled = true;
        keysHeld = true;
        QTimer::singleShot(1500, [] { keysHeld = false; });
        rig_.remove(0);
    });
    duringThePause.start(10);
    screen_->unblockPinRequested(QStringLiteral("11111111"), QStringLiteral("24682468"));
    ASSERT_TRUE(waitFor([&] { return pulled; })) << "the screen never paused";
    ASSERT_TRUE(waitFor([&] { return showsPage(BaseWidget::LoginPanelPage) && QThread::currentThread()->loopLevel() == 0; }));
    duringThePause.stop();
    QTest::qWait(500);
    EXPECT_EQ(keyWaits.shown(), 1);
    EXPECT_FALSE(monitor_.hasToken(kTokenId));
}

TEST_F(Screens, PulledTokenDuringUnblockEndsOnTheDeviceFailurePage)
{
    insertToken(domainToken(0));
    showGreeter();
    selectToken();
    dialogButton()->click();
    ASSERT_TRUE(showsPage(BaseWidget::UnblockPage));
    rig_.remove(0);
    ASSERT_TRUE(waitFor([&] { return !monitor_.hasToken(kTokenId); }));
    ASSERT_TRUE(waitFor([&] { return showsPage(BaseWidget::LoginPanelPage); }));
    EXPECT_EQ(screen_->findChild<Primitives::UnblockPinWidget*>(), nullptr);
}

// The attempt that blocks the administrator PIN ends on the device page, which waits for a key;
// the user pulls the token meanwhile. The screen closes the dialog while that wait still runs:
// the dialog must not be used once the wait is over.
TEST_F(Screens, TokenPulledWhileTheDevicePageWaitsClosesTheDialogOnce)
{
    QPointer<Primitives::UnblockPinWidget> dialog = openUnblockDialog(1);
    ASSERT_NE(dialog, nullptr);
    int finishedCount = 0;
    QObject::connect(dialog, &Primitives::UnblockPinWidget::finished, [&] { ++finishedCount; });

    // The pulled token brings up the device page again: both pages get keys then.
    FirstKeyWaitInterrupter user([this] { rig_.remove(0); });
    screen_->unblockPinRequested(QStringLiteral("11111111"), QStringLiteral("24682468"));
    ASSERT_TRUE(waitFor([&] { return dialog.isNull() && showsPage(BaseWidget::LoginPanelPage); }));
    user.stop();
    QTest::qWait(200);
    EXPECT_TRUE(user.firstWait().isNull());
    EXPECT_EQ(finishedCount, 1);
    EXPECT_FALSE(monitor_.hasToken(kTokenId));
}

TEST_F(Screens, TokenListUpdateDuringTheCheckKeepsWhatPamGets)
{
    insertToken(domainToken());
    showGreeter();
    selectToken();
    logInWith(kUserPin);
    nlohmann::json second = TokenRig::token("000007D0", "carl");
    rig_.insert(1, second);
    ASSERT_TRUE(waitFor([&] { return happened("startAuthentication"); }));
    ASSERT_TRUE(waitFor([&] { return monitor_.hasToken("2000"); }));
    pam_->prompt("PIN:");
    EXPECT_TRUE(happened(std::string("respond:") + kUserPin));
}

// The user types on the password page (and is told to enter a password), then logs in with the
// token instead; PAM takes the PIN and says nothing more, and the token is pulled while the screen
// waits. The time-out's page comes up, and its key brings the panel back on the password page,
// without the text typed there before or its error.
TEST_F(Screens, FailPagesKeyBringsThePasswordPageBackEmpty)
{
    insertToken(domainToken());
    showGreeter();
    screen_->showLogin();
    TestSupport::requireChild<QComboBox>(loginForm())->setCurrentIndex(0);
    screen_->requestLogin();
    ASSERT_EQ(secretError(), "Enter password");
    typeSecret("half-typed");
    selectToken();
    logInWith(kUserPin);
    ASSERT_TRUE(waitFor([&] { return happened("startAuthentication"); }));
    pam_->prompt("PIN:");
    ASSERT_TRUE(answered(kUserPin));
    rig_.remove(0);
    ASSERT_TRUE(waitFor([&] { return !monitor_.hasToken(kTokenId); }));
    timeOut();
    ASSERT_TRUE(waitFor([&] {
        return showsPage(BaseWidget::LoginPanelPage) && QThread::currentThread()->loopLevel() == 0;
    })) << "the fail page's key did not bring the panel back";
    ASSERT_NE(secretField(), nullptr);
    EXPECT_TRUE(secretField()->text().isEmpty());
    EXPECT_TRUE(secretError().isEmpty()) << secretError().toStdString();
}

TEST_F(Screens, ResultAfterTheTimeOutStartsNoPam)
{
    insertToken(domainToken());
    showGreeter();
    selectToken();
    logInWith(kUserPin);
    // The time-out fires before the PIN check's result is handed to the screen.
    ASSERT_TRUE(showsPage(BaseWidget::WaitingPage));
    QMetaObject::invokeMethod(screenWaitingPage(), "timeout");
    ASSERT_TRUE(waitFor([&] { return showsPage(BaseWidget::LoginPanelPage); }));
    QThreadPool::globalInstance()->waitForDone();
    QTest::qWait(200);
    EXPECT_FALSE(happened("startAuthentication"));
}

// The power list asks logind each time it opens: an action logind answers "no" or "challenge"
// for is shown unavailable, and a click on it reaches nobody.
TEST_F(Screens, PowerListOffersOnlyWhatLogindAllows)
{
    if (std::system("/usr/bin/python3 -c 'import dbusmock' 2>/dev/null") != 0)
        GTEST_SKIP() << "python3-dbusmock is not installed";
    // LightDM's library keeps the first system bus it meets: the fixture's, as no earlier case of
    // this program asks one.
    Managers::PowerOffManagerGreeter power;
    struct Case {
        const char* canPowerOff;
        const char* canReboot;
        bool shutdown, reboot;
    };
    const Case cases[] = {{"yes", "yes", true, true}, {"no", "yes", false, true}, {"yes", "challenge", true, false},
                          {"challenge", "no", false, false}};
    int run = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("CanPowerOff ") + c.canPowerOff + ", CanReboot " + c.canReboot);
        const std::filesystem::path log = busDirectory_ / ("logind-" + std::to_string(++run) + ".calls");
        // Each line of the call log is "TIME METHOD ARGUMENTS...".
        const auto calls = [&](const std::string& method) {
            long count = 0;
            std::ifstream in(log);
            for (std::string time, name, rest; in >> time >> name && std::getline(in, rest);)
                count += name == method;
            return count;
        };
        bus_.startFakeLogind(log, std::string("{\"CanPowerOff\": \"") + c.canPowerOff + "\", \"CanReboot\": \"" +
                                      c.canReboot + "\"}");
        // LightDM's library learns of the new logind through the event loop; its questions reach
        // the new one from then on.
        ASSERT_TRUE(waitFor([&] {
            (void)power.canReboot();
            return calls("CanReboot") > 0;
        })) << "LightDM's library never asked the new logind";
        showGreeter(&power);
        auto* bar = screen_->findChild<Primitives::ActionBarGreeter*>();
        ASSERT_NE(bar, nullptr);
        const QList<Primitives::PopupButton*> popups = bar->findChildren<Primitives::PopupButton*>();
        ASSERT_FALSE(popups.isEmpty());
        // The bar's last popup is the power list.
        TestSupport::requireChild<QAbstractButton>(popups.last())->click();
        Primitives::ShutdownList* list = bar->shutdownList();
        ASSERT_TRUE(list->isVisible());
        EXPECT_EQ(list->shutdownItem()->isEnabled(), c.shutdown);
        EXPECT_EQ(list->rebootItem()->isEnabled(), c.reboot);
        list->shutdownItem()->click();
        list->rebootItem()->click();
        if (c.shutdown) {
            EXPECT_TRUE(waitFor([&] { return calls("PowerOff") > 0; }, std::chrono::seconds(5)));
        }
        if (c.reboot) {
            EXPECT_TRUE(waitFor([&] { return calls("Reboot") > 0; }, std::chrono::seconds(5)));
        }
        // logind takes the calls of the library's one connection in order: once a question asked
        // after the clicks is logged, so is every action they sent.
        const long questions = calls("CanReboot");
        (void)power.canReboot();
        ASSERT_TRUE(waitFor([&] { return calls("CanReboot") > questions; }, std::chrono::seconds(5)));
        EXPECT_EQ(calls("PowerOff"), c.shutdown ? 1 : 0);
        EXPECT_EQ(calls("Reboot"), c.reboot ? 1 : 0);
        list->hide();
        screen_.reset();
        // The popup, a window of its own, goes with its button now, not at the program's exit.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

TEST_F(Screens, UnreadableLocalUsersStillOfferThePasswordPage)
{
    rig_.writeLocalUsersText("{ not json");
    showGreeter();
    ASSERT_NE(screen_->currentLoginHolder(), nullptr);
    EXPECT_TRUE(tokenTiles().isEmpty());
    EXPECT_TRUE(dialogButton()->isVisibleTo(screen_.get()));
}

// A token layer that cannot start (its one module cannot be loaded) leaves log-in by password,
// with the tile that says the modules are missing.
TEST_F(Screens, TokenLayerThatCannotStartStillOffersThePasswordPage)
{
    const std::filesystem::path module = rig_.dir() / "lib" / "p11_test_token_kestova.so";
    std::filesystem::remove(module);
    std::filesystem::create_symlink(P11_TEST_TOKEN_NO_LIST, module);
    showGreeter();
    ASSERT_NE(screen_->currentLoginHolder(), nullptr);
    EXPECT_TRUE(tokenTiles().isEmpty());
    EXPECT_TRUE(dialogButton()->isVisibleTo(screen_.get()));
    EXPECT_FALSE(screen_->findChildren<Primitives::Pkcs11NotFound*>().isEmpty());
}

// The greeter keeps the chosen session in a file that is a loop of links: the save fails at once
// and is noted, the loop stays as it was, and the greeter screen is up with its log-in page and
// the chosen session. The bridge is LightDM's own, on a greeter object that no daemon answers.
TEST_F(Screens, LastSessionFileThatLoopsStillShowsTheGreeter)
{
    namespace fs = std::filesystem;
    TestSupport::TempDir dir;
    const fs::path lastSession = dir / "last_user_session";
    fs::create_symlink("loop", lastSession);
    fs::create_symlink("last_user_session", dir / "loop");
    const auto log = CapturingLogger::install();
    LightDMGreeter* greeter = lightdm_greeter_new();
    const kestova::pkcs11::ScopeGuard releaseGreeter([greeter] { g_object_unref(greeter); });
    Managers::LoginManager login(std::make_shared<Managers::PamManagerGreeter>(greeter, lastSession));
    // The screen goes before the log-in manager and the bridge it uses.
    const kestova::pkcs11::ScopeGuard closeScreen([this] { screen_.reset(); });

    showGreeter(nullptr, &login);
    EXPECT_TRUE(screen_->isVisible());
    EXPECT_TRUE(showsPage(BaseWidget::LoginPanelPage));
    ASSERT_NE(screen_->currentLoginHolder(), nullptr);
    EXPECT_TRUE(offeredUsers().contains("bob"));
    EXPECT_NE(secretField(), nullptr);
    auto* bar = screen_->findChild<Primitives::ActionBarGreeter*>();
    ASSERT_NE(bar, nullptr);
    const Primitives::WindowManagerList* sessions = bar->windowManagerList();
    ASSERT_NE(sessions, nullptr);
    ASSERT_NE(sessions->selectedItem(), nullptr);
    EXPECT_EQ(sessions->selectedItem()->text(), "demo");

    EXPECT_THAT(log->info, testing::Contains("Can't save last user session"))
        << "the save was not tried, or its failure was not noted";
    EXPECT_THAT(log->error, testing::IsEmpty());
    EXPECT_EQ(fs::read_symlink(lastSession), "loop");
    EXPECT_EQ(fs::read_symlink(dir / "loop"), "last_user_session");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator{}), 2);
}

// After "Change user" only the greeter screen answers the log-in: one session start.
TEST_F(Screens, ChangeUserFromTheLockScreenStartsOneSession)
{
    insertToken(domainToken());
    auto window = std::make_unique<LockedMainWindow>(QString::fromUtf8(kAccount), pam_);
    ASSERT_TRUE(window->start());
    window->resize(1280, 800);
    window->show();
    auto* lockScreen = dynamic_cast<LockScreenWidget*>(window->currentScreen());
    ASSERT_NE(lockScreen, nullptr);
    QPointer<LockScreenWidget> watched = lockScreen;
    emit lockScreen->switchToGreeterRequested();
    ASSERT_TRUE(waitFor([&] { return watched.isNull(); })) << "the lock screen stayed";
    ASSERT_NE(dynamic_cast<GreeterWidget*>(window->currentScreen()), nullptr);

    // The fixture's helpers work on the shown screen, which the window owns.
    struct Borrowed {
        std::unique_ptr<BaseWidget>& slot;
        ~Borrowed() { (void)slot.release(); }
    } borrowed{screen_};
    screen_.reset(window->currentScreen());
    selectToken();
    logInWith(kUserPin);
    ASSERT_TRUE(waitFor([&] { return happened("startAuthentication"); }));
    pam_->prompt("token-id:");
    pam_->prompt("PIN:");
    pam_->succeed();
    QCoreApplication::processEvents();
    EXPECT_EQ(count("startSession"), 1);
}

// The lock screen lists only the locked user's token; the greeter that "Change user" brings lists
// another user's token beside it again.
TEST_F(Screens, ChangeUserListsEveryUsersTokensAgain)
{
    insertToken(domainToken());
    nlohmann::json carlsToken = TokenRig::token("000007D0", "carl");
    carlsToken["objects"][0]["value"] =
        nlohmann::json::array({{{"login", "carl"}, {"domain", "corp.example"}, {"auth_type", "passwd"},
                                {"disconnect_action", "none"}, {"object_id", "0a0b0c0d0e0f1011"}}})
            .dump();
    rig_.insert(1, carlsToken);
    showLockedWindow(QString::fromUtf8(kAccount));
    ASSERT_TRUE(waitFor([&] { return tokenTiles().size() == 1; }))
        << "the lock screen lists " << tokenTiles().size();
    QPointer<BaseWidget> lockScreen = screen_.get();
    TestSupport::requireChild<Primitives::NavigationButton>(screen_.get())->click();
    ASSERT_TRUE(waitFor([&] { return lockScreen.isNull(); })) << "the lock screen stayed";
    followWindowScreen();
    ASSERT_NE(dynamic_cast<GreeterWidget*>(screen_.get()), nullptr);
    EXPECT_TRUE(waitFor([&] { return tokenTiles().size() == 2; }))
        << "the greeter lists " << tokenTiles().size() << " of the 2 tokens";
}

// Where the keyboard must be: when a screen opens, once a token is chosen, after a refused
// attempt, and as a dialog opens and closes.
enum class FocusStep {
    GreeterOpens,
    LockScreenOpens,
    LockScreenTokenChosen,
    WrongPin,
    PasswordRefused,
    UnblockDialogOpens,
    UnblockDialogClosed,
    ChangeDialogOpens,
    ChangeDialogClosed,
    ChangeUser,
};

class KeyboardFocus : public Screens, public testing::WithParamInterface<FocusStep> {
protected:
    // The screen as the main window shows it: active, so that it has the keyboard.
    void activate()
    {
        screen_->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(screen_.get()));
    }

    // Brings the screen to the step; the widget that must then take the keys.
    QWidget* reach(FocusStep step)
    {
        switch (step) {
        case FocusStep::GreeterOpens:
            showGreeter();
            activate();
            return loginForm()->findChild<QComboBox*>();
        case FocusStep::LockScreenOpens:
            showLockScreen("bob");
            activate();
            return secretField();
        case FocusStep::LockScreenTokenChosen:
            lockScreenTokenPage();
            return secretField();
        case FocusStep::WrongPin:
            lockScreenTokenPage();
            logInWith("00000000");
            EXPECT_TRUE(waitFor([&] { return !secretError().isEmpty(); }));
            return secretField();
        case FocusStep::PasswordRefused:
            showLockScreen("bob");
            activate();
            typePasswordForPam("bob-pw");
            pam_->fail();
            EXPECT_TRUE(waitFor([&] { return showsPage(BaseWidget::LoginPanelPage) && idle(); }));
            return secretField();
        case FocusStep::UnblockDialogOpens:
            return firstField(unblockDialog());
        case FocusStep::UnblockDialogClosed:
            // Still blocked: the token's page has no field, and its "Unblock" takes the keys.
            back(unblockDialog());
            return dialogButton();
        case FocusStep::ChangeDialogOpens:
            return firstField(changeDialog());
        case FocusStep::ChangeDialogClosed:
            back(changeDialog());
            return secretField();
        case FocusStep::ChangeUser:
            showLockedWindow("bob");
            window_->activateWindow();
            EXPECT_TRUE(QTest::qWaitForWindowActive(window_.get()));
            TestSupport::requireChild<Primitives::NavigationButton>(screen_.get())->click();
            EXPECT_TRUE(waitFor([&] { return dynamic_cast<GreeterWidget*>(window_->currentScreen()) != nullptr; }));
            followWindowScreen();
            EXPECT_TRUE(waitFor([&] { return screen_->isVisible(); }));
            return loginForm()->findChild<QComboBox*>();
        }
        return nullptr;
    }

    void lockScreenTokenPage()
    {
        insertToken(domainToken());
        showLockScreen(kAccount);
        activate();
        selectToken();
    }

    QWidget* unblockDialog()
    {
        QWidget* dialog = openUnblockDialog();
        activate();
        return dialog;
    }

    QWidget* changeDialog()
    {
        insertToken(domainToken());
        showGreeter();
        activate();
        return openChangeDialog();
    }

    static QWidget* firstField(QWidget* dialog)
    {
        return dialog ? dialog->findChildren<Primitives::DialogPinEdit*>().value(0) : nullptr;
    }

    // "Back" on the dialog's input page; done once the log-in panel shows again.
    void back(QWidget* dialog)
    {
        ASSERT_NE(dialog, nullptr);
        for (auto* button : dialog->findChildren<Primitives::NavigationButton*>())
            if (button->isVisibleTo(dialog))
                button->click();
        ASSERT_TRUE(waitFor([&] { return showsPage(BaseWidget::LoginPanelPage) && idle(); }));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);  // the dialog's own button goes
    }

    static bool idle() { return QThread::currentThread()->loopLevel() == 0; }
};

TEST_P(KeyboardFocus, GoesToTheFieldThatTakesTheNextKeys)
{
    QWidget* expected = reach(GetParam());
    ASSERT_NE(expected, nullptr);
    EXPECT_TRUE(expected->isVisible());
    EXPECT_EQ(QApplication::focusWidget(), expected)
        << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "nothing");
}

std::string focusStepName(const testing::TestParamInfo<FocusStep>& info)
{
    const char* const names[] = {"GreeterOpens",       "LockScreenOpens",     "LockScreenTokenChosen",
                                 "WrongPin",           "PasswordRefused",     "UnblockDialogOpens",
                                 "UnblockDialogClosed", "ChangeDialogOpens",  "ChangeDialogClosed",
                                 "ChangeUser"};
    return names[int(info.param)];
}

INSTANTIATE_TEST_SUITE_P(, KeyboardFocus,
                         testing::Values(FocusStep::GreeterOpens, FocusStep::LockScreenOpens,
                                         FocusStep::LockScreenTokenChosen, FocusStep::WrongPin,
                                         FocusStep::PasswordRefused, FocusStep::UnblockDialogOpens,
                                         FocusStep::UnblockDialogClosed, FocusStep::ChangeDialogOpens,
                                         FocusStep::ChangeDialogClosed, FocusStep::ChangeUser),
                         focusStepName);

// A locked user whose record lets in only the token (a certificate-only policy, or a password
// account that the token stands for) gets no password box and no "Continue" on the password page;
// the token, once plugged in, is chosen for them. Any other record leaves the ordinary page.
TEST_F(Screens, LockScreenOfACertificateOnlyUserWantsTheToken)
{
    struct Case {
        const char* authType;
        const char* policy;  // null: none in the record
        bool deviceRequired;
    };
    for (const Case& c : {Case{"cert", "certonly", true}, Case{"passwd", nullptr, true},
                          Case{"cert", "certandpass", false}}) {
        SCOPED_TRACE(std::string(c.authType) + " " + (c.policy ? c.policy : "without a policy"));
        nlohmann::json record = {{"login", "anna@corp.example"},
                                 {"token_id", kTokenId},
                                 {"object_id", "0a0b0c0d0e0f1011"},
                                 {"auth_type", c.authType}};
        if (c.policy) {
            record["cert"] = "-";
            record["login_policy"] = c.policy;
        }
        rig_.writeLocalUsers(nlohmann::json::array({record}));
        showLockScreen(kAccount);
        EXPECT_EQ(dialogButton()->isVisibleTo(screen_.get()), !c.deviceRequired);
        EXPECT_EQ(shows("The required device is not connected"), c.deviceRequired);
        EXPECT_EQ(secretField() != nullptr, !c.deviceRequired);
        if (c.deviceRequired) {
            insertToken(domainToken());
            ASSERT_TRUE(waitFor([&] { return screen_->currentLoginHolder() && secretField() != nullptr; }));
            EXPECT_TRUE(dialogButton()->isVisibleTo(screen_.get()));
            rig_.remove(0);
            ASSERT_TRUE(waitFor([&] { return !monitor_.hasToken(kTokenId); }));
        }
        screen_.reset();
    }
}

class BothScreens : public Screens, public testing::WithParamInterface<bool> {
protected:
    void showScreen()
    {
        if (GetParam())
            showLockScreen("bob");
        else
            showGreeter();
    }
};

INSTANTIATE_TEST_SUITE_P(, BothScreens, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "Lock" : "Greeter"; });

// A slow PAM stack succeeds after the time-out, while its page waits for a key: the
// conversation was cancelled before that page came up, and its late success opens nothing
// (on the lock screen it would unlock the session unattended).
TEST_P(BothScreens, SuccessAfterTheTimeOutOpensNoSession)
{
    showScreen();
    logInWithPassword("bob-pw");
    bool answered = false;
    bool cancelledFirst = false;
    FirstKeyWaitInterrupter slowPam(
        [&] {
            cancelledFirst = happened("cancelAuthentication");
            pam_->succeed();
            answered = true;
        },
        300);
    timeOut();
    ASSERT_TRUE(waitFor([&] { return answered && showsPage(BaseWidget::LoginPanelPage); }));
    slowPam.stop();
    EXPECT_TRUE(cancelledFirst) << "the time-out page waited before LightDM was told";
    EXPECT_FALSE(happened("startSession"));
}

// The greeter hands LightDM the session its bar has chosen (the last one) before any log-in, and
// the one the user then picks in the bar's list; the lock screen none, LightDM returning to the
// locked session.
TEST_P(BothScreens, SessionStartsWithTheBarsChoiceOnTheGreeterOnly)
{
    showScreen();
    logInWithPassword("bob-pw");
    pam_->succeed();
    EXPECT_EQ(count("startSession"), 1);
    const std::ptrdiff_t hint = indexOf("setSessionHint:demo");
    if (GetParam()) {
        EXPECT_EQ(hint, -1);
        return;
    }
    ASSERT_NE(hint, -1);
    EXPECT_LT(hint, indexOf("startAuthentication"));

    screen_.reset();
    forgetEvents();
    FixedUsers twoSessions({QStringLiteral("demo"), QStringLiteral("plain")});
    showGreeter(nullptr, nullptr, &twoSessions);
    auto* bar = TestSupport::requireChild<Primitives::ActionBarGreeter>(screen_.get());
    const Primitives::WindowManagerList* sessions = TestSupport::require(bar->windowManagerList(), "the session list");
    Primitives::WindowManagerList::Item* plain = nullptr;
    for (auto* item : sessions->findChildren<Primitives::WindowManagerList::Item*>())
        if (item->text() == "plain")
            plain = item;
    ASSERT_NE(plain, nullptr);
    plain->click();
    logInWithPassword("bob-pw");
    pam_->succeed();
    EXPECT_EQ(count("startSession"), 1);
    const std::ptrdiff_t picked = indexOf("setSessionHint:plain");
    ASSERT_NE(picked, -1) << "the picked session did not reach LightDM";
    EXPECT_LT(picked, indexOf("startAuthentication"));
    EXPECT_EQ(indexOf("setSessionHint:demo", picked), -1);
}

// Watches the screen's own clock of the pause before a failure shows: each time it runs, notes
// its length and whether the failure shows already, then lets it run out at once (no test waits
// for the pause's real second).
class ErrorPauseWatcher {
public:
    ErrorPauseWatcher(const QWidget* screen, std::function<bool()> failureShown)
    {
        QObject::connect(&poll_, &QTimer::timeout, [this, screen, failureShown = std::move(failureShown)] {
            auto* clock = screen->findChild<QTimer*>(QStringLiteral("errorPause"));
            if (!clock || !clock->isActive() || clock->interval() == 0)
                return;
            ++pauses;
            shortestPause = std::min(shortestPause, clock->interval());
            shownDuringAPause = shownDuringAPause || failureShown();
            clock->start(0);
        });
        poll_.start(5);
    }

    int pauses = 0;
    int shortestPause = INT_MAX;
    bool shownDuringAPause = false;

private:
    QTimer poll_;
};

enum class Failure { WrongPin, LastWrongPin, PamFailure };

class FailureShowsAfterThePause : public Screens, public testing::WithParamInterface<Failure> {};

INSTANTIATE_TEST_SUITE_P(, FailureShowsAfterThePause,
                         testing::Values(Failure::WrongPin, Failure::LastWrongPin, Failure::PamFailure),
                         [](const testing::TestParamInfo<Failure>& info) {
                             switch (info.param) {
                             case Failure::WrongPin:
                                 return "WrongPin";
                             case Failure::LastWrongPin:
                                 return "LastWrongPin";
                             case Failure::PamFailure:
                                 return "PamFailure";
                             }
                             return "";
                         });

// A wrong PIN, the PIN that blocks the token and a PAM failure each show no sooner than the
// screen's one-second pause has run out.
TEST_P(FailureShowsAfterThePause, ByTheScreensOwnClock)
{
    std::function<bool()> shown;
    if (GetParam() == Failure::PamFailure) {
        showGreeter();
        shown = [this] { return shows("Authentication failure"); };
    } else {
        insertToken(domainToken(GetParam() == Failure::LastWrongPin ? 1 : 3));
        showGreeter();
        selectToken();
        if (GetParam() == Failure::LastWrongPin)
            shown = [this] { return dialogButton()->type() == Primitives::DialogButton::Unblock; };
        else
            shown = [this] { return !secretError().isEmpty(); };
    }
    ASSERT_FALSE(shown());
    ErrorPauseWatcher pause(screen_.get(), shown);
    if (GetParam() == Failure::PamFailure) {
        logInWithPassword("bob-pw");
        pam_->error("Authentication failure");
        pam_->fail();
    } else {
        logInWith("00000000");
    }
    ASSERT_TRUE(waitFor([&] { return shown() && showsPage(BaseWidget::LoginPanelPage); }));
    EXPECT_GE(pause.pauses, 1);
    EXPECT_GE(pause.shortestPause, 1000);
    EXPECT_FALSE(pause.shownDuringAPause);
}

struct AttemptsCase {
    const char* name;
    bool lockScreen;
    int attemptsBefore;
    const char* shown;  // the PIN field's text afterwards
    bool blocked;
};

void PrintTo(const AttemptsCase& c, std::ostream* out) { *out << c.name; }

class WrongPinCountdown : public Screens, public testing::WithParamInterface<AttemptsCase> {};

INSTANTIATE_TEST_SUITE_P(
    , WrongPinCountdown,
    testing::Values(AttemptsCase{"GreeterThreeToTwo", false, 3, "Wrong PIN-code. Attempts left: 2", false},
                    AttemptsCase{"GreeterTwoToOne", false, 2, "Wrong PIN-code. Attempts left: 1", false},
                    AttemptsCase{"GreeterOneToNone", false, 1, "", true},
                    AttemptsCase{"LockTwoToOne", true, 2, "Wrong PIN-code. Attempts left: 1", false},
                    AttemptsCase{"LockOneToNone", true, 1, "", true}),
    [](const testing::TestParamInfo<AttemptsCase>& info) { return std::string(info.param.name); });

// The last attempt is no block yet: only the PIN that leaves none blocks the token.
TEST_P(WrongPinCountdown, BlocksOnlyWhenNoAttemptIsLeft)
{
    const AttemptsCase& c = GetParam();
    insertToken(domainToken(c.attemptsBefore));
    if (c.lockScreen)
        showLockScreen(kAccount);
    else
        showGreeter();
    selectToken();
    ErrorPauseWatcher pause(screen_.get(), [] { return false; });  // no test waits for the pause
    logInWith("00000000");
    ASSERT_TRUE(waitFor([&] {
        return showsPage(BaseWidget::LoginPanelPage) &&
               (!secretError().isEmpty() || dialogButton()->type() == Primitives::DialogButton::Unblock);
    }));
    EXPECT_EQ(rig_.state(0).value("user_attempts_left", -1), c.attemptsBefore - 1);
    EXPECT_EQ(secretError(), c.shown);
    EXPECT_EQ(dialogButton()->type() == Primitives::DialogButton::Unblock, c.blocked);
    ASSERT_FALSE(monitor_.tokens().isEmpty());
    EXPECT_EQ(monitor_.tokens().first().userPinBlocked, c.blocked);
    EXPECT_FALSE(happened("startAuthentication"));
}

enum class Offered { Nothing, Continue, Unblock };

// The screens' model numbers: the test token's own models, and those it cannot be.
constexpr int kVanta2 = 0, kVanta3 = 1, kZeno = 2, kSero = 3, kJaCartaGost = 4, kJaCartaLaser = 5, kYubiKey = 6;

struct TokenStateCase {
    const char* name;
    bool userPinBlocked;
    bool adminPinBlocked;
    int model;
    bool hasAccounts;
    Offered offered;  // the dialog button that the token's page shows
};

// Every state of a token's PINs, its model and its accounts: "Unblock" only for a blocked user PIN
// that the model can unblock (models 0 to 3 and 5) with an administrator PIN that still works,
// "Continue" only for an unblocked token with accounts.
const TokenStateCase kTokenStates[] = {
    {"Usable", false, false, kVanta2, true, Offered::Continue},
    {"UsableWithoutAccounts", false, false, kVanta2, false, Offered::Nothing},
    {"UsableAdminBlocked", false, true, kVanta2, true, Offered::Continue},
    {"UsableAdminBlockedWithoutAccounts", false, true, kVanta2, false, Offered::Nothing},
    {"UsableOfAModelWithoutUnblock", false, false, kJaCartaGost, true, Offered::Continue},
    {"UsableOfAModelWithoutUnblockNorAccounts", false, false, kJaCartaGost, false, Offered::Nothing},
    {"UsableAdminBlockedOfAModelWithoutUnblock", false, true, kJaCartaGost, true, Offered::Continue},
    {"UsableAdminBlockedOfAModelWithoutUnblockNorAccounts", false, true, kJaCartaGost, false, Offered::Nothing},
    {"Blocked", true, false, kVanta2, true, Offered::Unblock},
    {"BlockedWithoutAccounts", true, false, kVanta2, false, Offered::Unblock},
    {"BlockedAdminBlocked", true, true, kVanta2, true, Offered::Nothing},
    {"BlockedAdminBlockedWithoutAccounts", true, true, kVanta2, false, Offered::Nothing},
    {"BlockedOfAModelWithoutUnblock", true, false, kJaCartaGost, true, Offered::Nothing},
    {"BlockedOfAModelWithoutUnblockNorAccounts", true, false, kJaCartaGost, false, Offered::Nothing},
    {"BlockedAdminBlockedOfAModelWithoutUnblock", true, true, kJaCartaGost, true, Offered::Nothing},
    {"BlockedAdminBlockedOfAModelWithoutUnblockNorAccounts", true, true, kJaCartaGost, false, Offered::Nothing},
    // The other models, blocked.
    {"BlockedVanta3", true, false, kVanta3, true, Offered::Unblock},
    {"BlockedZeno", true, false, kZeno, true, Offered::Unblock},
    {"BlockedSero", true, false, kSero, true, Offered::Unblock},
    {"BlockedJaCartaLaser", true, false, kJaCartaLaser, true, Offered::Unblock},
    {"BlockedYubiKey", true, false, kYubiKey, true, Offered::Nothing},
};

void PrintTo(const TokenStateCase& c, std::ostream* out) { *out << c.name; }

class TokenPageButton : public Screens, public testing::WithParamInterface<std::tuple<bool, TokenStateCase>> {
protected:
    bool lockScreen() const { return std::get<0>(GetParam()); }
    const TokenStateCase& state() const { return std::get<1>(GetParam()); }

    // The row's PINs on the test token; on the greeter a token without accounts is one whose
    // description grants no one on this host.
    nlohmann::json rowToken() const
    {
        nlohmann::json token = domainToken(state().userPinBlocked ? 0 : 3, state().adminPinBlocked ? 0 : 3);
        if (state().model == kVanta3)
            token["firmware_version"] = {30, 0};
        if (state().model == kZeno) {
            token["model"] = "Kestova Zeno";
            token["token_type"] = 2;
        }
        if (state().model == kSero) {
            token["model"] = "Kestova Sero";
            token["vendor_token_info"] = {{"common_storage", true}, {"additional_storages", 1}};
        }
        if (!state().hasAccounts && !lockScreen()) {
            nlohmann::json users = nlohmann::json::parse(token["objects"][0]["value"].get<std::string>());
            users[0]["host_id"] = "another-host";
            users[0].erase("domain");
            token["objects"][0]["value"] = users.dump();
        }
        return token;
    }

    void expectOffered(const char* when) const
    {
        SCOPED_TRACE(when);
        const Primitives::DialogButton* button = dialogButton();
        EXPECT_EQ(button->isVisibleTo(screen_.get()), state().offered != Offered::Nothing);
        if (state().offered != Offered::Nothing) {
            EXPECT_EQ(button->type(), state().offered == Offered::Unblock ? Primitives::DialogButton::Unblock
                                                                           : Primitives::DialogButton::Continue);
        }
    }
};

INSTANTIATE_TEST_SUITE_P(, TokenPageButton, testing::Combine(testing::Bool(), testing::ValuesIn(kTokenStates)),
                         [](const testing::TestParamInfo<std::tuple<bool, TokenStateCase>>& info) {
                             return std::string(std::get<0>(info.param) ? "Lock" : "Greeter") +
                                    std::get<1>(info.param).name;
                         });

// The dialog button of the chosen token's page follows the token's state, as read from the token
// and again after the page showed the other button, so that no type is left from before.
TEST_P(TokenPageButton, FollowsTheTokensState)
{
    insertToken(rowToken());
    if (lockScreen())
        showLockScreen(kAccount);
    else
        showGreeter();
    selectToken();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(monitor_.tokens().size(), 1);
    Primitives::TokenDesc token = monitor_.tokens().first();
    ASSERT_EQ(token.userPinBlocked, state().userPinBlocked);
    ASSERT_EQ(token.adminPinBlocked, state().adminPinBlocked);
    if (!lockScreen()) {
        ASSERT_EQ(token.hasAccounts, state().hasAccounts);
    }
    // What the test token cannot be: a model of another maker, and on the lock screen, which lists
    // only the locked user's tokens, one without accounts.
    if (state().model <= kSero) {
        ASSERT_EQ(token.model, state().model);
    }
    token.model = state().model;
    token.hasAccounts = state().hasAccounts;
    monitor_.updateToken(token);
    expectOffered("as the token is");

    Primitives::TokenDesc other = token;
    other.model = kVanta2;
    other.hasAccounts = true;
    other.adminPinBlocked = false;
    other.userPinBlocked = !token.userPinBlocked;
    monitor_.updateToken(other);
    ASSERT_TRUE(dialogButton()->isVisibleTo(screen_.get())) << "the other state offers no button";
    monitor_.updateToken(token);
    expectOffered("after the other button");
}

// Gates for the PIN checks, in the order they ask for their token: a check waits until its gate
// is opened. Thread-safe: the checks run on the pool.
class CheckGates {
public:
    // Called by a check; returns once its gate is open.
    void pass()
    {
        std::unique_lock lock(mutex_);
        const std::size_t ticket = arrived_++;
        changed_.notify_all();
        changed_.wait(lock, [&] { return ticket < opened_; });
    }
    // Opens the next gate.
    void openNext()
    {
        const std::lock_guard lock(mutex_);
        ++opened_;
        changed_.notify_all();
    }
    void openAll()
    {
        const std::lock_guard lock(mutex_);
        opened_ = SIZE_MAX;
        changed_.notify_all();
    }
    std::size_t arrived()
    {
        const std::lock_guard lock(mutex_);
        return arrived_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t arrived_ = 0;
    std::size_t opened_ = 0;
};

// The real application object whose token look-ups from the PIN checks (off the main thread)
// wait at the gates: a slow card, held as long as a test needs.
class HeldChecksApplication : public Corvane::details::ApplicationImpl {
public:
    HeldChecksApplication(const Corvane::details::ApplicationFiles& files, std::shared_ptr<CheckGates> gates)
        : ApplicationImpl(files), gates_(std::move(gates))
    {
    }

    std::shared_ptr<Corvane::Token> tokenById(const std::string& id) override
    {
        if (QThread::currentThread() != qApp->thread())
            gates_->pass();
        return ApplicationImpl::tokenById(id);
    }

private:
    std::shared_ptr<CheckGates> gates_;
};

// The screens over PIN checks that wait at the gates.
class HeldChecksScreens : public Screens {
protected:
    HeldChecksScreens() : HeldChecksScreens(std::make_shared<CheckGates>()) {}
    ~HeldChecksScreens() override { gates->openAll(); }

    std::shared_ptr<CheckGates> gates;

private:
    explicit HeldChecksScreens(const std::shared_ptr<CheckGates>& held)
        : Screens([held](const Corvane::details::ApplicationFiles& files) {
              return std::make_unique<HeldChecksApplication>(files, held);
          }),
          gates(held)
    {
    }
};

class AbandonedCheck : public HeldChecksScreens, public testing::WithParamInterface<const char*> {};

INSTANTIATE_TEST_SUITE_P(, AbandonedCheck, testing::Values(kUserPin, "00000000"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param) == kUserPin ? "RightPin" : "WrongPin";
                         });

// The check of an attempt that the time-out abandoned answers after the next attempt started:
// its answer, right or wrong, is the old attempt's and moves nothing; the next attempt's own
// check then starts PAM with the next attempt's PIN.
TEST_P(AbandonedCheck, AnswersNoLaterAttempt)
{
    insertToken(domainToken());
    showGreeter();
    selectToken();
    logInWith(GetParam());
    ASSERT_TRUE(waitFor([&] { return gates->arrived() == 1; })) << "the first check never asked for its token";
    timeOut();
    ASSERT_TRUE(waitFor([&] {
        return showsPage(BaseWidget::LoginPanelPage) && QThread::currentThread()->loopLevel() == 0;
    }));
    ASSERT_FALSE(happened("startAuthentication"));

    logInWith(kUserPin);
    ASSERT_TRUE(waitFor([&] { return gates->arrived() == 2; })) << "the second check never asked for its token";
    const unsigned long logIns = rig_.control().count_calls("C_Login");
    gates->openNext();
    ASSERT_TRUE(waitFor([&] { return rig_.control().count_calls("C_Login") > logIns; }));
    QTest::qWait(1500);  // longer than the pause before a wrong PIN's text
    EXPECT_FALSE(happened("startAuthentication"));
    EXPECT_TRUE(std::none_of(events_.begin(), events_.end(),
                             [](const std::string& event) { return event.starts_with("respond:"); }));
    EXPECT_TRUE(showsPage(BaseWidget::WaitingPage));
    EXPECT_FALSE(shows("Wrong PIN-code"));

    gates->openNext();
    ASSERT_TRUE(waitFor([&] { return happened("startAuthentication"); }));
    EXPECT_TRUE(happened(std::string("respond:") + kAccount));
    pam_->prompt("PIN:");
    EXPECT_TRUE(answered(kUserPin));
}

// Who stays silent once the secret is sent.
enum class Silence {
    TokenCheckOfThePin,       // the token never answers the PIN check
    PamAfterThePin,           // PAM never answers the PIN
    PamAfterThePassword,      // PAM never answers the password
    PamAfterTheLockPassword,  // on the lock screen, PAM never answers the password
    PamDuringRegeneration,    // PAM started regenerating the strong password and never ends
};

class SilenceAfterTheSecret : public HeldChecksScreens, public testing::WithParamInterface<Silence> {
protected:
    // Shows the screen and sends the secret, which nothing answers from then on.
    void sendTheSecret()
    {
        if (GetParam() != Silence::TokenCheckOfThePin)
            gates->openAll();
        switch (GetParam()) {
        case Silence::TokenCheckOfThePin:
        case Silence::PamAfterThePin:
            insertToken(domainToken());
            showGreeter();
            selectToken();
            logInWith(kUserPin);
            break;
        case Silence::PamAfterThePassword:
            showGreeter();
            logInWithPassword("bob-pw");
            break;
        case Silence::PamDuringRegeneration:
            showGreeter();
            logInWithPassword("bob-pw");
            pam_->message("Strong password regeneration started");
            break;
        case Silence::PamAfterTheLockPassword:
            showLockScreen("bob");
            logInWithPassword("bob-pw");
            break;
        }
        if (GetParam() == Silence::TokenCheckOfThePin) {
            ASSERT_TRUE(waitFor([&] { return gates->arrived() == 1; }))
                << "the check never asked for its token";
        } else if (GetParam() == Silence::PamAfterThePin) {
            ASSERT_TRUE(waitFor([&] { return happened("startAuthentication"); }));
            pam_->prompt("PIN:");
            ASSERT_TRUE(answered(kUserPin));
        }
    }

    // What the time-out's page says, its line breaks read as spaces.
    const char* timeOutText() const
    {
        return GetParam() == Silence::PamDuringRegeneration
                   ? "Strong password regeneration took longer than expected. Please try again."
                   : "Authentication took longer than expected. Please try again.";
    }
};

const char* nameOf(Silence silence)
{
    static const char* const names[] = {"TokenCheckOfThePin", "PamAfterThePin", "PamAfterThePassword",
                                        "PamAfterTheLockPassword", "PamDuringRegeneration"};
    return names[int(silence)];
}

void PrintTo(Silence silence, std::ostream* out) { *out << nameOf(silence); }

INSTANTIATE_TEST_SUITE_P(, SilenceAfterTheSecret,
                         testing::Values(Silence::TokenCheckOfThePin, Silence::PamAfterThePin,
                                         Silence::PamAfterThePassword, Silence::PamAfterTheLockPassword,
                                         Silence::PamDuringRegeneration),
                         [](const testing::TestParamInfo<Silence>& info) { return nameOf(info.param); });

// The waiting page that comes up once the secret is sent runs the log-in's time-out: whoever then
// stays silent, the time-out's page comes up with its text, LightDM having been told to cancel the
// conversation first, and its key leads back to the log-in page; the screen never spins for good.
// The page's own clock, started with the page, is made to run out now rather than in 60 s; a clock
// that does not run is left alone.
TEST_P(SilenceAfterTheSecret, EndsInTheTimeOutAndACancelledConversation)
{
    sendTheSecret();
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(showsPage(BaseWidget::WaitingPage));
    const long cancelsBefore = count("cancelAuthentication");
    bool timeOutPageCame = false;
    bool textShown = false;
    bool cancelledFirst = false;
    FirstKeyWaitInterrupter timeOutPage(
        [&] {
            timeOutPageCame = true;
            textShown = showsPage(BaseWidget::FailPage) && shows(timeOutText());
            cancelledFirst = count("cancelAuthentication") > cancelsBefore;
        },
        0);
    auto& clock = const_cast<QTimer&>(screenWaitingPage()->timer());
    if (clock.isActive())
        clock.start(0);
    ASSERT_TRUE(waitFor([&] { return timeOutPageCame && showsPage(BaseWidget::LoginPanelPage); }))
        << "the waiting page still spins: no time-out came";
    timeOutPage.stop();
    EXPECT_TRUE(textShown) << "the time-out's page did not show its text";
    EXPECT_TRUE(cancelledFirst) << "the time-out's page came up before LightDM was told";
    EXPECT_FALSE(happened("startSession"));
}

// Each way out of a waiting page: the screen's own (the PIN check, then PAM) and the dialogs'.
enum class WaitingPageExit {
    WrongPin,                  // the screen's: the token refused the PIN, to the log-in panel
    LastWrongPin,              // the screen's: that PIN blocked the token, to the log-in panel
    PamFailure,                // the screen's: PAM refused the password, to the log-in panel
    PamFatalError,             // the screen's: an error that ends the attempt, to the fail page
    PamDemandsAChange,         // the screen's: to the change dialog
    ChangeSucceeds,            // the change dialog's: to its success page
    ChangeRefused,             // the change dialog's: to its failure page
    ChangeEndedByPam,          // the change dialog's: PAM failed, to its time-out page
    UnblockSucceeds,           // the unblock dialog's: to its success page
    UnblockRefused,            // the unblock dialog's: a wrong administrator PIN, to its failure page
    UnblockBlocksTheAdminPin,  // the unblock dialog's: the last wrong one, to its device page
};

const char* nameOf(WaitingPageExit exit)
{
    static const char* const names[] = {"WrongPin",         "LastWrongPin",   "PamFailure",
                                        "PamFatalError",    "PamDemandsAChange", "ChangeSucceeds",
                                        "ChangeRefused",    "ChangeEndedByPam", "UnblockSucceeds",
                                        "UnblockRefused",   "UnblockBlocksTheAdminPin"};
    return names[int(exit)];
}

void PrintTo(WaitingPageExit exit, std::ostream* out) { *out << nameOf(exit); }

class WaitingPageLeft : public Screens, public testing::WithParamInterface<WaitingPageExit> {
protected:
    WaitingPageExit exit() const { return GetParam(); }

    // The unblock dialog's waiting page runs no time-out at all: the task it waits for ends by itself.
    bool runsATimeOut() const { return exit() < WaitingPageExit::UnblockSucceeds; }

    // A page that waits for a key is looked at inside that wait: the dialog may go once it is over.
    bool nextPageWaitsForAKey() const
    {
        return exit() == WaitingPageExit::PamFatalError || exit() == WaitingPageExit::ChangeSucceeds ||
               exit() == WaitingPageExit::ChangeEndedByPam || exit() == WaitingPageExit::UnblockBlocksTheAdminPin;
    }

    // Brings the row's widget onto its waiting page; that page.
    Primitives::LoadingStatusWidget* enterTheWaitingPage()
    {
        switch (exit()) {
        case WaitingPageExit::WrongPin:
        case WaitingPageExit::LastWrongPin:
            insertToken(domainToken(exit() == WaitingPageExit::LastWrongPin ? 1 : 3));
            showGreeter();
            selectToken();
            logInWith("00000000");
            return screenWaitingPage();
        case WaitingPageExit::PamFailure:
        case WaitingPageExit::PamFatalError:
            showGreeter();
            logInWithPassword("bob-pw");
            return screenWaitingPage();
        case WaitingPageExit::PamDemandsAChange:
            insertToken(domainToken());
            showGreeter();
            selectToken();
            logInWith(kUserPin);
            EXPECT_TRUE(waitFor([&] { return happened("startAuthentication"); }));
            pam_->prompt("PIN:");
            return screenWaitingPage();
        case WaitingPageExit::ChangeSucceeds:
        case WaitingPageExit::ChangeRefused:
        case WaitingPageExit::ChangeEndedByPam:
            changeDialog_ = TestSupport::require(openPamDemandedPinChange(), "the change dialog");
            for (auto* field : changeDialog_->findChildren<Primitives::DialogPinEdit*>())
                field->setText(QStringLiteral("24682468"));
            changeDialog_->requestPinChange();
            return TestSupport::requireChild<Primitives::LoadingStatusWidget>(changeDialog_);
        case WaitingPageExit::UnblockSucceeds:
        case WaitingPageExit::UnblockRefused:
        case WaitingPageExit::UnblockBlocksTheAdminPin: {
            const int adminAttempts = exit() == WaitingPageExit::UnblockBlocksTheAdminPin ? 1 : 3;
            unblockDialog_ = TestSupport::require(openUnblockDialog(adminAttempts), "the unblock dialog");
            const QList<Primitives::PasswordBox*> boxes = unblockDialog_->findChildren<Primitives::PasswordBox*>();
            const char* adminPin = exit() == WaitingPageExit::UnblockSucceeds ? kAdminPin : "11111111";
            for (int i = 0; i < 3; ++i)
                TestSupport::requireChild<Primitives::DialogPinEdit>(
                    TestSupport::requireAt(boxes, i, "the unblock dialog's PIN fields"))
                    ->setText(QString::fromUtf8(i == 0 ? adminPin : "24682468"));
            unblockDialog_->onUnblockBtnClicked();
            return TestSupport::requireChild<Primitives::LoadingStatusWidget>(unblockDialog_);
        }
        }
        return nullptr;
    }

    // What leaves the waiting page; a PIN check and an unblocking answer by themselves.
    void leave()
    {
        switch (exit()) {
        case WaitingPageExit::PamFailure:
            pam_->error("Authentication failure");
            pam_->fail();
            break;
        case WaitingPageExit::PamFatalError:
            pam_->error("Strong password regeneration failed");
            pam_->prompt("login:");  // the error is reported with the next prompt
            break;
        case WaitingPageExit::PamDemandsAChange:
            pam_->prompt("New PIN:");
            break;
        case WaitingPageExit::ChangeSucceeds:
            pam_->prompt("Retype new PIN:");
            pam_->succeed();
            break;
        case WaitingPageExit::ChangeRefused:
            pam_->error("PIN-code is too short");
            pam_->prompt("New PIN:");  // the error is reported with the next prompt
            break;
        case WaitingPageExit::ChangeEndedByPam:
            pam_->fail();
            break;
        default:
            break;
        }
    }

    // Whether the row's next page shows.
    bool arrived() const
    {
        const auto dialogPage = [](const QWidget* dialog) -> std::optional<quint64> {
            if (!dialog)
                return std::nullopt;
            if (const auto* stack = qobject_cast<const Primitives::StackedWidget*>(dialog))
                return stack->currentKey();
            return TestSupport::requireChild<Primitives::StackedWidget>(dialog)->currentKey();
        };
        switch (exit()) {
        case WaitingPageExit::WrongPin:
            return showsPage(BaseWidget::LoginPanelPage) && !secretError().isEmpty();
        case WaitingPageExit::LastWrongPin:
            return showsPage(BaseWidget::LoginPanelPage) &&
                   dialogButton()->type() == Primitives::DialogButton::Unblock;
        case WaitingPageExit::PamFailure:
            return showsPage(BaseWidget::LoginPanelPage) && shows("Authentication failure");
        case WaitingPageExit::PamFatalError:
            return showsPage(BaseWidget::FailPage);
        case WaitingPageExit::PamDemandsAChange:
            return showsPage(BaseWidget::ChangePage);
        case WaitingPageExit::ChangeSucceeds:
            return dialogPage(changeDialog_) == Primitives::ChangeAuthTokenWidget::SuccessPage;
        case WaitingPageExit::ChangeRefused:
            return dialogPage(changeDialog_) == Primitives::ChangeAuthTokenWidget::FailurePage;
        case WaitingPageExit::ChangeEndedByPam:
            return dialogPage(changeDialog_) == Primitives::ChangeAuthTokenWidget::TimeoutPage;
        case WaitingPageExit::UnblockSucceeds:
            return dialogPage(unblockDialog_) == Primitives::UnblockPinWidget::SuccessPage;
        case WaitingPageExit::UnblockRefused:
            return dialogPage(unblockDialog_) == Primitives::UnblockPinWidget::FailurePage;
        case WaitingPageExit::UnblockBlocksTheAdminPin:
            return dialogPage(unblockDialog_) == Primitives::UnblockPinWidget::DevicePage;
        }
        return false;
    }

    QPointer<Primitives::ChangeAuthTokenWidget> changeDialog_;
    QPointer<Primitives::UnblockPinWidget> unblockDialog_;
};

INSTANTIATE_TEST_SUITE_P(, WaitingPageLeft,
                         testing::Values(WaitingPageExit::WrongPin, WaitingPageExit::LastWrongPin,
                                         WaitingPageExit::PamFailure, WaitingPageExit::PamFatalError,
                                         WaitingPageExit::PamDemandsAChange, WaitingPageExit::ChangeSucceeds,
                                         WaitingPageExit::ChangeRefused, WaitingPageExit::ChangeEndedByPam,
                                         WaitingPageExit::UnblockSucceeds, WaitingPageExit::UnblockRefused,
                                         WaitingPageExit::UnblockBlocksTheAdminPin),
                         [](const testing::TestParamInfo<WaitingPageExit>& info) { return nameOf(info.param); });

// The waiting page's time-out runs exactly while the page shows: once the flow has gone on to its
// next page, the time-out's page cannot follow a minute later.
TEST_P(WaitingPageLeft, StopsItsTimeOut)
{
    const QPointer<Primitives::LoadingStatusWidget> waiting = enterTheWaitingPage();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_NE(waiting, nullptr);
    ASSERT_TRUE(waiting->isVisibleTo(screen_.get())) << "the waiting page does not show";
    EXPECT_EQ(waiting->timer().isActive(), runsATimeOut()) << "while the waiting page shows";

    ErrorPauseWatcher pause(screen_.get(), [] { return false; });  // no test waits for the pause
    bool looked = false;
    bool nextPageShown = false;
    bool timeOutRuns = true;
    const auto look = [&] {
        looked = true;
        nextPageShown = arrived();
        timeOutRuns = waiting && waiting->timer().isActive();
    };
    std::optional<FirstKeyWaitInterrupter> keyWait;
    if (nextPageWaitsForAKey())
        keyWait.emplace(look, 0);
    QTimer::singleShot(0, qApp, [this] { leave(); });  // from the event loop, as LightDM's news comes
    if (nextPageWaitsForAKey()) {
        ASSERT_TRUE(waitFor([&] { return looked && QThread::currentThread()->loopLevel() == 0; }))
            << "the next page never waited for its key";
        keyWait->stop();
    } else {
        ASSERT_TRUE(waitFor([&] { return arrived(); })) << "the next page did not show";
        look();
    }
    EXPECT_TRUE(nextPageShown) << "the next page did not show";
    EXPECT_FALSE(timeOutRuns) << "the waiting page's time-out still runs";
}

// Each wait of the screens that can be up when LightDM's news of a conversation comes late.
enum class ScreenWait {
    LogInTimeOutPage,   // the fail page of the log-in's time-out
    ChangeTimeOutPage,  // the change dialog's own time-out page
    ChangeFailurePage,  // the change dialog's time-out page, PAM having failed
    ChangeSuccessPage,  // the change dialog's success page before the session
    FatalErrorPage,     // the fail page of an error that ends the attempt
    PamFailurePause,    // the one-second pause before a PAM failure shows
    WrongPinPause,      // the one-second pause before a wrong PIN shows
    UnblockDevicePage,  // the unblock dialog's device page, the token pulled
};

enum class LateNews { Success, Failure, Prompt, Message };

struct LateNewsCase {
    bool lockScreen;
    ScreenWait wait;
    LateNews news;
};

std::string nameOfLateNewsCase(const testing::TestParamInfo<LateNewsCase>& info)
{
    static const char* const waits[] = {"LogInTimeOutPage", "ChangeTimeOutPage", "ChangeFailurePage",
                                        "ChangeSuccessPage", "FatalErrorPage",   "PamFailurePause",
                                        "WrongPinPause",    "UnblockDevicePage"};
    static const char* const news[] = {"Success", "Failure", "Prompt", "Message"};
    return std::string(info.param.lockScreen ? "Lock" : "Greeter") + waits[int(info.param.wait)] + "Then" +
           news[int(info.param.news)];
}

std::vector<LateNewsCase> everyWaitAndNews()
{
    std::vector<LateNewsCase> cases;
    for (const bool lock : {false, true})
        for (int wait = 0; wait <= int(ScreenWait::UnblockDevicePage); ++wait)
            for (int news = 0; news <= int(LateNews::Message); ++news)
                cases.push_back({lock, ScreenWait(wait), LateNews(news)});
    return cases;
}

class LateNewsDuringAWait : public Screens, public testing::WithParamInterface<LateNewsCase> {
protected:
    ScreenWait wait() const { return GetParam().wait; }

    bool waitsForAKey() const { return wait() != ScreenWait::PamFailurePause && wait() != ScreenWait::WrongPinPause; }

    // The waits after which the screen gave the conversation up: LightDM must know before the wait.
    bool endsTheConversation() const
    {
        return wait() == ScreenWait::LogInTimeOutPage || wait() == ScreenWait::ChangeTimeOutPage ||
               wait() == ScreenWait::FatalErrorPage;
    }

    bool needsToken() const { return wait() == ScreenWait::WrongPinPause || wait() == ScreenWait::UnblockDevicePage; }

    void showScreen()
    {
        if (needsToken())
            insertToken(domainToken(wait() == ScreenWait::UnblockDevicePage ? 0 : 3));
        if (GetParam().lockScreen)
            showLockScreen(needsToken() ? QString::fromUtf8(kAccount) : QStringLiteral("bob"));
        else
            showGreeter();
        ASSERT_TRUE(waitFor([&] { return screen_->currentLoginHolder() != nullptr; }));
    }

    // Brings the screen to the step that leads into the wait; that step is returned.
    std::function<void()> approachTheWait()
    {
        switch (wait()) {
        case ScreenWait::LogInTimeOutPage:
            logInWithPassword("bob-pw");
            return [this] { timeOut(); };
        case ScreenWait::ChangeTimeOutPage:
            if (auto* dialog = changePasswordAfterLogIn())
                return [dialog] {
                    QMetaObject::invokeMethod(TestSupport::requireChild<Primitives::LoadingStatusWidget>(dialog),
                                              "timeout");
                };
            break;
        case ScreenWait::ChangeFailurePage:
            if (changePasswordAfterLogIn())
                return [this] { pam_->fail(); };
            break;
        case ScreenWait::ChangeSuccessPage:
            if (changePasswordAfterLogIn())
                return [this] { pam_->succeed(); };
            break;
        case ScreenWait::FatalErrorPage:
            logInWithPassword("bob-pw");
            return [this] {
                pam_->error("Strong password regeneration failed");
                pam_->prompt("login:");  // the error is reported with the next prompt
            };
        case ScreenWait::PamFailurePause:
            logInWithPassword("bob-pw");
            return [this] {
                pam_->error("Authentication failure");
                pam_->fail();
            };
        case ScreenWait::WrongPinPause:
            selectToken();
            return [this] { logInWith("00000000"); };
        case ScreenWait::UnblockDevicePage:
            selectToken();
            dialogButton()->click();
            EXPECT_TRUE(showsPage(BaseWidget::UnblockPage));
            return [this] { rig_.remove(0); };
        }
        ADD_FAILURE() << "the screen did not reach the step before its wait";
        return {};
    }

    void deliverTheNews()
    {
        switch (GetParam().news) {
        case LateNews::Success:
            pam_->succeed();
            break;
        case LateNews::Failure:
            pam_->fail();
            break;
        case LateNews::Prompt:
            pam_->prompt("Password:");
            break;
        case LateNews::Message:
            pam_->message("Strong password regeneration started");
            break;
        }
    }

    // Whether the screen is inside the wait of the row: a press-any-key page, or the pause.
    bool insideTheWait() const
    {
        if (QThread::currentThread()->loopLevel() == 0)
            return false;
        return (QApplication::activePopupWidget() != nullptr) == waitsForAKey();
    }
};

// A session starts only for a conversation that is live and whose last answer came from the
// user after the last time-out: whatever LightDM reports while a page waits, no other conversation
// opens one, none gets an answer with a secret, and the next log-in starts a conversation of its own.
TEST_P(LateNewsDuringAWait, OpensASessionOnlyForTheLiveConversation)
{
    showScreen();
    ASSERT_FALSE(HasFailure());
    const std::function<void()> leadIntoTheWait = approachTheWait();
    ASSERT_TRUE(leadIntoTheWait);
    ASSERT_FALSE(HasFailure());
    const long sessionsBefore = count("startSession");

    keysHeld = true;
    bool delivered = false;
    bool cancelledFirst = false;
    std::ptrdiff_t newsAt = -1;
    QElapsedTimer since;
    QTimer inside;
    QObject::connect(&inside, &QTimer::timeout, [&] {
        if (delivered) {
            keysHeld = keysHeld && !since.hasExpired(300);
            return;
        }
        if (!insideTheWait())
            return;
        delivered = true;
        cancelledFirst = happened("cancelAuthentication") || happened("cancelAuthtokChange");
        newsAt = std::ptrdiff_t(events_.size());
        // From the event loop, as LightDM's news comes: its handling may wait in turn.
        QTimer::singleShot(0, qApp, [this] { deliverTheNews(); });
        since.start();
    });
    inside.start(10);
    QTimer::singleShot(0, qApp, leadIntoTheWait);  // from the event loop, as LightDM's news comes
    ASSERT_TRUE(waitFor([&] { return delivered; })) << "the screen never waited";
    ASSERT_TRUE(waitFor([&] {
        return !keysHeld && QThread::currentThread()->loopLevel() == 0 && !QApplication::activePopupWidget() &&
               (showsPage(BaseWidget::LoginPanelPage) || happened("startSession"));
    }));
    inside.stop();
    QTest::qWait(200);

    const bool liveSuccess = wait() == ScreenWait::ChangeSuccessPage;
    EXPECT_EQ(count("startSession") - sessionsBefore, liveSuccess ? 1 : 0);
    if (endsTheConversation()) {
        EXPECT_TRUE(cancelledFirst) << "the page waited before LightDM was told";
    }
    for (auto event = events_.begin() + newsAt; event != events_.end(); ++event)
        EXPECT_TRUE(*event == "respond:" || event->rfind("respond:", 0) != 0) << "answered late: " << *event;
    if (liveSuccess)
        return;
    EXPECT_EQ(screen_->findChild<Primitives::ChangeAuthTokenWidget*>(), nullptr);
    const long started = count("startAuthentication");
    if (monitor_.hasToken(kTokenId)) {
        selectToken();
        logInWith(kUserPin);
        EXPECT_TRUE(waitFor([&] { return count("startAuthentication") > started; }));
    } else {
        screen_->showLogin();
        logInWithPassword("next-pw");
    }
}

INSTANTIATE_TEST_SUITE_P(, LateNewsDuringAWait, testing::ValuesIn(everyWaitAndNews()), nameOfLateNewsCase);

// Where the lock screen waits with events flowing, and what leads it there.
enum class LockScreenWait {
    PamFailureWhileThePanelShows,  // the one-second pause of the failure
    WrongPin,                      // the pause before the wrong PIN is shown
    TimeOutPage,                   // the fail page's press-any-key
    ChangeDialogTimeOutPage,       // the change dialog's time-out page, PAM having failed
    ChangeDialogSuccessPage,       // the change dialog's success page before the session
    UnblockDevicePage,             // the unblock dialog's device page, the token pulled
};

std::string nameOfWait(const testing::TestParamInfo<LockScreenWait>& info)
{
    static const char* const names[] = {"PamFailureWhileThePanelShows", "WrongPin", "TimeOutPage",
                                        "ChangeDialogTimeOutPage", "ChangeDialogSuccessPage", "UnblockDevicePage"};
    return names[int(info.param)];
}

class LockScreenGivesWay : public Screens, public testing::WithParamInterface<LockScreenWait> {
protected:
    bool waitsForAKey() const
    {
        return GetParam() != LockScreenWait::PamFailureWhileThePanelShows && GetParam() != LockScreenWait::WrongPin;
    }

    // Brings the lock screen to the point where the next step leads it into its wait; that step
    // is returned, to run once the switch is armed.
    std::function<void()> approachTheWait()
    {
        switch (GetParam()) {
        case LockScreenWait::PamFailureWhileThePanelShows:
            logInWithPassword("anna-pw");
            // PAM asks for the user name again, with an error: the panel shows it.
            pam_->error("Authentication failure");
            pam_->prompt("login:");
            EXPECT_TRUE(waitFor([&] { return showsPage(BaseWidget::LoginPanelPage); }));
            return [this] { pam_->fail(); };
        case LockScreenWait::WrongPin:
            selectToken();
            return [this] { logInWith("00000000"); };
        case LockScreenWait::TimeOutPage:
            logInWithPassword("anna-pw");
            return [this] { timeOut(); };
        case LockScreenWait::ChangeDialogTimeOutPage:
            EXPECT_NE(openChangeDialog(), nullptr);
            return [this] { pam_->fail(); };
        case LockScreenWait::ChangeDialogSuccessPage:
            if (auto* dialog = openChangeDialog())
                emit dialog->pinChangeRequested(QStringLiteral("24682468"));
            return [this] { pam_->succeed(); };
        case LockScreenWait::UnblockDevicePage:
            selectToken();
            dialogButton()->click();
            EXPECT_TRUE(showsPage(BaseWidget::UnblockPage));
            return [this] { rig_.remove(0); };
        }
        return {};
    }
};

// "Change user" while the lock screen waits (the greeter screen replaces it and Qt deletes it
// inside that wait): whatever led into the wait stops there, and nothing of the lock screen is
// used afterwards.
TEST_P(LockScreenGivesWay, InsideEachOfItsWaits)
{
    insertToken(domainToken(GetParam() == LockScreenWait::UnblockDevicePage ? 0 : 3));
    showLockedWindow(QString::fromUtf8(kAccount));
    QPointer<BaseWidget> lockScreen = screen_.get();
    auto* changeUser = lockScreen->findChild<Primitives::NavigationButton*>();
    ASSERT_NE(changeUser, nullptr);
    const std::function<void()> leadIntoTheWait = approachTheWait();
    ASSERT_FALSE(HasFailure());

    keysHeld = waitsForAKey();
    bool switched = false;
    QTimer inside;
    QObject::connect(&inside, &QTimer::timeout, [&] {
        const bool keyWait = QApplication::activePopupWidget() != nullptr;
        if (switched) {
            keysHeld = keysHeld && !lockScreen.isNull();  // the key comes once Qt deleted it
            return;
        }
        if (QThread::currentThread()->loopLevel() == 0 || keyWait != waitsForAKey())
            return;
        switched = true;
        if (changeUser->isVisible())
            changeUser->click();
        else
            emit static_cast<LockScreenWidget*>(lockScreen.data())->switchToGreeterRequested();
    });
    inside.start(10);
    QTimer::singleShot(0, qApp, leadIntoTheWait);  // from the event loop, as LightDM's news comes
    ASSERT_TRUE(waitFor([&] { return switched; })) << "the lock screen never waited";
    ASSERT_TRUE(waitFor([&] { return lockScreen.isNull() && !QApplication::activePopupWidget(); }));
    inside.stop();
    QTest::qWait(200);
    followWindowScreen();
    EXPECT_NE(dynamic_cast<GreeterWidget*>(screen_.get()), nullptr);
    EXPECT_FALSE(happened("startSession"));
}

INSTANTIATE_TEST_SUITE_P(, LockScreenGivesWay,
                         testing::Values(LockScreenWait::PamFailureWhileThePanelShows, LockScreenWait::WrongPin,
                                         LockScreenWait::TimeOutPage, LockScreenWait::ChangeDialogTimeOutPage,
                                         LockScreenWait::ChangeDialogSuccessPage, LockScreenWait::UnblockDevicePage),
                         nameOfWait);

// The locked user's conversation waits on a repeated user-name prompt when "Change user" is
// clicked: the next user's log-in starts a conversation of its own.
TEST_F(Screens, ChangeUserEndsTheLockedUsersConversation)
{
    showLockedWindow(QString::fromUtf8(kAccount));
    logInWithPassword("anna-pw");
    pam_->error("Authentication failure");
    pam_->prompt("login:");
    ASSERT_TRUE(waitFor([&] { return showsPage(BaseWidget::LoginPanelPage); }));
    const std::ptrdiff_t switchedAt = std::ptrdiff_t(events_.size());
    QPointer<BaseWidget> lockScreen = screen_.get();
    TestSupport::requireChild<Primitives::NavigationButton>(screen_.get())->click();
    ASSERT_TRUE(waitFor([&] { return lockScreen.isNull(); }));
    followWindowScreen();
    logInWithPassword("bob-pw");
    const std::ptrdiff_t cancelled = indexOf("cancelAuthentication", switchedAt);
    const std::ptrdiff_t started = indexOf("startAuthentication", switchedAt);
    EXPECT_NE(cancelled, -1);
    ASSERT_NE(started, -1) << "the greeter's log-in answered the locked user's prompt";
    EXPECT_LT(cancelled, started);
    EXPECT_EQ(indexOf("respond:bob", switchedAt), started + 1);
}

// Whether Qt shows the label's text as rich text.
bool rendersAsRichText(const QLabel* label)
{
    return label->textFormat() == Qt::RichText ||
           (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text()));
}

// A PAM module's message is outside input: markup in it is shown as it stands, on the issue
// panel (an ordinary failure) and on the fail page (one that ends the attempt).
TEST_F(Screens, PamMarkupIsShownAsItStands)
{
    for (const char* message : {"<b>Account</b> <a href=\"x\">expired</a>",
                                "<font color=red>Strong password regeneration failed</font>"}) {
        SCOPED_TRACE(message);
        showGreeter();
        logInWithPassword("bob-pw");
        pam_->error(message);
        pam_->fail();
        ASSERT_TRUE(waitFor([&] { return showsPage(BaseWidget::LoginPanelPage); }));
        int shown = 0;
        for (const QLabel* label : screen_->findChildren<QLabel*>()) {
            if (!label->text().contains(QStringLiteral("</")))
                continue;
            ++shown;
            EXPECT_FALSE(rendersAsRichText(label)) << label->text().toStdString();
        }
        EXPECT_GT(shown, 0) << "the message was not shown";
    }
}

// What the screen says when PAM fails without a text of its own: by the log-in's kind (token
// or password) and whether the change dialog was open.
TEST_F(Screens, PamFailureWithoutATextFallsBackByTheLogInsKind)
{
    struct Case {
        bool token;
        bool changeDialog;
        const char* shown;
    };
    for (const Case& c : {Case{false, false, "Login or password incorrect"}, Case{true, false, "An unknown error has occurred"},
                          Case{false, true, "Can't change password"}, Case{true, true, "Can't change PIN-code"}}) {
        SCOPED_TRACE(c.shown);
        if (c.token) {
            insertToken(domainToken());
            showGreeter();
            selectToken();
            logInWith(kUserPin);
            ASSERT_TRUE(waitFor([&] { return happened("startAuthentication"); }));
            pam_->prompt("PIN:");
        } else {
            showGreeter();
            logInWithPassword("bob-pw");
        }
        if (c.changeDialog) {
            pam_->prompt(c.token ? "New PIN:" : "New password:");
            ASSERT_TRUE(waitFor([&] { return showsPage(BaseWidget::ChangePage); }));
            screen_->onPamErrorReceived(QString());  // the only way there: PAM's texts are never empty
            EXPECT_TRUE(showsPage(BaseWidget::ChangePage));
            // The dialog keeps the text for its input page, behind its failure page.
            EXPECT_TRUE(
                shows(c.shown, TestSupport::requireChild<Primitives::ChangeAuthTokenWidget>(screen_.get())));
        } else {
            pam_->fail();
            EXPECT_TRUE(showsPage(BaseWidget::LoginPanelPage));
            EXPECT_TRUE(secretField() == nullptr || secretField()->text().isEmpty());
            EXPECT_TRUE(shows(c.shown));
        }
        screen_.reset();
        if (c.token)
            rig_.remove(0);
        login_.cancel();
        events_.clear();
    }
}

// A password change that PAM demands after a refused password (the field emptied, the text kept
// as the rejected secret) is answered with that secret as the current one.
TEST_F(Screens, ChangeAfterARefusedPasswordTakesItAsTheCurrentOne)
{
    showGreeter();
    logInWithPassword("old-pw");
    pam_->error("Password expired");
    pam_->prompt("Current password:");
    ASSERT_TRUE(waitFor([&] { return showsPage(BaseWidget::ChangePage); }));
    EXPECT_TRUE(secretField() == nullptr || secretField()->text().isEmpty());
    auto* dialog = screen_->findChild<Primitives::ChangeAuthTokenWidget*>();
    ASSERT_NE(dialog, nullptr);
    emit dialog->pinChangeRequested(QStringLiteral("new-pw"));
    EXPECT_EQ(count("respond:old-pw"), 2);  // once to the password prompt, once as the current one
    pam_->prompt("New password:");
    EXPECT_TRUE(happened("respond:new-pw"));
}

TEST_F(Screens, EmptyFieldsAreNamedAndNothingStarts)
{
    struct Case {
        bool token;
        bool login;
        const char* shown;
        bool byContinue = false;  // "Continue" clicked rather than Enter in the form
    };
    for (const Case& c : {Case{false, false, "Enter login"}, Case{false, true, "Enter password"},
                          Case{true, true, "Enter PIN-code"}, Case{true, true, "Enter PIN-code", true}}) {
        SCOPED_TRACE(c.shown);
        if (c.token)
            insertToken(domainToken());
        showGreeter();
        if (c.token)
            selectToken();
        else if (c.login)
            TestSupport::requireChild<QComboBox>(loginForm())->setCurrentIndex(0);
        else
            TestSupport::requireChild<QComboBox>(loginForm())->setCurrentIndex(-1);
        ASSERT_EQ(loginForm()->login().isEmpty(), !c.login);
        if (c.byContinue)
            dialogButton()->click();
        else
            screen_->requestLogin();
        EXPECT_TRUE(showsPage(BaseWidget::LoginPanelPage));
        EXPECT_TRUE(shows(c.shown));
        EXPECT_FALSE(happened("startAuthentication"));
        screen_.reset();
        if (c.token)
            rig_.remove(0);
    }
}

// The name that the process's log records carry, read off a record on standard error.
std::string loggerName()
{
    std::ostringstream out;
    std::streambuf* const previous = std::cerr.rdbuf(out.rdbuf());
    Corvane::Logger::instance().info("which logger");
    std::cerr.rdbuf(previous);
    const std::string record = out.str();
    return record.substr(0, record.find('['));
}

TEST_F(Screens, LockHintWithoutAUserFallsBackToTheGreeter)
{
    showLockedWindow(QString());
    EXPECT_NE(dynamic_cast<GreeterWidget*>(window_->currentScreen()), nullptr);
    EXPECT_EQ(loggerName(), "lightdm-greeter");
}

TEST_F(Screens, PasswordPageOffersTheUsersTheirPolicyLets)
{
    struct Case {
        const char* policy;  // null: no record
        bool offered;
    };
    for (const Case& c : {Case{"certonly", false}, Case{"certandpass", true}, Case{nullptr, true}}) {
        SCOPED_TRACE(c.policy ? c.policy : "no record");
        nlohmann::json records = nlohmann::json::array();
        if (c.policy)
            records.push_back({{"login", "bob"},
                               {"token_id", kTokenId},
                               {"object_id", "0a0b0c0d0e0f1011"},
                               {"auth_type", "cert"},
                               {"cert", "-"},
                               {"login_policy", c.policy}});
        rig_.writeLocalUsers(records);
        showGreeter();
        EXPECT_EQ(offeredUsers().contains("bob"), c.offered) << offeredUsers().join(',').toStdString();
        screen_.reset();
    }
}

// The lock screen never sends a session hint: LightDM returns to the locked session.
TEST_F(Screens, UnlockStartsTheSessionWithoutAHint)
{
    insertToken(domainToken());  // another user's token: the lock screen does not offer it
    showLockedWindow("bob");
    EXPECT_TRUE(tokenTiles().isEmpty());
    EXPECT_EQ(loggerName(), "lightdm-lockscreen");
    logInWithPassword("bob-pw");
    pam_->succeed();
    EXPECT_EQ(count("startSession"), 1);
    for (const std::string& event : events_)
        EXPECT_NE(event.rfind("setSessionHint", 0), 0u) << event;
}

// Without NetworkManager to control (none on the screens' bus), the network popup says so; no
// polling starts.
TEST_F(Screens, NetworkPopupSaysWhenNetworkManagerCannotBeControlled)
{
    ASSERT_FALSE(network_.canControlNetwork());
    showGreeter();
    auto* bar = screen_->findChild<Primitives::ActionBarGreeter*>();
    ASSERT_NE(bar, nullptr);
    EXPECT_TRUE(shows("NetworkManager is unavailable", bar->networkList()));
}

// The token page offers the token's accounts that exist on this host: one with a domain always,
// one without only when a local account has that very name (letter case counts), a shell path
// with "sh" in it and a home path with "/home" in it. The local accounts are the test's own.
TEST_F(Screens, TokenPageOffersTheAccountsOfThisHost)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "adding this host's test accounts (useradd) needs root";
    struct Case {
        std::string suffix;  // of the local account's name; empty: no local account is made
        TestSupport::AccountShape shape;
        std::string login;   // the token's account; empty: the local account's name
        bool domain;
        bool offered;
    };
    // The database alone names the homes: nothing is made there.
    const auto shaped = [](const std::string& shell, const std::string& home) {
        return TestSupport::AccountShape{.shell = shell, .home = home, .makeHome = false};
    };
    const std::string prefix = "cvt-" + std::to_string(getpid()) + "-";
    const Case cases[] = {
        {"", {}, "anna", true, true},
        {"", {}, "zz-nobody-here", false, false},
        // root's home is /root: not an account one logs in to here.
        {"", {}, "root", false, false},
        {"sh", shaped("/bin/sh", "/home/" + prefix + "sh"), "", false, true},
        {"sh", shaped("/bin/sh", "/home/" + prefix + "sh"), "C" + prefix.substr(1) + "sh", false, false},
        {"varhome", shaped("/bin/sh", "/var/home/" + prefix + "varhome"), "", false, true},
        {"gitshell", shaped("/usr/bin/git-shell", "/home/" + prefix + "gitshell"), "", false, true},
        {"nologin", shaped("/usr/sbin/nologin", "/home/" + prefix + "nologin"), "", false, false},
        {"srv", shaped("/bin/sh", "/srv/" + prefix + "srv"), "", false, false},
    };
    for (const Case& c : cases) {
        std::optional<TestSupport::MarkedUser> local;
        if (!c.suffix.empty())
            local.emplace(prefix + c.suffix, kTestAccountMarker, c.shape);
        const std::string login = c.login.empty() ? local->name() : c.login;
        SCOPED_TRACE(login + (local ? " (shell " + c.shape.shell + ", home " + c.shape.home + ")" : ""));
        // An account of this host is granted by a local record tying it to the token.
        nlohmann::json records = nlohmann::json::array();
        if (!c.domain)
            records.push_back(
                {{"login", login}, {"token_id", kTokenId}, {"object_id", "0a0b0c0d0e0f1011"}, {"auth_type", "passwd"}});
        rig_.writeLocalUsers(records);
        insertToken(c.domain ? domainToken() : TokenRig::token("000003E8", login));
        showGreeter();
        selectToken();
        const QString offered = QString::fromStdString(c.domain ? login + "@corp.example" : login);
        EXPECT_EQ(offeredUsers(), c.offered ? QStringList{offered} : QStringList{});
        screen_.reset();
        rig_.remove(0);
        ASSERT_TRUE(waitFor([&] { return !monitor_.hasToken(kTokenId); }));
    }
}

// The locked user's certificate on the token: near its end the page warns and still offers
// "Continue"; expired, "Continue" is gone. On the greeter, choosing another of the token's accounts
// after the one whose certificate has expired brings "Continue" back.
TEST_F(Screens, CertificateNearItsEndWarnsAndAnExpiredOneOffersNoContinue)
{
    nlohmann::json twoAccounts = domainToken();
    nlohmann::json users = nlohmann::json::parse(twoAccounts["objects"][0]["value"].get<std::string>());
    nlohmann::json second = users[0];
    second["login"] = "carl";
    users.push_back(second);
    twoAccounts["objects"][0]["value"] = users.dump();
    insertToken(twoAccounts);
    showLockScreen(kAccount);
    ASSERT_TRUE(waitFor([&] { return !tokenTiles().isEmpty(); }));
    for (const int days : {5, -1}) {
        SCOPED_TRACE(days);
        Primitives::TokenDesc token = monitor_.tokens().first();
        token.accounts[QString::fromUtf8(kAccount)] = days;
        screen_->showLogin();
        screen_->showTokenLogin(token);
        EXPECT_EQ(dialogButton()->isVisibleTo(screen_.get()), days != -1);
        if (days == 5) {
            EXPECT_TRUE(shows(QString::fromStdString(*Corvane::certificateExpiryWarning(days)).replace('\n', ' ')));
        }
    }

    screen_.reset();
    showGreeter();
    selectToken();
    ASSERT_FALSE(HasFatalFailure());
    const QString expired = QStringLiteral("carl@corp.example");
    Primitives::TokenDesc token = monitor_.tokens().first();
    token.accounts[QString::fromUtf8(kAccount)] = 30;
    token.accounts[expired] = -1;
    screen_->showTokenLogin(token);
    ASSERT_EQ(offeredUsers(), (QStringList{QString::fromUtf8(kAccount), expired}));
    auto* accounts = TestSupport::requireChild<QComboBox>(loginForm());
    accounts->setCurrentIndex(1);
    EXPECT_FALSE(dialogButton()->isVisibleTo(screen_.get())) << "with the expired certificate";
    accounts->setCurrentIndex(0);
    EXPECT_TRUE(dialogButton()->isVisibleTo(screen_.get())) << "with the valid certificate again";
    EXPECT_EQ(dialogButton()->type(), Primitives::DialogButton::Continue);
}

}  // namespace
