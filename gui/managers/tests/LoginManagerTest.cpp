/*
 * Drives a LoginManager against a fake PAM bridge and checks three things: what it sends to the
 * bridge, which signals it emits and what it logs. The tests play LightDM's side through pam
 * (prompt, message, error, succeed, fail) and the screen's side through the manager's own methods.
 * Bridge calls and signals land in the same event list, so an expected list also fixes the order
 * between the two. takeEvents() empties that list, so a check covers just what happened since the
 * previous take. Answers are logged under a label, which lets a test tell apart two answers that
 * are both empty.
 */
#include "LoginManager.h"

#include "CapturingLogger.h"
#include "FakePamManager.h"
#include "TestCatalogue.h"
#include "testsupport/TempDir.h"
#include "utils/Translations.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace {

using Managers::LoginManager;

// googletest builds a new fixture for each test, so no event or stored secret passes from one test
// to the next. Member order matters: the log is installed before the manager exists, and the
// manager is destroyed before the event list that its bridge and its signal handlers write to.
class LoginManagerTest : public testing::Test {
protected:
    LoginManagerTest()
    {
        auto bridge = std::make_shared<FakePamManager>(events);
        // The raw pointer has to be taken before the move, which leaves bridge empty. From then on
        // the manager's shared_ptr keeps the fake alive, so pam is valid as long as manager is.
        pam = bridge.get();
        manager = std::make_unique<LoginManager>(std::move(bridge));
        // The handlers record the signal's name and, where there is one, its text after a colon.
        // An empty text thus shows up as "loginFailed:", which the tests tell apart from no signal
        // at all.
        QObject::connect(manager.get(), &LoginManager::loginFailed,
                         [this](const QString& m) { events.push_back("loginFailed:" + m.toStdString()); });
        QObject::connect(manager.get(), &LoginManager::successLogin, [this] { events.push_back("successLogin"); });
        QObject::connect(manager.get(), &LoginManager::errorReceived,
                         [this](const QString& m) { events.push_back("errorReceived:" + m.toStdString()); });
        QObject::connect(manager.get(), &LoginManager::passwordChangeRequested,
                         [this] { events.push_back("passwordChangeRequested"); });
    }

    // The contents move out and the vector object itself stays in place, so the fake and the
    // handlers go on writing to the same list.
    std::vector<std::string> takeEvents() { return std::exchange(events, {}); }

    // The label (or the answer) that the last answer was logged with.
    std::string lastAnswerLog() const
    {
        const std::string prefix = "Answer(genericMode): ";
        // Searching from the back finds the newest answer. rfind with position 0 can match just at
        // the start of the line, so it works as a "starts with" test.
        for (auto it = log->debug.rbegin(); it != log->debug.rend(); ++it)
            if (it->rfind(prefix, 0) == 0)
                return it->substr(prefix.size());
        // Differs from an empty string, which would mean that an answer was logged with an empty
        // label.
        return "<none>";
    }

    std::shared_ptr<CapturingLogger::Messages> log = CapturingLogger::install();
    std::vector<std::string> events;
    FakePamManager* pam = nullptr;
    std::unique_ptr<LoginManager> manager;
};

using Events = std::vector<std::string>;

// The plain course of a log-in. The user name goes out without the test sending a prompt and is
// logged as it is; the password waits for its prompt and is logged as AUTHTOK. The session starts
// on startSession(), not on the success itself.
TEST_F(LoginManagerTest, PasswordLogInAnswersUserNameThenPassword)
{
    manager->login({"alice", ""}, "s3cret-pw", LoginManager::Password, std::nullopt);
    EXPECT_EQ(takeEvents(), (Events{"startAuthentication", "respond:alice"}));
    EXPECT_EQ(lastAnswerLog(), "alice");
    pam->prompt("Password: ");
    EXPECT_EQ(takeEvents(), (Events{"respond:s3cret-pw"}));
    EXPECT_EQ(lastAnswerLog(), "AUTHTOK");
    pam->succeed();
    EXPECT_EQ(takeEvents(), (Events{"successLogin"}));
    manager->startSession();
    EXPECT_EQ(takeEvents(), (Events{"startSession"}));
    EXPECT_FALSE(log->anyContains("s3cret-pw"));
}

// A domain is joined to the user name with "@"; with an empty domain, as in the other tests, the
// bare name is sent. The token id may be asked for repeatedly, but the PIN is dropped once used:
// the second "PIN:" gets an empty answer. Sending the same PIN again could cost the user another
// failed try on the token.
TEST_F(LoginManagerTest, TokenLogInAnswersTokenIdEachTimeAndPinOnce)
{
    manager->login({"alice", "corp.example"}, "4711", LoginManager::Pin, QString("tok-42"));
    EXPECT_EQ(takeEvents(), (Events{"startAuthentication", "respond:alice@corp.example"}));
    pam->prompt("Token-ID:");
    pam->prompt("Token-ID:");
    EXPECT_EQ(lastAnswerLog(), "tok-42");
    pam->prompt("PIN:");
    EXPECT_EQ(lastAnswerLog(), "AUTHTOK");
    pam->prompt("PIN:");  // the PIN was given once and forgotten
    EXPECT_EQ(lastAnswerLog(), "EMPTY_TO_RESET_AUTH");
    EXPECT_EQ(takeEvents(), (Events{"respond:tok-42", "respond:tok-42", "respond:4711", "respond:"}));
    EXPECT_FALSE(log->anyContains("4711"));
}

// One row: the prompt, the text that must reach PAM and the label that must reach the log. For a
// user name or token id the two are equal; for a secret the label names its kind, so that the
// value stays out of the log.
struct AnswerCase {
    const char* prompt;
    const char* answer;
    const char* label;
};

// A manager holding every kind of data: user "bob", PIN-kind secret "old1" (a change sets the
// secret to the old one), old "old1", new "new1", confirmation "conf1", token id "tok-7".
const AnswerCase answerCases[] = {
    {"Username:", "bob", "bob"},
    {"LOGIN:", "bob", "bob"},
    {"Пользователь:", "bob", "bob"},
    {"Retype new password:", "conf1", "NEW_AUTHTOK_CONFIRM"},
    {"Enter new PIN again:", "conf1", "NEW_AUTHTOK_CONFIRM"},
    {"Повторите PIN:", "conf1", "NEW_AUTHTOK_CONFIRM"},
    {"New password:", "new1", "NEW_AUTHTOK"},
    {"НОВЫЙ пароль:", "new1", "NEW_AUTHTOK"},
    {"Current PIN:", "old1", "OLD_AUTHTOK"},
    {"Текущий пароль:", "old1", "OLD_AUTHTOK"},
    {"Pin:", "old1", "AUTHTOK"},
    {"Password:", "", "EMPTY"},  // a password prompt while a PIN is expected
    {"Пароль:", "", "EMPTY"},
    {"TOKEN-ID:", "tok-7", "tok-7"},
    {"Smart card code:", "", "EMPTY_TO_RESET_AUTH"},
};

// Answering can use up data, so a row gets a bridge and a manager of its own. The log is shared by
// all rows, which lets the check after the loop cover the four secrets across the whole table.
TEST_F(LoginManagerTest, EachPromptIsAnsweredFromTheDataOfItsKind)
{
    for (const AnswerCase& c : answerCases) {
        SCOPED_TRACE(c.prompt);
        std::vector<std::string> rowEvents;
        auto bridge = std::make_shared<FakePamManager>(rowEvents);
        LoginManager row(bridge);
        row.login({"alice", ""}, "1111", LoginManager::Pin, QString("tok-7"));
        // Replaces the user and the secret given to login(): "Username:" now yields "bob" rather
        // than "alice", and "Pin:" yields "old1" rather than "1111". The kind stays Pin and the
        // token id stays "tok-7", since neither is passed here.
        row.changeAuthToken({"bob", ""}, "old1", "new1", "conf1");
        // Drops what the log-in itself sent, so that the row compares just the answer to its own
        // prompt.
        rowEvents.clear();
        bridge->prompt(c.prompt);
        EXPECT_EQ(rowEvents, (Events{std::string("respond:") + c.answer}));
        EXPECT_EQ(lastAnswerLog(), c.label);
    }
    for (const char* secret : {"1111", "old1", "new1", "conf1"})
        EXPECT_FALSE(log->anyContains(secret)) << secret;
}

// A password must not be sent as a PIN, nor the other way round. The mismatched prompt gets an
// empty answer labelled EMPTY, and "pw" is kept for the password prompt that follows.
// EMPTY_TO_RESET_AUTH is the other empty answer, given when there is nothing stored that fits.
TEST_F(LoginManagerTest, WrongKindOfSecretPromptGetsAnEmptyAnswerAndKeepsTheSecret)
{
    manager->login({"alice", ""}, "pw", LoginManager::Password, std::nullopt);
    takeEvents();
    pam->prompt("PIN:");
    EXPECT_EQ(lastAnswerLog(), "EMPTY");
    pam->prompt("Password:");
    EXPECT_EQ(lastAnswerLog(), "AUTHTOK");
    EXPECT_EQ(takeEvents(), (Events{"respond:", "respond:pw"}));
}

// Covers an expired PIN. The prompt for a new one cannot be answered from the log-in data, so it
// is put aside and the user is asked; changeAuthToken() then answers the waiting prompt at once,
// before the confirmation prompt arrives.
TEST_F(LoginManagerTest, SecretChangeWaitsForTheUserThenAnswersNewAndConfirmation)
{
    manager->login({"alice", ""}, "1234", LoginManager::Pin, QString("tok"));
    pam->prompt("PIN:");
    takeEvents();
    // An error text emits nothing by itself. It is stored and comes out with the next event that
    // reports it, here just before the change request, so the user sees why a new PIN is wanted.
    pam->error("Your PIN has expired");
    pam->prompt("New PIN:");
    EXPECT_EQ(takeEvents(), (Events{"errorReceived:Your PIN has expired", "passwordChangeRequested"}));
    EXPECT_TRUE(std::count(log->debug.begin(), log->debug.end(), "Handle request later"));
    manager->changeAuthToken({"alice", ""}, "1234", "5678", "5678");
    EXPECT_EQ(lastAnswerLog(), "NEW_AUTHTOK");
    pam->prompt("Retype new PIN:");
    EXPECT_EQ(lastAnswerLog(), "NEW_AUTHTOK_CONFIRM");
    EXPECT_EQ(takeEvents(), (Events{"respond:5678", "respond:5678"}));
    // A cancellation after the demand goes to the secret change.
    manager->interrupt("Too slow");
    EXPECT_EQ(takeEvents(), (Events{"cancelAuthtokChange", "loginFailed:Too slow"}));
    EXPECT_FALSE(log->anyContains("5678"));
    EXPECT_FALSE(log->anyContains("1234"));
}

// The secret typed at log-in is not used for a "Current password:" prompt; the user is asked
// instead. Once the change data arrives, "pw" answers the waiting prompt, "pw" again the plain
// one, and "pw2" the new secret and its confirmation, which makes four answers for one
// changeAuthToken() call.
TEST_F(LoginManagerTest, OldSecretPromptWithoutDataRequestsAChange)
{
    manager->login({"alice", ""}, "pw", LoginManager::Password, std::nullopt);
    takeEvents();
    pam->prompt("Current password:");
    EXPECT_EQ(takeEvents(), (Events{"passwordChangeRequested"}));
    manager->changeAuthToken({"alice", ""}, "pw", "pw2", "pw2");
    pam->prompt("Password:");  // a plain secret prompt now takes the old secret
    pam->prompt("New password:");
    pam->prompt("Repeat new password:");
    EXPECT_EQ(takeEvents(), (Events{"respond:pw", "respond:pw", "respond:pw2", "respond:pw2"}));
}

// With no prompt waiting there is nothing to answer, and storing the data must not start an
// authentication either.
TEST_F(LoginManagerTest, ChangeWithoutPendingPromptOnlyStoresTheData)
{
    manager->changeAuthToken({"alice", ""}, "a", "b", "b");
    EXPECT_TRUE(takeEvents().empty());
}

// If PAM has asked for the name before the user typed one, the conversation is already running.
// login() then answers the waiting prompt, and startAuthentication is absent from the events.
TEST_F(LoginManagerTest, LoginWhilePromptPendsAnswersItWithoutRestarting)
{
    pam->prompt("login:");
    EXPECT_TRUE(takeEvents().empty());
    manager->login({"carol", ""}, "pw", LoginManager::Password, std::nullopt);
    EXPECT_EQ(takeEvents(), (Events{"respond:carol"}));
}

// Without a user name the prompt cannot be answered, so it waits. The stored error is passed on at
// that moment, or the user would face an empty name field without learning why.
TEST_F(LoginManagerTest, UserNamePromptWithoutUserWaitsAfterReportingTheStoredError)
{
    pam->error("Authentication failure");
    pam->prompt("login:");
    EXPECT_EQ(takeEvents(), (Events{"errorReceived:Authentication failure"}));
    EXPECT_EQ(log->debug.back(), "Handle request later");
}

// An error normally gives way to the next non-empty one, but a regeneration failure stays, because
// the general failure text that follows it would hide the real cause. Here neither "Authentication
// failure" nor the empty text displaces it.
TEST_F(LoginManagerTest, FirstRegenerationFailureTextStaysTheError)
{
    manager->login({"alice", ""}, "pw", LoginManager::Password, std::nullopt);
    takeEvents();
    pam->error("Strong password regeneration failed: token is full");
    pam->error("Authentication failure");
    pam->error("");
    pam->fail();
    EXPECT_EQ(takeEvents(), (Events{"loginFailed:Strong password regeneration failed: token is full"}));
    // The next log-in clears the latch; a failure without an error reports an empty text.
    manager->login({"alice", ""}, "pw", LoginManager::Password, std::nullopt);
    pam->error("Authentication failure");
    pam->error("Account locked");
    pam->error("");  // an empty text replaces no stored one
    pam->fail();
    // The first failure has reported "Account locked" and cleared it, so the second has no text
    // left to report.
    pam->fail();
    EXPECT_EQ(takeEvents(), (Events{"startAuthentication", "respond:alice", "loginFailed:Account locked", "loginFailed:"}));
}

// PAM texts may arrive translated, so the latch has to know the translated wording as well. The
// catalogue's text stands after "Ошибка: " here, which shows that it is looked for inside the
// message and need not be the whole of it.
TEST_F(LoginManagerTest, TranslatedRegenerationFailureTextAlsoLatchesTheError)
{
    TestSupport::TempDir dir;
    if (!makeRussianCatalogue(dir.path(), {{"Strong password regeneration failed", "Сбой обновления пароля"}}))
        GTEST_SKIP() << "msgfmt is not installed";
    initTranslations("ru_RU.UTF-8", dir.path());
    manager->login({"alice", ""}, "pw", LoginManager::Password, std::nullopt);
    takeEvents();
    pam->error("Ошибка: Сбой обновления пароля");
    pam->error("Authentication failure");
    pam->fail();
    EXPECT_EQ(takeEvents(), (Events{"loginFailed:Ошибка: Сбой обновления пароля"}));
}

// An unused password must not outlive a failed attempt. The later prompt is still answered, but
// with an empty text, unlike a prompt that comes after interrupt() or cancel(), which gets no
// answer.
TEST_F(LoginManagerTest, FailureResetsTheStoredData)
{
    manager->login({"alice", ""}, "pw", LoginManager::Password, std::nullopt);
    pam->fail();
    takeEvents();
    pam->prompt("Password:");
    EXPECT_EQ(lastAnswerLog(), "EMPTY_TO_RESET_AUTH");
}

// The screens' reaction to the failure may wait for a key: LightDM has been told by then.
TEST_F(LoginManagerTest, InterruptCancelsTheAuthenticationBeforeReportingTheFailure)
{
    manager->login({"alice", ""}, "pw", LoginManager::Password, std::nullopt);
    pam->error("ignored, replaced by the time-out text");
    takeEvents();
    manager->interrupt("Authentication took longer\nthan expected. Please\ntry again.");
    EXPECT_EQ(takeEvents(), (Events{"cancelAuthentication",
                                    "loginFailed:Authentication took longer\nthan expected. Please\ntry again."}));
    pam->prompt("Password:");  // the abandoned conversation's prompt goes unanswered
    EXPECT_EQ(takeEvents(), Events{});
}

// The texts must match in case to switch the state. A failure ends the regeneration too; otherwise
// one whose closing message never came would count as running for good.
TEST_F(LoginManagerTest, RegenerationIsInProgressOnlyBetweenItsMessages)
{
    EXPECT_TRUE(manager->noRegenerationInProgress());
    pam->message("Strong password regeneration started");
    EXPECT_FALSE(manager->noRegenerationInProgress());
    pam->message("strong password regeneration finished");  // case-sensitive: no change
    EXPECT_FALSE(manager->noRegenerationInProgress());
    pam->message("Strong password regeneration finished");
    EXPECT_TRUE(manager->noRegenerationInProgress());
    pam->message("Strong password regeneration started");
    pam->fail();
    EXPECT_TRUE(manager->noRegenerationInProgress());
}

// The hint goes through at once, without waiting for an authentication to start. After the
// cancellation the password is still unsent, yet the prompt for it stays unanswered.
TEST_F(LoginManagerTest, SessionHintAndCancellationGoToTheBridge)
{
    manager->setSessionHint("xfce");
    manager->login({"alice", ""}, "pw", LoginManager::Password, std::nullopt);
    manager->cancelAuthtokChange();
    EXPECT_EQ(takeEvents(), (Events{"setSessionHint:xfce", "startAuthentication", "respond:alice", "cancelAuthtokChange"}));
    pam->prompt("Password:");
    EXPECT_EQ(takeEvents(), Events{});
}

// The weak pointer watches the bridge without owning it. The shared pointer is moved into the
// manager, leaving it as the owner; if manager and bridge kept each other alive, the pointer would
// not expire at the end of the block.
TEST_F(LoginManagerTest, DestroyingTheManagerReleasesTheBridge)
{
    std::weak_ptr<Managers::PamManager> bridge;
    {
        std::vector<std::string> own;
        auto shared = std::make_shared<FakePamManager>(own);
        bridge = shared;
        LoginManager local(std::move(shared));
        EXPECT_FALSE(bridge.expired());
    }
    EXPECT_TRUE(bridge.expired());
}

// LightDM reports the success of an authentication that was given up (a slow PAM stack that
// answers after the time-out, or after the screen moved on): no session comes of it.
TEST_F(LoginManagerTest, SuccessOfAnAbandonedConversationIsIgnored)
{
    // The endings run one after another on the same manager, so each round also starts from the
    // state the previous ending left behind.
    const std::vector<std::pair<const char*, std::function<void()>>> endings{
        {"interrupt", [this] { manager->interrupt("Too slow"); }},
        {"failure", [this] { pam->fail(); }},
        {"secret change cancelled", [this] { manager->cancelAuthtokChange(); }},
        {"conversation abandoned", [this] { manager->cancel(); }},
    };
    for (const auto& [name, end] : endings) {
        SCOPED_TRACE(name);
        manager->login({"alice", ""}, "pw", LoginManager::Password, std::nullopt);
        end();
        takeEvents();
        pam->succeed();
        // Called although no successLogin came, to show that the ignored success has not quietly
        // allowed a session.
        manager->startSession();
        EXPECT_EQ(takeEvents(), Events{});
    }
    pam->succeed();  // nothing was ever started
    manager->startSession();
    EXPECT_EQ(takeEvents(), Events{});
    // The counterpart: after all the ignored successes, one that belongs to a live conversation
    // still gets through.
    manager->login({"alice", ""}, "pw", LoginManager::Password, std::nullopt);
    pam->succeed();
    EXPECT_EQ(takeEvents(), (Events{"startAuthentication", "respond:alice", "successLogin"}));
}

// Whatever LightDM still reports of a conversation the screen gave up reaches nobody: no answer
// goes to PAM, nothing is emitted, and the next log-in starts a conversation of its own.
TEST_F(LoginManagerTest, LateNewsOfAConversationTheScreenEndedChangesNothing)
{
    // Four endings times seven kinds of news give 28 rounds. pam->fail() is not among the endings,
    // since there the screen has not given up the conversation and a later prompt is still
    // answered.
    const std::vector<std::pair<const char*, std::function<void()>>> endings{
        {"time-out", [this] { manager->endTimedOutAttempt(); }},
        {"time-out reported", [this] { manager->interrupt("Too slow"); }},
        {"secret change left", [this] { manager->cancelAuthtokChange(); }},
        {"screen gave way", [this] { manager->cancel(); }},
    };
    const std::vector<std::pair<const char*, std::function<void()>>> news{
        {"success", [this] { pam->succeed(); }},
        {"failure", [this] { pam->fail(); }},
        {"secret prompt", [this] { pam->prompt("Password:"); }},
        {"new secret prompt", [this] { pam->prompt("New password:"); }},
        {"user name prompt", [this] { pam->prompt("login:"); }},
        {"message", [this] { pam->message("Strong password regeneration started"); }},
        {"error", [this] { pam->error("Authentication failure"); }},
    };
    for (const auto& [ending, end] : endings) {
        for (const auto& [name, arrive] : news) {
            SCOPED_TRACE(std::string(ending) + ", then " + name);
            manager->login({"alice", ""}, "pw", LoginManager::Password, std::nullopt);
            pam->prompt("New password:");  // the secret change is under way: the dialog is open
            // Fills in the old, new and confirmation secrets, so that a late prompt would find
            // something to be answered with if the ending had left the conversation open.
            manager->changeAuthToken({"alice", ""}, "pw", "pw2", "pw2");
            end();
            takeEvents();
            arrive();
            manager->startSession();
            EXPECT_EQ(takeEvents(), Events{});
            // Matters for the "message" row: a late start of regeneration must not mark one as
            // running, as no closing message can be expected.
            EXPECT_TRUE(manager->noRegenerationInProgress());
            // Bob's log-in must begin with startAuthentication. An answer alone would mean that a
            // prompt of the old conversation was still waiting and had been given his name.
            manager->login({"bob", ""}, "bob-pw", LoginManager::Password, std::nullopt);
            EXPECT_EQ(takeEvents(), (Events{"startAuthentication", "respond:bob"}));
            // Brings out any error text left over from the "error" row, and ends Bob's
            // conversation before the next round.
            pam->fail();
            EXPECT_EQ(takeEvents(), (Events{"loginFailed:"})) << "no error of the old conversation";
        }
    }
}

// One success opens one session: a second report of it (from a nested wait, say) starts nothing
// more, while the session's own failure to start is still reported.
TEST_F(LoginManagerTest, OneSuccessStartsOneSession)
{
    manager->login({"alice", ""}, "pw", LoginManager::Password, std::nullopt);
    pam->prompt("Password:");
    takeEvents();
    pam->succeed();
    pam->succeed();
    pam->prompt("Password:");
    pam->fail();  // no session was asked for yet: nothing to fail
    EXPECT_EQ(takeEvents(), (Events{"successLogin"}));
    manager->startSession();
    pam->fail();  // the bridge's report of a session that could not start
    EXPECT_EQ(takeEvents(), (Events{"startSession", "loginFailed:"}));
    // The success was used up by the first startSession(). After the failed start a new log-in is
    // needed, so this call does nothing.
    manager->startSession();
    EXPECT_EQ(takeEvents(), Events{});
}

// A time-out cancels the conversation in LightDM; whatever ends it on the screen afterwards (the
// fail page, the change dialog's end, the screen giving way) sends no second cancel.
TEST_F(LoginManagerTest, TimeOutThenCancelSendsOneCancel)
{
    // Two time-outs, four later endings and two stages (log-in or secret change) give 16 rounds.
    const std::vector<std::pair<const char*, std::function<void()>>> timeOuts{
        {"waiting page", [this] { manager->interrupt("Too slow"); }},
        {"change dialog", [this] { manager->endTimedOutAttempt(); }},
    };
    const std::vector<std::pair<const char*, std::function<void()>>> cancels{
        {"fail page ends the attempt", [this] { manager->endTimedOutAttempt(); }},
        {"change dialog closes", [this] { manager->cancelAuthtokChange(); }},
        {"screen gives way", [this] { manager->cancel(); }},
        {"another time-out", [this] { manager->interrupt("Too slow"); }},
    };
    for (const bool changing : {false, true}) {
        for (const auto& [timeOut, endByTime] : timeOuts) {
            for (const auto& [cancel, endOnScreen] : cancels) {
                SCOPED_TRACE(std::string(changing ? "secret change, " : "log-in, ") + timeOut + " time-out, then " +
                             cancel);
                manager->login({"alice", ""}, "pw", LoginManager::Password, std::nullopt);
                // Moves the conversation into the secret change, where a cancel goes out as
                // cancelAuthtokChange instead of cancelAuthentication.
                if (changing)
                    pam->prompt("New password:");
                takeEvents();
                endByTime();
                endOnScreen();
                // Kept in a local copy because both counts need the same events and a second take
                // would find none. The two kinds are added up: which one is sent depends on the
                // stage, but together there must be exactly one.
                const Events events = takeEvents();
                EXPECT_EQ(std::count(events.begin(), events.end(), "cancelAuthentication") +
                              std::count(events.begin(), events.end(), "cancelAuthtokChange"),
                          1);
            }
        }
    }
}

// The next user's log-in must not answer the abandoned user's waiting prompt, nor inherit its
// error.
TEST_F(LoginManagerTest, CancelForgetsTheWaitingPromptAndTheError)
{
    manager->login({"alice", ""}, "pw", LoginManager::Password, std::nullopt);
    pam->prompt("Password: ");
    pam->prompt("login:");  // asked again; the user was given once
    pam->error("Authentication failure");
    takeEvents();
    // Giving way is not a failure, so the bridge is told and no loginFailed is emitted.
    manager->cancel();
    EXPECT_EQ(takeEvents(), (Events{"cancelAuthentication"}));
    // Without the cancel, "login:" would still be waiting and Bob's name would answer it, giving
    // "respond:bob" without a start, as in the test where log-in meets a pending prompt.
    manager->login({"bob", ""}, "bob-pw", LoginManager::Password, std::nullopt);
    EXPECT_EQ(takeEvents(), (Events{"startAuthentication", "respond:bob"}));
    pam->fail();
    EXPECT_EQ(takeEvents(), (Events{"loginFailed:"}));
}

}  // namespace
