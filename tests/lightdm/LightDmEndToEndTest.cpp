// The PAM bridge and the log-in manager against a real LightDM with a real PAM stack: each test
// plays one scenario in the test greeter against a script of the PAM test module.
#include "ConsoleWatch.h"
#include "LightDmRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include <pwd.h>

namespace {

namespace fs = std::filesystem;
using LightDmRig::Rig;
using namespace std::chrono_literals;

const char* const alice = "corvrig-alice";

class LightDmEndToEnd : public testing::Test {
protected:
    void SetUp() override
    {
        if (const auto reason = Rig::unavailableReason())
            GTEST_SKIP() << "LightDM cannot run here: " << *reason;
        console = std::make_unique<LightDmRig::ConsoleWatch>();
        rig = std::make_unique<Rig>();
        rig->addUser(alice);
    }

    void TearDown() override
    {
        if (rig && HasFailure())
            std::cerr << rig->diagnostics();
        rig.reset();
        if (console)
            EXPECT_EQ(console->moves(), "") << "the machine's console moved";
    }

    // Plays the scenario to its end (the greeter's "exit" or the given line).
    void play(const std::string& pamScript, const std::string& scenario, const std::string& endLine = "exit")
    {
        rig->setPamScript(pamScript);
        rig->setScenario(scenario);
        rig->start();
        ASSERT_TRUE(rig->waitForGreeterLine(endLine)) << "the scenario did not reach \"" << endLine << "\"";
    }

    // The greeter's record of the conversation: prompts relayed and the manager's signals. The
    // log-in manager handles a relayed prompt before the greeter writes it, so what the manager
    // emits while handling a prompt comes before the prompt's own line.
    std::vector<std::string> conversation() const
    {
        std::vector<std::string> lines;
        for (const std::string& line : rig->greeterOutput())
            for (const char* kind : {"request ", "loginFailed", "successLogin", "errorReceived ", "passwordChangeRequested",
                                     "pam.error ", "pam.message "})
                if (line.rfind(kind, 0) == 0)
                    lines.push_back(line);
        return lines;
    }

    std::vector<std::string> answerLabels() const { return rig->greeterLines("log debug Answer(genericMode): "); }

    std::vector<std::string> pamAnswers() const
    {
        std::vector<std::string> answers;
        for (const std::string& line : rig->pamRecord())
            if (line.rfind("answer\t", 0) == 0)
                answers.push_back(line.substr(7));
        return answers;
    }

    void expectNotLogged(const std::vector<std::string>& secrets) const
    {
        for (const std::string& line : rig->greeterOutput())
            for (const std::string& secret : secrets)
                EXPECT_EQ(line.find(secret), std::string::npos) << "secret in the greeter's output: " << line;
    }

    std::unique_ptr<LightDmRig::ConsoleWatch> console;
    std::unique_ptr<Rig> rig;
};

using Lines = std::vector<std::string>;

TEST_F(LightDmEndToEnd, PasswordLogInStartsTheChosenSession)
{
    play("[auth]\nsecret Password: \nexpect s3cret-pw\n",
         "hint corvane-rig-session\n"
         "login corvrig-alice s3cret-pw password\n"
         "on successLogin start-session\n",
         "action start-session");
    const auto session = rig->waitForSession(alice);
    ASSERT_TRUE(session) << "the test session did not start";
    EXPECT_NE(session->find(std::string(alice) + " corvane-rig-session"), std::string::npos) << *session;
    EXPECT_EQ(conversation(), (Lines{"request username:", "request Password: ", "successLogin"}));
    EXPECT_EQ(pamAnswers(), (Lines{"auth\tPassword: \ts3cret-pw"}));
    EXPECT_EQ(answerLabels(), (Lines{alice, "AUTHTOK"}));
    expectNotLogged({"s3cret-pw"});
}

TEST_F(LightDmEndToEnd, TokenLogInAnswersTokenIdAndPinInOrder)
{
    play("[auth]\n"
         "info Strong password regeneration started\n"
         "prompt Token-ID:\nexpect tok-42\n"
         "secret PIN:\nexpect 4711\n"
         "info Strong password regeneration finished\n",
         "login corvrig-alice 4711 pin tok-42\n"
         "on successLogin quit\n");
    EXPECT_EQ(conversation(), (Lines{"request username:", "pam.message Strong password regeneration started",
                                     "request Token-ID:", "request PIN:",
                                     "pam.message Strong password regeneration finished", "successLogin"}));
    EXPECT_EQ(pamAnswers(), (Lines{"auth\tToken-ID:\ttok-42", "auth\tPIN:\t4711"}));
    EXPECT_EQ(answerLabels(), (Lines{alice, "tok-42", "AUTHTOK"}));
    expectNotLogged({"4711"});
}

TEST_F(LightDmEndToEnd, PamErrorIsCarriedByLoginFailed)
{
    play("[auth]\nsecret Password: \nerror Authentication failure: wrong password\nreturn auth_err\n",
         "login corvrig-alice not-the-password password\n"
         "on loginFailed quit\n");
    EXPECT_EQ(conversation(), (Lines{"request username:", "request Password: ",
                                     "pam.error Authentication failure: wrong password",
                                     "loginFailed Authentication failure: wrong password"}));
    EXPECT_FALSE(rig->waitForSession(alice, 0ms));
    expectNotLogged({"not-the-password"});
}

TEST_F(LightDmEndToEnd, NewPinDemandedByPamIsCarriedThrough)
{
    play("[auth]\nprompt Token-ID:\nsecret PIN:\nexpect 1234\n"
         "[account]\nerror Your PIN has expired\nreturn new_authtok_reqd\n"
         "[password]\nsecret New PIN:\nexpect 5678\nsecret Retype new PIN:\nexpect 5678\n",
         "hint corvane-rig-session\n"
         "login corvrig-alice 1234 pin tok-1\n"
         "on passwordChangeRequested change corvrig-alice 1234 5678 5678\n"
         "on successLogin start-session\n",
         "action start-session");
    ASSERT_TRUE(rig->waitForSession(alice)) << "the test session did not start";
    EXPECT_EQ(conversation(), (Lines{"request username:", "request Token-ID:", "request PIN:",
                                     "pam.error Your PIN has expired", "errorReceived Your PIN has expired",
                                     "passwordChangeRequested", "request New PIN:", "request Retype new PIN:",
                                     "successLogin"}));
    EXPECT_EQ(pamAnswers(), (Lines{"auth\tToken-ID:\ttok-1", "auth\tPIN:\t1234", "password\tNew PIN:\t5678",
                                   "password\tRetype new PIN:\t5678"}));
    EXPECT_EQ(answerLabels(), (Lines{alice, "tok-1", "AUTHTOK", "NEW_AUTHTOK", "NEW_AUTHTOK_CONFIRM"}));
    expectNotLogged({"1234", "5678"});
}

TEST_F(LightDmEndToEnd, UnknownSessionIsReportedAsFailure)
{
    play("[auth]\nsecret Password: \n",
         "hint no-such-session\n"
         "login corvrig-alice pw-1 password\n"
         "on successLogin start-session\n"
         "on loginFailed quit\n");
    EXPECT_EQ(conversation(), (Lines{"request username:", "request Password: ", "successLogin", "loginFailed "}));
    EXPECT_FALSE(rig->waitForSession(alice, 500ms));
    const Lines log = rig->greeterLines("log debug ");
    EXPECT_NE(std::find(log.begin(), log.end(), "Starting session with hint=no-such-session"), log.end());
}

TEST_F(LightDmEndToEnd, CancelMidConversationFailsOnceAndStopsPam)
{
    // The second user-name prompt cannot be answered (the user was given once), so it waits.
    play("[auth]\nsecret Password: \nprompt login:\n",
         "login corvrig-alice pw-2 password\n"
         "on request:login: interrupt Authentication took too long\n"
         "on loginFailed quit\n");
    EXPECT_EQ(conversation(), (Lines{"request username:", "request Password: ", "request login:",
                                     "loginFailed Authentication took too long"}));
    const Lines log = rig->greeterLines("log debug ");
    EXPECT_NE(std::find(log.begin(), log.end(), "Handle request later"), log.end());
    EXPECT_NE(std::find(log.begin(), log.end(), "Interrupted. Failing auth"), log.end());
    for (const std::string& line : rig->pamRecord())
        EXPECT_NE(line, "result\tauth\tsuccess");
    EXPECT_FALSE(rig->waitForSession(alice, 0ms));
    // LightDM got the cancel and ended the session child that ran the user's PAM conversation.
    const std::string lightdm = rig->lightdmLog();
    const std::string started = "Session pid=";
    const auto child = lightdm.find(std::string(": Started with service '") + LightDmRig::pamServiceName + "'");
    ASSERT_NE(child, std::string::npos) << "no PAM session child in LightDM's log";
    const auto pidAt = lightdm.rfind(started, child) + started.size();
    const std::string pid = lightdm.substr(pidAt, child - pidAt);
    const auto cancel = lightdm.find("Cancel authentication", child);
    EXPECT_NE(cancel, std::string::npos) << "the cancel never reached LightDM";
    EXPECT_TRUE(rig->waitForLightDmLog("Session pid=" + pid + ": Terminated", 5s) ||
                rig->waitForLightDmLog("Session pid=" + pid + ": Exited", 0ms))
        << "the PAM session child " << pid << " did not end";
}

// A slow PAM stack (a domain controller far away) succeeds after the screen's time-out, while
// the time-out page still waits for a key: LightDM was told to cancel before that page came
// up, and neither PAM's success nor a session follows. The time-out comes once PAM has the
// password and says it checks it.
TEST_F(LightDmEndToEnd, SuccessAfterTheTimeOutOpensNoSession)
{
    play("[auth]\nsecret Password: \ninfo Checking the password\nsleep 1500\n",
         "login corvrig-alice pw-3 password\n"
         "on pam.message:Checking interrupt Authentication took longer\n"
         "during loginFailed pause 4000\n"
         "on successLogin start-session\n"
         "on loginFailed quit\n");
    EXPECT_EQ(conversation(), (Lines{"request username:", "request Password: ", "pam.message Checking the password",
                                     "loginFailed Authentication took longer"}));
    // PAM got the password and went on to its slow part.
    EXPECT_EQ(pamAnswers(), (Lines{"auth\tPassword: \tpw-3"}));
    for (const std::string& line : rig->pamRecord())
        EXPECT_NE(line, "result\tauth\tsuccess");
    EXPECT_FALSE(rig->waitForSession(alice, 500ms));
    EXPECT_EQ(rig->lightdmLog().find("Greeter requests session"), std::string::npos);
}

// The same for the secret change's own time-out: PAM's password phase answers after it, while
// the dialog's time-out page waits for a key, and then the user leaves the dialog.
TEST_F(LightDmEndToEnd, SuccessAfterTheChangeTimeOutOpensNoSession)
{
    play("[auth]\nsecret Password: \nexpect pw-4\n"
         "[account]\nerror Your password has expired\nreturn new_authtok_reqd\n"
         "[password]\nsecret New password:\nexpect new-pw-4\nsecret Retype new password:\nexpect new-pw-4\n"
         "sleep 1500\n",
         "login corvrig-alice pw-4 password\n"
         "on passwordChangeRequested change corvrig-alice pw-4 new-pw-4 new-pw-4\n"
         "during request:Retype time-out\n"
         "on request:Retype pause 4000\n"
         "on successLogin start-session\n",
         "paused");
    EXPECT_EQ(conversation(), (Lines{"request username:", "request Password: ", "pam.error Your password has expired",
                                     "errorReceived Your password has expired", "passwordChangeRequested",
                                     "request New password:", "request Retype new password:"}));
    EXPECT_EQ(answerLabels(), (Lines{alice, "AUTHTOK", "NEW_AUTHTOK", "NEW_AUTHTOK_CONFIRM"}));
    for (const std::string& line : rig->pamRecord())
        EXPECT_NE(line, "result\tpassword\tsuccess");
    EXPECT_FALSE(rig->waitForSession(alice, 500ms));
    const std::string lightdm = rig->lightdmLog();
    for (const char* opened : {"Greeter requests session", "Returning to existing user session"})
        EXPECT_EQ(lightdm.find(opened), std::string::npos) << opened;
    expectNotLogged({"pw-4"});
}

// The greeter offers the rig's session entries alone (a desktop session of the machine's that
// sorted first would be the one that log-ins start) and lists the users, which Debian's own
// LightDM settings would hide.
TEST_F(LightDmEndToEnd, ServicesListUsersAndReadBackTheSessionHint)
{
    play("[auth]\n",
         "services\n"
         "hint corvane-rig-other\n"
         "services\n"
         "quit\n");
    const Lines users = rig->greeterLines("users ");
    ASSERT_EQ(users.size(), 2u);
    EXPECT_NE(("," + users[0] + ",").find(std::string(",") + alice + ","), std::string::npos) << users[0];
    EXPECT_EQ(rig->greeterLines("sessions "), Lines(2, LightDmRig::testSessionName));
    // Without the file LightDM's default session hint (the seat's user session) is used.
    EXPECT_EQ(rig->greeterLines("lastSession "), (Lines{LightDmRig::testSessionName, "corvane-rig-other"}));
    const Lines info = rig->greeterLines("log info ");
    EXPECT_EQ(info, (Lines{"Can't retrieve last saved user session"}));
}

// The process id that the file holds; -1 without one.
long pidIn(const fs::path& file)
{
    long pid = -1;
    std::ifstream(file) >> pid;
    return pid;
}

// LightDM keeps to its own namespace: its PAM service is there and not in the machine's
// /etc/pam.d, its pid file is in the rig's directory and not the machine's display manager's,
// and the greeters' home (the lightdm user's) is a directory of the rig's.
TEST_F(LightDmEndToEnd, KeepsItsServiceAndPidFileOutOfTheMachinesFiles)
{
    play("[auth]\n", "services\n", std::string("lastSession ") + LightDmRig::testSessionName);
    const long lightdm = pidIn(rig->dir() / "pids" / "lightdm");
    EXPECT_EQ(pidIn(rig->dir() / "lightdm.pid"), lightdm);
    EXPECT_NE(pidIn("/run/lightdm.pid"), lightdm) << "LightDM wrote the machine's pid file";
    const fs::path service = fs::path("/etc/pam.d") / LightDmRig::pamServiceName;
    EXPECT_TRUE(fs::exists(rig->seenByLightDm(service))) << "LightDM has no PAM service of the rig's";
    EXPECT_FALSE(fs::exists(service)) << "the rig's PAM service is in the machine's /etc/pam.d";
    const passwd* greeters = getpwnam("lightdm");
    ASSERT_TRUE(greeters && greeters->pw_dir);
    if (fs::is_directory(greeters->pw_dir))
        EXPECT_TRUE(fs::equivalent(rig->seenByLightDm(greeters->pw_dir), rig->dir() / "lightdm-home"))
            << "the greeters write to the machine's " << greeters->pw_dir;
}

}  // namespace
