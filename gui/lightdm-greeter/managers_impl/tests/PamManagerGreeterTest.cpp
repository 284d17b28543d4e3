// The bridge's state over a real LightDMGreeter object that is not connected to a daemon: its
// GObject signals are emitted by name, as liblightdm emits them. The conversation with a real
// daemon is proven by the LightDM end-to-end rig (tests/lightdm).
#include <lightdm.h>

#include "PamManagerGreeter.h"
#include "UsersManagerGreeter.h"

#include "CapturingLogger.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>

namespace {

using Managers::PamManagerGreeter;

// Every signal of the bridge is recorded as text in arrival order, so a test compares a whole
// sequence and also notices a signal too many.
class PamManagerGreeterTest : public testing::Test {
protected:
    PamManagerGreeterTest() : greeter(lightdm_greeter_new()), bridge(std::make_unique<PamManagerGreeter>(greeter, dir / "last"))
    {
        QObject::connect(bridge.get(), &Managers::PamManager::requestReceived,
                         [this](const QString& t) { events.push_back("request:" + t.toStdString()); });
        QObject::connect(bridge.get(), &Managers::PamManager::messageReceived,
                         [this](const QString& t) { events.push_back("message:" + t.toStdString()); });
        QObject::connect(bridge.get(), &Managers::PamManager::errorReceived,
                         [this](const QString& t) { events.push_back("error:" + t.toStdString()); });
        QObject::connect(bridge.get(), &Managers::PamManager::loginFailed, [this] { events.push_back("loginFailed"); });
        QObject::connect(bridge.get(), &Managers::PamManager::successLogin, [this] { events.push_back("successLogin"); });
    }
    ~PamManagerGreeterTest() override
    {
        // The bridge goes first, because its destructor disconnects handlers from the greeter
        // object. A test that has already reset it leaves a null pointer here, and a second reset
        // does nothing.
        bridge.reset();
        g_object_unref(greeter);
    }

    // Emission is synchronous: the bridge's handler and the connected slots have run when these
    // helpers return, so no event loop is needed.
    void prompt(const char* text) { g_signal_emit_by_name(greeter, "show-prompt", text, LIGHTDM_PROMPT_TYPE_SECRET); }
    void message(const char* text, LightDMMessageType type) { g_signal_emit_by_name(greeter, "show-message", text, type); }
    void complete() { g_signal_emit_by_name(greeter, "authentication-complete"); }
    // Empties the record as it returns it: each expectation sees what happened since the previous
    // call.
    std::vector<std::string> takeEvents() { return std::exchange(events, {}); }

    std::shared_ptr<CapturingLogger::Messages> log = CapturingLogger::install();
    // Members are built in the order of declaration, and the bridge's initializer uses both the
    // directory and the greeter: they must stay above it.
    TestSupport::TempDir dir;
    LightDMGreeter* greeter;
    std::unique_ptr<PamManagerGreeter> bridge;
    std::vector<std::string> events;
};

using Events = std::vector<std::string>;

TEST_F(PamManagerGreeterTest, PromptsAreAlwaysRelayedMessagesOnlyWhileAuthenticating)
{
    prompt("Password:");
    message("info before", LIGHTDM_MESSAGE_TYPE_INFO);
    message("error before", LIGHTDM_MESSAGE_TYPE_ERROR);
    EXPECT_EQ(takeEvents(), (Events{"request:Password:"}));
    bridge->respond("alice");  // the first answer starts the authentication
    // A null text comes through as "request:" with nothing after it.
    prompt(nullptr);
    message("info", LIGHTDM_MESSAGE_TYPE_INFO);
    message("error", LIGHTDM_MESSAGE_TYPE_ERROR);
    // Type 7 is neither information nor error, so it leaves no event.
    message("other type", LightDMMessageType(7));
    EXPECT_EQ(takeEvents(), (Events{"request:", "message:info", "error:error"}));
}

// respond() sets the flag and startAuthentication() clears it, so the late message and completion
// find no conversation; the bridge's own prompt is all that remains.
TEST_F(PamManagerGreeterTest, StartAuthenticationRelaysItsOwnUserNamePromptAndStopsTheRunningOne)
{
    bridge->respond("alice");
    bridge->startAuthentication();
    message("late", LIGHTDM_MESSAGE_TYPE_ERROR);
    complete();
    EXPECT_EQ(takeEvents(), (Events{"request:username:"}));
}

// The unconnected greeter is never authenticated, so each completion takes the failure path and
// the flag decides whether it is reported.
TEST_F(PamManagerGreeterTest, FailedCompletionIsReportedOnlyForAStartedAuthentication)
{
    complete();
    EXPECT_TRUE(takeEvents().empty());
    bridge->respond("alice");
    complete();
    complete();  // the flag stays set after a completion
    EXPECT_EQ(takeEvents(), (Events{"loginFailed", "loginFailed"}));
    for (auto cancel : {&PamManagerGreeter::cancelAuthentication, &PamManagerGreeter::cancelAuthtokChange}) {
        // Sets the flag again for the second round, where the first cancel has cleared it; without
        // that the silence below would prove nothing about the second cancel.
        bridge->respond("alice");
        (bridge.get()->*cancel)();
        complete();
        message("after cancel", LIGHTDM_MESSAGE_TYPE_ERROR);
        EXPECT_TRUE(takeEvents().empty());
    }
}

// The two answers take different branches: the first goes out as the user name, the second as the
// reply to a prompt.
TEST_F(PamManagerGreeterTest, AnswersAreNeverLogged)
{
    bridge->respond("alice");
    bridge->respond("pin-0000");
    EXPECT_FALSE(log->anyContains("pin-0000"));
}

TEST_F(PamManagerGreeterTest, ExceptionFromASlotFailsTheConversationInsteadOfEscaping)
{
    // Qt calls slots in the order of connection: the fixture's recorder notes "request:PIN:"
    // before this one throws.
    QObject::connect(bridge.get(), &Managers::PamManager::requestReceived,
                     [](const QString&) { throw std::runtime_error("slot failed"); });
    // Needed for the loginFailed below: without a running conversation the failure handler returns
    // early.
    bridge->respond("alice");
    prompt("PIN:");
    EXPECT_EQ(takeEvents(), (Events{"request:PIN:", "loginFailed"}));
    ASSERT_FALSE(log->error.empty());
    EXPECT_EQ(log->error.back(), "Exception in show-prompt: slot failed");
    complete();  // the conversation was cancelled
    EXPECT_TRUE(takeEvents().empty());
}

TEST_F(PamManagerGreeterTest, HandlersAreDisconnectedWhenTheBridgeIsDestroyed)
{
    // Kept as a bare address, which the search after the reset compares but does not dereference.
    const void* data = bridge.get();
    EXPECT_NE(g_signal_handler_find(greeter, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, const_cast<void*>(data)), 0u);
    bridge.reset();
    EXPECT_EQ(g_signal_handler_find(greeter, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, const_cast<void*>(data)), 0u);
    prompt("PIN:");  // reaches nobody
    EXPECT_TRUE(takeEvents().empty());
}

// The bridge writes the file and the users' service reads it, so both must be given the same path.
TEST_F(PamManagerGreeterTest, SessionHintIsSavedAndReadBackExactly)
{
    Managers::UsersManagerGreeter users(greeter, dir / "last");
    bridge->setSessionHint("xfce");
    EXPECT_EQ(users.lastSession(), "xfce");
    std::ofstream(dir / "last") << "gnome\n";  // a line end written by someone else stays
    EXPECT_EQ(users.lastSession(), "gnome\n");
    // Leaves an empty file. Reading it succeeds, so the result is its empty content and not the
    // fallback; the empty log at the end tells the two apart.
    std::ofstream(dir / "last").close();
    EXPECT_EQ(users.lastSession(), "");
    EXPECT_TRUE(log->info.empty());
}

TEST_F(PamManagerGreeterTest, MissingLastSessionFileFallsBackToLightDmsDefaultHint)
{
    Managers::UsersManagerGreeter users(greeter, dir / "missing");
    EXPECT_EQ(users.lastSession(), "");  // an unconnected greeter has no default hint
    EXPECT_EQ(log->info, (std::vector<std::string>{"Can't retrieve last saved user session"}));
}

TEST_F(PamManagerGreeterTest, UnwritableLastSessionFileKeepsTheChosenSession)
{
    std::ofstream(dir / "file") << "";
    // A path below a regular file cannot be opened even by root, so the write fails whatever
    // rights the test runs with. This second bridge shares the greeter and is destroyed before the
    // fixture releases it.
    PamManagerGreeter blocked(greeter, dir / "file" / "last");
    blocked.setSessionHint("kde");
    EXPECT_EQ(log->info, (std::vector<std::string>{"Can't save last user session"}));
    // The fixture listens to its own bridge alone, so this one needs a connection of its own.
    QObject::connect(&blocked, &Managers::PamManager::loginFailed, [this] { events.push_back("loginFailed"); });
    blocked.startSession();  // fails without a daemon, with the chosen session
    EXPECT_EQ(takeEvents(), (Events{"loginFailed"}));
    EXPECT_NE(std::find(log->debug.begin(), log->debug.end(), "Starting session with hint=kde"), log->debug.end());
}

TEST(LastSessionFile, DefaultIsTheSystemPath)
{
    EXPECT_STREQ(Managers::defaultLastSessionFile, "/var/corvane/last_user_session");
}

}  // namespace

#include "PowerOffManagerGreeter.h"

#include <type_traits>

// The interface has no virtual destructor: deleting an implementation through it must not compile.
static_assert(!std::is_destructible_v<Managers::PowerOffManager>);
// The concrete type must stay destructible: a shared pointer made for it destroys that type, even
// when it is held as a pointer to the interface.
static_assert(std::is_destructible_v<Managers::PowerOffManagerGreeter>);
