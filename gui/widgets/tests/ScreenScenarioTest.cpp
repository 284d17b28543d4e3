// The log-in screens driven as a user would: the real log-in manager over a PAM bridge that
// records what LightDM would be asked (the only fake, at the LightDM boundary), the real token
// monitor and application object over the test token module, and the real widgets.
#include "FakePamManager.h"
#include "ScreenTokenRig.h"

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
#include "NetworkMonitor.h"
#include "PasswordBox.h"
#include "PowerOffManager.h"
#include "StatusWidgets.h"
#include "TokenButton.h"
#include "TokenMonitor.h"
#include "TokenStatusTiles.h"
#include "UnblockPinWidget.h"
#include "UserManager.h"

#include "corvane/Application.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QTest>
#include <QThreadPool>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <ostream>
#include <string_view>

namespace {

using namespace ScreenTest;

constexpr const char* kTokenId = "1000";  // serial 000003E8
constexpr const char* kAccount = "anna@corp.example";

QApplication& application()
{
    static int argc = 1;
    static char name[] = "screen_scenario_tests";
    static char* argv[] = {name, nullptr};
    static QApplication app(argc, argv);
    return app;
}

// Keeps Qt's events flowing until the condition holds; false when it did not within the limit.
template <typename Condition>
bool waitFor(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(10))
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QTest::qWait(10);
    }
    return true;
}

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
    explicit FirstKeyWaitInterrupter(std::function<void()> interrupt)
    {
        keysHeld = true;
        QObject::connect(&timer_, &QTimer::timeout, [this, interrupt = std::move(interrupt)] {
            QWidget* popup = QApplication::activePopupWidget();
            if (!popup)
                return;
            if (!firstWait_) {
                firstWait_ = popup;
                interrupt();
                since_.start();
            } else if (popup != firstWait_ || since_.hasExpired(5000)) {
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

// Copies of an ASCII secret in the process's writable memory (heap, freed heap, stacks, anonymous
// mappings), by form: UTF-8 (one byte a character, one after another), UTF-16 (two bytes a
// character, the high one zero) and spread out (one character every `distance` bytes, as in an
// array of records that hold one character each, the records of a line edit's undo history).
struct SecretCopies {
    int utf8 = 0;
    int utf16 = 0;
    int spread = 0;
};

std::ostream& operator<<(std::ostream& out, const SecretCopies& copies)
{
    return out << "UTF-8 " << copies.utf8 << ", UTF-16 " << copies.utf16 << ", spread " << copies.spread;
}

bool liesAt(const unsigned char* at, const unsigned char* end, std::string_view secret, std::size_t distance)
{
    if (static_cast<std::size_t>(end - at) < (secret.size() - 1) * distance + 1)
        return false;
    for (std::size_t i = 0; i < secret.size(); ++i)
        if (at[i * distance] != static_cast<unsigned char>(secret[i]))
            return false;
    return true;
}

bool highBytesZero(const unsigned char* at, const unsigned char* end, std::size_t characters, std::size_t distance)
{
    for (std::size_t i = 0; i < characters; ++i)
        if (at + i * distance + 1 >= end || at[i * distance + 1] != 0)
            return false;
    return true;
}

SecretCopies copiesInWritableMemory(std::string_view secret)
{
    constexpr std::size_t kWidestRecord = 64;
    SecretCopies copies;
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        unsigned long start = 0;
        unsigned long end = 0;
        char permissions[5] = {};
        if (std::sscanf(line.c_str(), "%lx-%lx %4s", &start, &end, permissions) != 3)
            continue;
        if (permissions[0] != 'r' || permissions[1] != 'w')
            continue;
        const auto* const last = reinterpret_cast<const unsigned char*>(end);
        auto* at = reinterpret_cast<const unsigned char*>(start);
        while ((at = static_cast<const unsigned char*>(std::memchr(at, secret[0], last - at)))) {
            for (std::size_t distance = 1; distance <= kWidestRecord; ++distance) {
                if (!liesAt(at, last, secret, distance))
                    continue;
                if (distance == 1)
                    ++copies.utf8;
                else if (distance == 2 && highBytesZero(at, last, secret.size(), 2))
                    ++copies.utf16;
                else
                    ++copies.spread;
            }
            ++at;
        }
    }
    return copies;
}

class FixedKeyboard : public Managers::KeyBoardManager {
public:
    QString currentLayout() override { return QStringLiteral("us"); }
    void switchToNextLayout() override {}
    const std::set<QString>& switchShortcuts() override { return shortcuts_; }

private:
    std::set<QString> shortcuts_;
};

class FixedUsers : public Managers::UserManager {
public:
    QList<Username> users() override { return {Username::fromQString("bob")}; }
    QStringList sessions() override { return {QStringLiteral("demo")}; }
    QString lastSession() override { return QStringLiteral("demo"); }
};

class RecordedPower : public Managers::PowerOffManager {
public:
    void shutdown() override {}
    void reboot() override {}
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
        return std::make_shared<RecordedPower>();
    }

private:
    QString user_;
    std::shared_ptr<Managers::PamManager> pam_;
};

class Screens : public testing::Test {
protected:
    Screens()
    {
        application();
        GuiParams::instance();
        pressKeysOnModalDialogs();
        rig_.writeLocalUsers(nlohmann::json::array());
    }

    ~Screens() override
    {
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

    void showGreeter()
    {
        monitor_.resetUser();
        auto screen = std::make_unique<GreeterWidget>(&login_, &keyboard_, &users_, &power_, &monitor_, &network_, nullptr);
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
        if (auto* accounts = screen_->currentLoginHolder()->findChild<QComboBox*>())
            accounts->setCurrentIndex(0);
    }

    Primitives::DialogPinEdit* secretField() const
    {
        for (auto* field : screen_->currentLoginHolder()->findChildren<Primitives::DialogPinEdit*>())
            if (field->isVisibleTo(screen_.get()))
                return field;
        return nullptr;
    }

    QString secretError() const
    {
        for (auto* box : screen_->currentLoginHolder()->findChildren<Primitives::PasswordBox*>())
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
        return nullptr;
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

    bool happened(const std::string& event) const
    {
        return std::find(events_.begin(), events_.end(), event) != events_.end();
    }

    long count(const std::string& event) const { return std::count(events_.begin(), events_.end(), event); }

    bool showsPage(int key) const { return screen_->currentMainPage() == key; }

    TokenRig rig_;
    std::vector<std::string> events_;
    std::shared_ptr<FakePamManager> pam_ = std::make_shared<FakePamManager>(events_);
    Managers::LoginManager login_{pam_};
    FixedKeyboard keyboard_;
    FixedUsers users_;
    RecordedPower power_;
    Utils::TokenMonitor monitor_{nullptr};
    Utils::Network::Monitor network_{nullptr};
    std::unique_ptr<BaseWidget> screen_;
};

TEST_F(Screens, TokenLogInChecksThePinThenAnswersPam)
{
    insertToken(domainToken());
    showGreeter();
    selectToken();
    logInWith(kUserPin);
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
    QMetaObject::invokeMethod(dialog->findChild<Primitives::LoadingStatusWidget*>(), "timeout", Qt::QueuedConnection);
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
    static const char kRefusedPin[] = "58204173962846193750";
    insertToken(domainToken());
    showGreeter();
    selectToken();
    typeSecret(kRefusedPin);
    screen_->requestLogin();
    ASSERT_TRUE(waitFor([&] { return !secretError().isEmpty(); }));
    QThreadPool::globalInstance()->waitForDone();
    QTest::qWait(100);
    const SecretCopies copies = copiesInWritableMemory(kRefusedPin);
    EXPECT_EQ(copies.utf8 + copies.utf16 + copies.spread, 0) << copies;
}

// A typed password that PAM refused lives on only as the screen's captured UTF-8 copies (the
// attempt's and the rejected secret, for a password change PAM may demand next): no UTF-16 copy
// of the field or of the conversation, and no undo records of it.
TEST_F(Screens, RefusedPasswordLeavesOnlyItsCapturedCopies)
{
    static const char kRefusedPassword[] = "Tq4-vXw83rNb-Lm6zPk2Hd9s";
    showLockScreen("bob");
    ASSERT_TRUE(waitFor([&] { return screen_->currentLoginHolder() && secretField() != nullptr; }));
    typeSecret(kRefusedPassword);
    screen_->requestLogin();
    ASSERT_TRUE(waitFor([&] { return happened("respond:bob"); }));
    pam_->prompt("Password: ");
    ASSERT_TRUE(happened(std::string("respond:") + kRefusedPassword));
    pam_->error("Authentication failure");
    pam_->fail();
    ASSERT_TRUE(waitFor([&] { return showsPage(BaseWidget::LoginPanelPage); }));
    QThreadPool::globalInstance()->waitForDone();
    QTest::qWait(100);
    events_.clear();  // the fake bridge's own record of what it was given
    const SecretCopies copies = copiesInWritableMemory(kRefusedPassword);
    EXPECT_EQ(copies.utf16 + copies.spread, 0) << copies;
    EXPECT_LE(copies.utf8, 2) << copies;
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
}

TEST_F(Screens, UnblockWithTheAdministratorPinGivesTheTokenBack)
{
    insertToken(domainToken(0));
    showGreeter();
    selectToken();
    ASSERT_EQ(dialogButton()->type(), Primitives::DialogButton::Unblock);
    dialogButton()->click();
    ASSERT_TRUE(showsPage(BaseWidget::UnblockPage));
    auto* dialog = screen_->findChild<Primitives::UnblockPinWidget*>();
    ASSERT_NE(dialog, nullptr);
    screen_->unblockPinRequested(kAdminPin, "24682468");
    ASSERT_TRUE(waitFor([&] { return dialog->currentKey() == quint64(Primitives::UnblockPinWidget::SuccessPage); }));
    EXPECT_FALSE(monitor_.tokens().first().userPinBlocked);
    EXPECT_EQ(rig_.state(0).value("user_attempts_left", -1), 3);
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
    insertToken(domainToken(0, 1));
    showGreeter();
    selectToken();
    dialogButton()->click();
    ASSERT_TRUE(showsPage(BaseWidget::UnblockPage));
    QPointer<Primitives::UnblockPinWidget> dialog = screen_->findChild<Primitives::UnblockPinWidget*>();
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

TEST_F(Screens, ResultAfterTheTimeOutStartsNoPam)
{
    insertToken(domainToken());
    showGreeter();
    selectToken();
    logInWith(kUserPin);
    // The time-out fires before the PIN check's result is handed to the screen.
    auto* waiting = screen_->findChild<Primitives::LoadingStatusWidget*>();
    ASSERT_TRUE(showsPage(BaseWidget::WaitingPage));
    QMetaObject::invokeMethod(waiting, "timeout");
    ASSERT_TRUE(waitFor([&] { return showsPage(BaseWidget::LoginPanelPage); }));
    QThreadPool::globalInstance()->waitForDone();
    QTest::qWait(200);
    EXPECT_FALSE(happened("startAuthentication"));
}

TEST_F(Screens, NoTokenLayerStillOffersThePasswordPage)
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

TEST_F(Screens, LockScreenOfACertificateOnlyUserWantsTheToken)
{
    rig_.writeLocalUsers(nlohmann::json::array({{{"login", "anna@corp.example"},
                                                 {"token_id", kTokenId},
                                                 {"object_id", "0a0b0c0d0e0f1011"},
                                                 {"auth_type", "cert"},
                                                 {"cert", "-"},
                                                 {"login_policy", "certonly"}}}));
    showLockScreen(kAccount);
    EXPECT_FALSE(dialogButton()->isVisibleTo(screen_.get()));
    insertToken(domainToken());
    ASSERT_TRUE(waitFor([&] { return screen_->currentLoginHolder() && secretField() != nullptr; }));
    EXPECT_TRUE(dialogButton()->isVisibleTo(screen_.get()));
}

}  // namespace
