/*
 * Runs the PIN check and the user PIN unblock against the test token module and judges each twice:
 * by the result it returns, and by what the module saw, read from its call log and the token's
 * state. A case puts a token into slot 0, clears the log where earlier calls would blur the count,
 * runs the task and then looks at both sides. Failures come back as exception pointers, which two
 * helpers turn into text. Later cases add module variants beside the rig's own, run a task while
 * another token object is logged in, and race two threads on one token.
 */
#include "ScreenTokenRig.h"
#include "TokenTasks.h"

#include "corvane/Application.h"
#include "corvane/Exceptions.h"
#include "corvane/Token.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <filesystem>
#include <latch>
#include <string>
#include <thread>

// Each case starts and releases OpenSSL through the application object: one process per case.
namespace {

using namespace ScreenTest;
using Widgets::TokenStateChange;

// The id is the serial read as hexadecimal and written in decimal: 3 * 256 + 14 * 16 + 8 = 1000.
// The tokens inserted below must keep that serial, or lookups by this id miss them.
constexpr const char* kTokenId = "1000";  // serial 000003E8

// An exception pointer has no text of its own, so it is rethrown and caught here. It must not be
// null: rethrowing null is undefined. Where a check streams this text after EXPECT_FALSE, it is
// evaluated only once the check has failed, when there is an error to read.
std::string describe(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    }
}

// The message of the failure when it is of the kind, else a text that says what it was.
template <typename Exception>
std::string messageOf(const std::exception_ptr& error)
{
    // Handlers are tried in order: the expected kind, or a class derived from it, gives its bare
    // message, while anything else gets a prefix. A comparison with the expected text then fails
    // and shows the real cause.
    try {
        std::rethrow_exception(error);
    } catch (const Exception& e) {
        return e.what();
    } catch (...) {
        // Inside a handler the current exception is not null, as describe needs.
        return "another kind of failure: " + describe(std::current_exception());
    }
}

class TokenTasks : public testing::Test {
protected:
    // Zero user attempts gives a token whose user PIN is blocked from the start, the state that
    // the unblock cases need. The "so" key counts the administrator's attempts.
    void insertToken(int userAttempts = 3, int adminAttempts = 3)
    {
        nlohmann::json token = TokenRig::token("000003E8", "anna");
        token["user_attempts_left"] = userAttempts;
        token["so_attempts_left"] = adminAttempts;
        rig_.insert(0, token);
    }

    std::shared_ptr<Corvane::Token> token() { return Corvane::Application::instance()->tokenById(kTokenId); }

    // Whether the last administrator log-in was ended by a log-out on the token.
    bool lastAdminLoginEnded() const
    {
        // Replays the log in order with one flag: a successful CKU_SO log-in sets it, a successful
        // log-out clears it. Log-in then log-out gives true; a log-in with no log-out after it
        // gives false. A refused PIN does not set the flag, so a log without a successful
        // administrator log-in gives true as well.
        const ptt_control_api& control = rig_.control();
        bool adminLoggedIn = false;
        for (unsigned long i = 0; i < control.call_count(); ++i) {
            ptt_call call{};
            control.get_call(i, &call);
            if (std::string(call.function) == "C_Login" && call.rv == CKR_OK && call.user_type == CKU_SO)
                adminLoggedIn = true;
            else if (std::string(call.function) == "C_Logout" && call.rv == CKR_OK)
                adminLoggedIn = false;
        }
        return !adminLoggedIn;
    }

    // As a fixture member it outlives the locals of a test body, so token objects held there are
    // dropped before the rig's destructor releases the application object.
    TokenRig rig_;
};

TEST_F(TokenTasks, RightPinPassesAndLeavesNoLogIn)
{
    insertToken();
    const Widgets::PinCheckResult result = Widgets::verifyTokenPin(std::string(kTokenId), SecureString(kUserPin));
    EXPECT_FALSE(result.error);
    EXPECT_EQ(rig_.state(0).value("user_attempts_left", 3), 3);
    // No log-in was made before the check, so the single log-out is the one that ends the check's
    // own.
    EXPECT_EQ(rig_.control().count_calls("C_Logout"), 1u);
}

TEST_F(TokenTasks, PasswordLogInChecksNothing)
{
    insertToken();
    // Inserting and listing may call into the module too; after clearing, a count of zero speaks
    // for the check alone. The absent token id is what marks a password log-in.
    rig_.control().clear_call_log();
    EXPECT_FALSE(Widgets::verifyTokenPin(std::nullopt, SecureString("password")).error);
    EXPECT_EQ(rig_.control().call_count(), 0u);
}

struct WrongPinCase {
    const char* name;
    int attemptsBefore;
    bool blocked;
    // Compared with the token's own counter in both rows, but with the result's count only when
    // the PIN is not yet blocked.
    unsigned long attemptsAfter;
};

class WrongPin : public TokenTasks, public testing::WithParamInterface<WrongPinCase> {};

// With 3 attempts, one wrong PIN gives WrongPinError and leaves 2; with 1 attempt, the same PIN
// gives PinLockedError and leaves 0.
TEST_P(WrongPin, CountsDownAndTheLastOneBlocks)
{
    insertToken(GetParam().attemptsBefore);
    const Widgets::PinCheckResult result = Widgets::verifyTokenPin(std::string(kTokenId), SecureString("00000000"));
    ASSERT_TRUE(result.error);
    if (GetParam().blocked) {
        EXPECT_NE(messageOf<Corvane::PinLockedError>(result.error).find("PIN-code blocked"), std::string::npos);
    } else {
        // Searching backwards from position 0 can match only at the start, so a result of 0 means
        // that the message begins with this text. The blocked message above may hold its text
        // anywhere.
        EXPECT_EQ(messageOf<Corvane::WrongPinError>(result.error).rfind("PIN-code incorrect", 0), 0u);
        EXPECT_EQ(result.attemptsLeft, GetParam().attemptsAfter);
    }
    // The default of -1 equals no expected count, so a missing key fails the check instead of
    // passing for zero.
    EXPECT_EQ(rig_.state(0).value("user_attempts_left", -1), int(GetParam().attemptsAfter));
}

INSTANTIATE_TEST_SUITE_P(Attempts, WrongPin,
                         testing::Values(WrongPinCase{"ThreeToTwo", 3, false, 2}, WrongPinCase{"Last", 1, true, 0}),
                         [](const testing::TestParamInfo<WrongPinCase>& info) { return info.param.name; });

TEST_F(TokenTasks, PulledTokenIsAFailureNotACrash)
{
    insertToken();
    // Taken while the token is still in, so that the unblock is handed an object whose token has
    // gone since.
    const auto held = token();
    rig_.remove(0);
    EXPECT_FALSE(messageOf<Corvane::TokenNotPresent>(Widgets::verifyTokenPin(std::string(kTokenId), SecureString(kUserPin)).error).empty());
    const Widgets::UnblockResult unblock = Widgets::unblockUserPin(held, SecureString(kAdminPin), SecureString("24682468"), kTokenId);
    EXPECT_TRUE(unblock.error);
    EXPECT_EQ(unblock.change, TokenStateChange::None);
    // A null token must come back as an error in the result too.
    EXPECT_TRUE(Widgets::unblockUserPin(nullptr, SecureString(kAdminPin), SecureString("24682468"), kTokenId).error);
}

TEST_F(TokenTasks, UnblockSetsTheNewPinAndGivesTheAttemptsBack)
{
    insertToken(0);
    const auto held = token();
    const Widgets::UnblockResult result = Widgets::unblockUserPin(held, SecureString(kAdminPin), SecureString("24682468"), kTokenId);
    EXPECT_FALSE(result.error) << describe(result.error);
    EXPECT_EQ(result.change, TokenStateChange::UserPinUnblocked);
    EXPECT_FALSE(result.adminPinBlocked);
    EXPECT_TRUE(lastAdminLoginEnded());
    EXPECT_FALSE(held->isAdminLoggedIn());
    // Passes only if the new PIN was set and the blocked counter was lifted as well.
    EXPECT_FALSE(Widgets::verifyTokenPin(std::string(kTokenId), SecureString("24682468")).error);
}

// The last argument is an id other than the token's own. The unblock itself succeeds, but the
// reported change stays None, since the change concerns only the token with the given id.
TEST_F(TokenTasks, UnblockOfAnotherDescriptionChangesNoState)
{
    insertToken(0);
    const Widgets::UnblockResult result = Widgets::unblockUserPin(token(), SecureString(kAdminPin), SecureString("24682468"), "999");
    EXPECT_FALSE(result.error);
    EXPECT_EQ(result.change, TokenStateChange::None);
}

struct UnblockRefusal {
    const char* name;
    int adminAttempts;
    const char* adminPin;
    const char* newPin;
    // The whole message, compared for equality, so the count of attempts left in it is checked
    // too.
    std::string text;
    bool adminPinBlocked;
};

class UnblockRefused : public TokenTasks, public testing::WithParamInterface<UnblockRefusal> {};

TEST_P(UnblockRefused, ReportsTheReasonAndEndsTheAdministratorLogIn)
{
    insertToken(0, GetParam().adminAttempts);
    const Widgets::UnblockResult result =
        Widgets::unblockUserPin(token(), SecureString(GetParam().adminPin), SecureString(GetParam().newPin), kTokenId);
    ASSERT_TRUE(result.error);
    // The row's administrator PIN decides which kind of failure is due: a wrong one must give
    // WrongPinError, a right one means that the new PIN was refused. Only the chosen branch below
    // is evaluated.
    const bool wrongPin = std::string(GetParam().adminPin) != kAdminPin;
    EXPECT_EQ(wrongPin ? messageOf<Corvane::WrongPinError>(result.error) : messageOf<Corvane::BadNewPinException>(result.error),
              GetParam().text);
    EXPECT_EQ(result.adminPinBlocked, GetParam().adminPinBlocked);
    EXPECT_EQ(result.change, GetParam().adminPinBlocked ? TokenStateChange::AdminPinBlocked : TokenStateChange::None);
    // With a wrong administrator PIN no log-in succeeded and this holds by itself; it bites when
    // the PIN was right and the new PIN was refused, as a log-in made by then must have been
    // ended.
    EXPECT_TRUE(lastAdminLoginEnded());
    // The token started with 0 user attempts, and a refused unblock must not give any back.
    EXPECT_EQ(rig_.state(0).value("user_attempts_left", -1), 0);
}

// A wrong PIN with 3 attempts leaves 2 and blocks nothing; with 1 attempt it leaves 0 and blocks
// the administrator PIN. The last row has the right PIN, but "24680" is 5 characters where the
// policy asks for 6.
INSTANTIATE_TEST_SUITE_P(
    Refusals, UnblockRefused,
    testing::Values(
        UnblockRefusal{"WrongAdminPin", 3, "11111111", "24682468", "Incorrect Administrator PIN-code. Attempts left: 2", false},
        UnblockRefusal{"LastAdminPin", 1, "11111111", "24682468", "Incorrect Administrator PIN-code. Attempts left: 0", true},
        UnblockRefusal{"PolicyRefusesNewPin", 3, kAdminPin, "24680",
                       "New PIN-code does not match PIN-code policy: PIN-code must contain at least 6 characters", false}),
    [](const testing::TestParamInfo<UnblockRefusal>& info) { return info.param.name; });

// The unblock call follows the token's model: the maker's models unblock through their
// extended list, JaCarta Laser by slot, and the others (JaCarta GOST) have no call.
struct UnblockVariant {
    const char* name;
    const char* module;
    const char* tokenJson;
    const char* vendorCall;  // null: refused without a call
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter; a plain struct
// would otherwise be shown as raw bytes.
void PrintTo(const UnblockVariant& variant, std::ostream* out) { *out << variant.name; }

class UnblockByModel : public TokenTasks, public testing::WithParamInterface<UnblockVariant> {};

TEST_P(UnblockByModel, TakesTheCallOfTheTokensModel)
{
    // The variant beside the rig's own module, in the library directory the application reads.
    const std::string file = std::string("variant-") + GetParam().name + ".so";
    // The link must be there before the application is first asked for tokens below, as the search
    // for modules runs once per process. Its name also serves to recognise the variant's token
    // later.
    std::filesystem::create_symlink(GetParam().module, rig_.dir() / "lib" / file);
    // The loader recognises a library already loaded under another path, so this handle and the
    // link share one module state: the token inserted here is the one that the application lists.
    void* handle = dlopen(GetParam().module, RTLD_NOW);
    ASSERT_NE(handle, nullptr) << dlerror();
    const ptt_control_api& control = *reinterpret_cast<ptt_get_control_api_fn>(dlsym(handle, "ptt_get_control_api"))();
    ASSERT_EQ(control.insert_token(0, GetParam().tokenJson), 0) << control.last_error();

    std::shared_ptr<Corvane::Token> variant;
    // Picks the token by the link's file name in its module path, which tells it from tokens of
    // the rig's own module.
    for (const auto& token : Corvane::Application::instance()->tokens())
        if (token->modulePath().find(file) != std::string::npos)
            variant = token;
    ASSERT_NE(variant, nullptr);
    // Leaves only the unblock's calls in the log, so that the vendor call can be counted exactly.
    control.clear_call_log();
    const Widgets::UnblockResult result =
        Widgets::unblockUserPin(variant, SecureString(kAdminPin), SecureString("24682468"), variant->tokenId());
    if (GetParam().vendorCall) {
        EXPECT_FALSE(result.error) << describe(result.error);
        EXPECT_EQ(control.count_calls(GetParam().vendorCall), 1u);
        EXPECT_EQ(result.change, TokenStateChange::UserPinUnblocked);
    } else {
        EXPECT_EQ(messageOf<Corvane::CorvaneException>(result.error), "User PIN-code can't be unblocked on this type of tokens");
        EXPECT_EQ(result.change, TokenStateChange::None);
    }
    // The handle stays open: the application finalises the module when the rig releases it.
}

// Each token starts with 0 user attempts, thus blocked. The two JaCarta rows load the same module,
// so the outcome has to follow the token's model and not the library it came from.
INSTANTIATE_TEST_SUITE_P(
    Models, UnblockByModel,
    testing::Values(
        UnblockVariant{"KestovaVanta", P11_TEST_TOKEN_KESTOVA_3_0,
                       R"({"model": "Kestova Vanta", "serial": "000007D0", "user_pin": "12345678", "so_pin": "87654321",
                           "user_attempts_left": 0, "min_pin_length": 6,
                           "vendor_token_info": {"common_storage": false, "additional_storages": 0}})",
                       "unblockUserPinExtended"},
        UnblockVariant{"JaCartaLaser", P11_TEST_TOKEN_JACARTA,
                       R"({"model": "JaCarta Laser", "serial": "4A43", "user_pin": "12345678", "so_pin": "87654321",
                           "user_attempts_left": 0, "min_pin_length": 6})",
                       "jcUnblockUserPin"},
        UnblockVariant{"JaCartaGost", P11_TEST_TOKEN_JACARTA,
                       R"({"model": "JaCarta GOST 2.0", "serial": "4A47", "user_pin": "12345678", "so_pin": "87654321",
                           "user_attempts_left": 0, "min_pin_length": 6})",
                       nullptr}),
    [](const testing::TestParamInfo<UnblockVariant>& info) { return info.param.name; });

// PKCS#11 log-in state belongs to the process and the token: every session of the greeter sees a
// log-in that any token object made. The PIN check and the unblock must still put their PIN to
// the token, and tasks on one token must not see or end each other's log-ins.
enum class Task { PinCheck, Unblock };
enum class HeldLogIn { None, User, Admin };

constexpr const char* kWrongPin = "00000000";

// A token that a few hundred wrong PINs do not lock.
nlohmann::json patientToken()
{
    // With 3 attempts the third wrong PIN would block the token and later answers would no longer
    // tell a right PIN from a wrong one. The races below try at most 4000 wrong PINs, far below
    // 100000.
    nlohmann::json token = TokenRig::token("000003E8", "anna");
    for (const char* key : {"user_max_attempts", "user_attempts_left", "so_max_attempts", "so_attempts_left"})
        token[key] = 100000;
    return token;
}

// The task with the right or a wrong PIN (the administrator's for the unblock, which sets the
// user PIN it had, so that a right user PIN stays right); true when the token took the PIN.
bool runTask(Task task, bool rightPin)
{
    if (task == Task::PinCheck) {
        const SecureString pin(rightPin ? kUserPin : kWrongPin);
        return !Widgets::verifyTokenPin(std::string(kTokenId), pin).error;
    }
    const SecureString adminPin(rightPin ? kAdminPin : kWrongPin);
    const auto token = Corvane::Application::instance()->tokenById(kTokenId);
    return !Widgets::unblockUserPin(token, adminPin, SecureString(kUserPin), kTokenId).error;
}

// The unblock puts the administrator's PIN to the token, so its log-in is looked for under CKU_SO.
CK_ULONG userTypeOf(Task task)
{
    return task == Task::PinCheck ? CKU_USER : CKU_SO;
}

struct HeldLogInCase {
    const char* name;
    HeldLogIn held;
    Task task;
    bool rightPin;
};

void PrintTo(const HeldLogInCase& meeting, std::ostream* out)
{
    *out << meeting.name;
}

class TaskBesideAHeldLogIn : public TokenTasks, public testing::WithParamInterface<HeldLogInCase> {};

// A task that took the existing log-in as proof would accept a wrong PIN here, so the answer has
// to come from a log-in of its own that reached the token.
TEST_P(TaskBesideAHeldLogIn, PutsItsPinToTheToken)
{
    rig_.insert(0, patientToken());
    // Another token object of the same token holds its log-in while the task runs.
    const auto holder = token();
    if (GetParam().held == HeldLogIn::User)
        holder->userLogin(SecureString(kUserPin));
    else if (GetParam().held == HeldLogIn::Admin)
        holder->adminLogin(SecureString(kAdminPin));
    // Drops the holder's own log-in from the log; otherwise it would be counted as the task's when
    // both are of the same user type.
    rig_.control().clear_call_log();

    EXPECT_EQ(runTask(GetParam().task, GetParam().rightPin), GetParam().rightPin);
    int logIns = 0;
    CK_RV lastAnswer = CKR_OK;
    for (unsigned long i = 0; i < rig_.control().call_count(); ++i) {
        ptt_call call{};
        rig_.control().get_call(i, &call);
        if (std::string(call.function) == "C_Login" && call.user_type == userTypeOf(GetParam().task)) {
            ++logIns;
            lastAnswer = call.rv;
        }
    }
    // None would mean that the PIN was never put to the token, and more than one that a single try
    // could cost several attempts.
    EXPECT_EQ(logIns, 1);
    EXPECT_EQ(lastAnswer, GetParam().rightPin ? CKR_OK : CKR_PIN_INCORRECT);
    // PKCS#11 lets C_InitPIN through whenever the administrator is logged in, so a log-in held
    // elsewhere could let an unblock with a wrong PIN set a user PIN. The result alone would not
    // show that.
    if (GetParam().task == Task::Unblock && !GetParam().rightPin) {
        EXPECT_EQ(rig_.control().count_calls("C_InitPIN"), 0u) << "a wrong administrator PIN set a user PIN";
    }
}

// The rows with None are the control: the same wrong PINs must be refused with no other log-in
// about.
INSTANTIATE_TEST_SUITE_P(
    Meetings, TaskBesideAHeldLogIn,
    testing::Values(HeldLogInCase{"WrongPinBesideAUserLogIn", HeldLogIn::User, Task::PinCheck, false},
                    HeldLogInCase{"RightPinBesideAUserLogIn", HeldLogIn::User, Task::PinCheck, true},
                    HeldLogInCase{"WrongPinBesideAnAdminLogIn", HeldLogIn::Admin, Task::PinCheck, false},
                    HeldLogInCase{"RightPinBesideAnAdminLogIn", HeldLogIn::Admin, Task::PinCheck, true},
                    HeldLogInCase{"WrongAdminPinBesideAnAdminLogIn", HeldLogIn::Admin, Task::Unblock, false},
                    HeldLogInCase{"RightAdminPinBesideAnAdminLogIn", HeldLogIn::Admin, Task::Unblock, true},
                    HeldLogInCase{"WrongAdminPinBesideAUserLogIn", HeldLogIn::User, Task::Unblock, false},
                    HeldLogInCase{"RightAdminPinBesideAUserLogIn", HeldLogIn::User, Task::Unblock, true},
                    HeldLogInCase{"WrongPinAlone", HeldLogIn::None, Task::PinCheck, false},
                    HeldLogInCase{"WrongAdminPinAlone", HeldLogIn::None, Task::Unblock, false}),
    [](const testing::TestParamInfo<HeldLogInCase>& info) { return info.param.name; });

struct RaceCase {
    const char* name;
    Task first;
    bool firstRight;
    Task second;
    bool secondRight;
};

void PrintTo(const RaceCase& race, std::ostream* out)
{
    *out << race.name;
}

class RacingTasks : public TokenTasks, public testing::WithParamInterface<RaceCase> {};

// Two threads run their task over and over on one token, each with token objects of its own, as
// an attempt abandoned by the time-out and the next attempt do.
TEST_P(RacingTasks, EachPinIsJudgedAlone)
{
    // Log-ins of the two threads overlap only by chance, so many rounds are needed for a meeting
    // to show.
    constexpr int kRounds = 4000;
    rig_.insert(0, patientToken());
    ASSERT_NE(token(), nullptr);  // the modules are found before the threads start
    // Counts both threads: neither begins its rounds until the other has arrived, so one cannot be
    // done before the other starts.
    std::latch start(2);
    const auto race = [&](Task task, bool rightPin) {
        int misjudged = 0;
        start.arrive_and_wait();
        for (int round = 0; round < kRounds; ++round)
            misjudged += runTask(task, rightPin) != rightPin;
        return misjudged;
    };
    int firstMisjudged = 0;
    std::thread other([&] { firstMisjudged = race(GetParam().first, GetParam().firstRight); });
    // The second task runs on the test's own thread. The first one's count is written by the other
    // thread and may be read only after the join.
    const int secondMisjudged = race(GetParam().second, GetParam().secondRight);
    other.join();
    EXPECT_EQ(firstMisjudged, 0);
    EXPECT_EQ(secondMisjudged, 0);
}

// A wrong PIN must not pass on the neighbour's log-in, nor a right one fail because the neighbour
// logged out. In the second row the unblock sets the user PIN to the value it had, so the checks
// beside it stay right throughout.
INSTANTIATE_TEST_SUITE_P(
    Meetings, RacingTasks,
    testing::Values(RaceCase{"WrongPinsBesideRightPins", Task::PinCheck, false, Task::PinCheck, true},
                    RaceCase{"UnblocksBesideRightPins", Task::Unblock, true, Task::PinCheck, true},
                    RaceCase{"WrongAdminPinsBesideRightPins", Task::Unblock, false, Task::PinCheck, true}),
    [](const testing::TestParamInfo<RaceCase>& info) { return info.param.name; });

}  // namespace
