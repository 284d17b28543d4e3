/*
 * Drives the token object against a PKCS#11 test module that can be scripted, to reach behaviour
 * that depends on the token model or on a failing call. TestModuleToken reaches one module by two
 * routes: the wrapper carries the calls under test, while the control interface inserts a token
 * from JSON, injects return values and reads back the call log. load() has to run before
 * makeToken(), which needs the wrapper; some fixtures call it in SetUp, others leave it to the
 * test body. Attempt counters and PINs live in the module, so within a test they carry over from
 * one token object to the next.
 */
#include "ThrownMessage.h"

#include "corvane/Exceptions.h"
#include "corvane/details/TokenImpl.h"
#include "kestova/pkcs11/Exceptions.h"
#include "kestova/pkcs11/Pkcs11.h"
#include "kestova/pkcs11/Slot.h"
#include "p11testtoken/p11_test_token.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace Corvane;
using CorvaneTest::thrownMessage;
namespace p11 = kestova::pkcs11;

// Both PINs must match user_pin and so_pin in the JSON literals below, which spell them out again
// because a raw string cannot take in a constant.
constexpr const char* kUserPin = "12345678";
constexpr const char* kSoPin = "87654321";

// One model family: the module variant and the token it carries in slot 0.
struct Family {
    const char* name;
    const char* modulePath;
    const char* tokenJson;
    p11::TokenModel model;
    // False where the administrator's counter is not told; the refusal of a wrong PIN then carries
    // no number.
    bool adminAttemptsKnown;
};

// The order matters, as the unblocking suite takes entries 0 and 1 by index. Each token starts
// with 3 user attempts but an administrator limit of 10, so a text built from the wrong counter
// shows up at once: one wrong PIN leaves 2 for the user and 9 for the administrator.
const Family kFamilies[] = {
    {"Kestova", P11_TEST_TOKEN_KESTOVA,
     R"({"model": "Kestova Vanta", "serial": "000003E8", "user_pin": "12345678", "so_pin": "87654321",
         "user_attempts_left": 3, "so_max_attempts": 10, "min_pin_length": 6, "max_pin_length": 32,
         "vendor_token_info": {"common_storage": false, "additional_storages": 0}})",
     p11::TokenModel::kestovaVanta2, true},
    {"JaCartaLaser", P11_TEST_TOKEN_JACARTA,
     R"({"model": "JaCarta Laser", "serial": "4A43", "user_pin": "12345678", "so_pin": "87654321",
         "user_attempts_left": 3, "so_max_attempts": 10, "min_pin_length": 6, "max_pin_length": 32})",
     p11::TokenModel::jaCartaLaser, true},
    {"JaCartaGost", P11_TEST_TOKEN_JACARTA,
     R"({"model": "JaCarta GOST 2.0", "serial": "4A47", "user_pin": "12345678", "so_pin": "87654321",
         "user_attempts_left": 3, "so_max_attempts": 10, "min_pin_length": 6, "max_pin_length": 32})",
     p11::TokenModel::jaCartaGost2, false},
};

// GoogleTest finds PrintTo by argument-dependent lookup, so it must stay in the namespace of its
// type. Without it a failure would print the parameter as raw bytes.
void PrintTo(const Family& family, std::ostream* out)
{
    *out << family.name;
}

// A variant loaded twice, as a real process would see it: once through the wrapper, once for the
// control interface (one module, one state), with one token in slot 0.
class TestModuleToken : public testing::Test {
protected:
    // Returns void because a failing ASSERT_* leaves the function with a plain return. When that
    // happens under SetUp, GoogleTest does not run the test body.
    void load(const char* modulePath, const std::string& tokenJson)
    {
        handle_ = dlopen(modulePath, RTLD_NOW);
        ASSERT_NE(handle_, nullptr) << dlerror();
        const auto getApi = reinterpret_cast<ptt_get_control_api_fn>(dlsym(handle_, "ptt_get_control_api"));
        ASSERT_NE(getApi, nullptr);
        // The functions behind control_ live in the library, so they may be called only while
        // handle_ keeps it open.
        control_ = getApi();
        ASSERT_EQ(control_->insert_token(0, tokenJson.c_str()), 0) << control_->last_error();
        module_ = std::make_shared<p11::Pkcs11>(modulePath);
    }

    void TearDown() override
    {
        // The wrapper goes first, while the library is still held open by handle_; the handle is
        // null when dlopen failed.
        module_.reset();
        if (handle_ != nullptr)
            dlclose(handle_);
    }

    std::shared_ptr<Token> makeToken()
    {
        // Each call makes a new object on the same module and slot, so attempts used up or a PIN
        // set through one object are seen by the next.
        return std::make_shared<details::TokenImpl>(module_, module_->getSlot(0)->getToken());
    }

    void* handle_ = nullptr;
    const ptt_control_api* control_ = nullptr;
    std::shared_ptr<p11::Pkcs11> module_;
};

class TokenOnTestModule : public TestModuleToken, public testing::WithParamInterface<Family> {
protected:
    void SetUp() override { load(GetParam().modulePath, GetParam().tokenJson); }
};

TEST_P(TokenOnTestModule, WrongUserPinsCountDownIntoLockOut)
{
    const auto token = makeToken();
    EXPECT_EQ(token->model(), GetParam().model);
    // The JSON starts the counter at 3, and each wrong PIN takes one: 3 to 2, 2 to 1 with the
    // singular "attempt", then 1 to 0, where the exception type changes to PinLockedError. The
    // text of that third refusal names both the wrong PIN and the block, while a later try names
    // the block alone.
    EXPECT_EQ(token->userPinAttemptsLeft(), 3u);

    const SecureString wrong("00000000");
    EXPECT_EQ(thrownMessage<WrongPinError>([&] { token->userLogin(wrong); }),
              "PIN-code incorrect. 2 attempts left");
    EXPECT_EQ(thrownMessage<WrongPinError>([&] { token->userLogin(wrong); }),
              "PIN-code incorrect. 1 attempt left");
    EXPECT_EQ(thrownMessage<PinLockedError>([&] { token->userLogin(wrong); }),
              "PIN-code incorrect. PIN-code blocked");
    // Locked: even the right PIN is refused, as the token reports it.
    EXPECT_EQ(thrownMessage<PinLockedError>([&] { token->userLogin(SecureString(kUserPin)); }),
              "PIN-code blocked");
}

TEST_P(TokenOnTestModule, WrongAdministratorPinTellsAttemptsWhereTheModelKnowsThem)
{
    const auto token = makeToken();
    // The limit of 10 less this one wrong PIN gives 9.
    const std::string expected = GetParam().adminAttemptsKnown ? "PIN-code incorrect. 9 attempts left"
                                                               : "PIN-code incorrect";
    EXPECT_EQ(thrownMessage<WrongPinError>([&] { token->adminLogin(SecureString("00000000")); }), expected);
}

TEST_P(TokenOnTestModule, AdministratorSetsANewUserPinWithinTheTokensLimits)
{
    const auto token = makeToken();
    token->adminLogin(SecureString(kSoPin));
    // Three characters fall below the token's minimum of 6. The refusal leaves the administrator
    // logged in, so the second setUserPin needs no new log-in.
    try {
        token->setUserPin(SecureString("123"));
        ADD_FAILURE() << "a three-character PIN was accepted";
    } catch (const BadNewPinException& refused) {
        EXPECT_STREQ(refused.what(), "PIN-code length must be between 6 and 32 characters");
        EXPECT_EQ(refused.code(), 0xA2u);
    }
    token->setUserPin(SecureString("24682468"));
}

TEST_P(TokenOnTestModule, AdministratorLogoutEndsOnlyAnAdministratorLogIn)
{
    const auto token = makeToken();
    // With nobody logged in, either logout is nothing: the PIN check starts with one.
    EXPECT_NO_THROW(token->logout());
    EXPECT_NO_THROW(token->adminLogout());
    token->userLogin(SecureString(kUserPin));
    token->adminLogout();
    EXPECT_TRUE(token->isUserLoggedIn());
    token->logout();
    token->adminLogin(SecureString(kSoPin));
    token->logout();
    EXPECT_TRUE(token->isAdminLoggedIn());
    token->adminLogout();
    EXPECT_FALSE(token->isAdminLoggedIn());
    // Only two of the calls above reach the module: logout() after the user's log-in and
    // adminLogout() after the administrator's. The others find nobody, or the other kind of user,
    // logged in and send nothing, which the count after one more adminLogout() confirms.
    EXPECT_EQ(control_->count_calls("C_Logout"), 2u);
    token->adminLogout();
    EXPECT_EQ(control_->count_calls("C_Logout"), 2u);
}

TEST_P(TokenOnTestModule, RemovedTokenIsNotPresent)
{
    const auto token = makeToken();
    // The token is taken out after the object was made, so the absence has to show in the
    // operation that needs the token and not in makeToken().
    ASSERT_EQ(control_->remove_token(0), 0);
    EXPECT_EQ(thrownMessage<TokenNotPresent>([&] { token->userLogin(SecureString(kUserPin)); }),
              "Token not present");
    // The session stayed empty: the next operation tries again and fails the same way.
    EXPECT_EQ(thrownMessage<TokenNotPresent>([&] { token->model(); }), "Token not present");
}

// A user logged in through another session, by a caller that does not take the task lock, after
// the token object had looked at its session (the module answers that look as for a public
// session): the first C_Login meets the token's own refusal, CKR_USER_ANOTHER_ALREADY_LOGGED_IN for
// the administrator, CKR_USER_ALREADY_LOGGED_IN for the user. That log-in is ended and the PIN
// goes to the token again, which alone decides.
TEST_P(TokenOnTestModule, ALogInOfTheOtherUserMadeMeanwhileIsEndedAndThePinDecides)
{
    const struct Case {
        const char* name;
        p11::UserType meanwhile;
        const char* meanwhilePin;
        // What the module answers to the first C_Login, before the other log-in is ended.
        CK_RV firstAnswer;
        const char* pin;
        // What the module answers to the second C_Login; CKR_OK also means that the user must be
        // logged in afterwards.
        CK_RV verdict;
        const char* refusal;  // the wrong PIN's text; the module gives every attempt back on a log-in
    } cases[] = {
        {"administrator, wrong PIN", p11::UserType::so, kSoPin, CKR_USER_ANOTHER_ALREADY_LOGGED_IN, "00000000",
         CKR_PIN_INCORRECT, "PIN-code incorrect. 2 attempts left"},
        {"administrator, right PIN", p11::UserType::so, kSoPin, CKR_USER_ANOTHER_ALREADY_LOGGED_IN, kUserPin,
         CKR_OK, nullptr},
        {"user, wrong PIN", p11::UserType::user, kUserPin, CKR_USER_ALREADY_LOGGED_IN, "00000000",
         CKR_PIN_INCORRECT, "PIN-code incorrect. 9 attempts left"},
        {"user, right PIN", p11::UserType::user, kUserPin, CKR_USER_ALREADY_LOGGED_IN, kUserPin, CKR_OK,
         nullptr},
    };
    // The rounds share the module's user counter, so their order is part of the expected texts.
    // Round one takes 3 to 2; the right PIN in round two restores it to 10; in round three the
    // log-in through the other session keeps it at 10 and the wrong PIN makes it 9.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto token = makeToken();
        // This session and the token object both end with the round. PKCS#11 drops a log-in with
        // the application's last session, so the next round starts with nobody logged in.
        p11::Session other = module_->getSlot(0)->getToken()->openSession(CKF_RW_SESSION);
        other.login(c.meanwhilePin, c.meanwhile);
        control_->clear_call_log();
        // Set only after the other log-in is in place and the log is cleared, so that userLogin is
        // misled about the session and the log holds just its calls.
        ASSERT_EQ(control_->fail_call("C_GetSessionInfo", 0, CKR_OK), 0);
        // refusal is null for a right PIN and must not be compared with a string, hence the two
        // branches.
        if (c.verdict == CKR_OK) {
            EXPECT_NO_THROW(token->userLogin(SecureString(c.pin)));
        } else {
            EXPECT_EQ(thrownMessage<WrongPinError>([&] { token->userLogin(SecureString(c.pin)); }), c.refusal);
        }
        // The fault has to go before the next query, which must be answered from the true state of
        // the session.
        control_->clear_faults();
        EXPECT_EQ(token->isUserLoggedIn(), c.verdict == CKR_OK);
        std::vector<std::pair<std::string, CK_RV>> logIns;
        for (unsigned long i = 0; i < control_->call_count(); ++i) {
            ptt_call call{};
            ASSERT_EQ(control_->get_call(i, &call), 0);
            const std::string function = call.function;
            if (function == "C_Login" || function == "C_Logout")
                logIns.emplace_back(function, call.rv);
        }
        // Exactly one retry: the refused C_Login, the C_Logout that ends the other log-in, and the
        // C_Login whose answer counts. A loop or a missing log-out would change this list.
        const std::vector<std::pair<std::string, CK_RV>> expected = {
            {"C_Login", c.firstAnswer}, {"C_Logout", CKR_OK}, {"C_Login", c.verdict}};
        EXPECT_EQ(logIns, expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Families, TokenOnTestModule, testing::ValuesIn(kFamilies),
                         [](const testing::TestParamInfo<Family>& info) { return info.param.name; });

// Unblocking gives the attempts back; each vendor has its own path.
class UnblockOnTestModule : public TokenOnTestModule {};

TEST_P(UnblockOnTestModule, LockedUserPinIsResetAndUnblocked)
{
    {
        const auto locked = makeToken();
        const SecureString wrong("00000000");
        EXPECT_THROW(locked->userLogin(wrong), WrongPinError);
        EXPECT_THROW(locked->userLogin(wrong), WrongPinError);
        EXPECT_THROW(locked->userLogin(wrong), PinLockedError);
    }

    {
        const auto admin = makeToken();
        // Unblocking needs the administrator's log-in, and the wrong PINs entered before do not
        // touch that PIN.
        EXPECT_EQ(thrownMessage<NotLoggedInException>([&] { admin->unblockUserPin(); }), "Not logged in");
        admin->adminLogin(SecureString(kSoPin));
        admin->setUserPin(SecureString("24682468"));
        // JaCarta Laser is unblocked through the slot, the other family through the token's own
        // call.
        if (GetParam().model == p11::TokenModel::jaCartaLaser)
            admin->unblockUserPinBySlot();
        else
            admin->unblockUserPin();
    }
    // The log-ins ended with the sessions; the counter is back at its limit.
    const auto user = makeToken();
    // The JSON started the counter at 3, so 10 shows that unblocking restores the limit and not
    // the value it had before the wrong PINs.
    EXPECT_EQ(user->userPinAttemptsLeft(), 10u);
    user->userLogin(SecureString("24682468"));
    EXPECT_TRUE(user->isUserLoggedIn());
}

INSTANTIATE_TEST_SUITE_P(VendorPaths, UnblockOnTestModule, testing::Values(kFamilies[0], kFamilies[1]),
                         [](const testing::TestParamInfo<Family>& info) { return info.param.name; });

// Every model the test token module can stand for, as the token layer reads it: the model and
// both attempt counters (7 user and 5 administrator attempts left, so that the two never pass
// for each other), where the model tells them.
struct ModelCase {
    const char* name;
    const char* modulePath;
    const char* tokenJson;  // the fields that make the model, beside the counters
    p11::TokenModel model;
    // An empty optional means that the model does not tell this counter, which is different from a
    // count of zero.
    std::optional<unsigned long> userAttempts;
    std::optional<unsigned long> adminAttempts;
};

void PrintTo(const ModelCase& model, std::ostream* out)
{
    *out << model.name;
}

// The text in "model" decides, not the library loaded: a YubiKey is recognised on the module of
// the first family, and "JaCarta PRO" stays unknown on the JaCarta one. For Vanta the firmware
// decides as well, and the pair 29.9 and 30.0 sits on either side of the change from 2 to 3.
const ModelCase kModels[] = {
    {"VantaLastFirmwareOf2", P11_TEST_TOKEN_KESTOVA,
     R"({"model": "Kestova Vanta", "firmware_version": [29, 9],
         "vendor_token_info": {"common_storage": false, "additional_storages": 0}})",
     p11::TokenModel::kestovaVanta2, 7, 5},
    {"VantaFirstFirmwareOf3", P11_TEST_TOKEN_KESTOVA,
     R"({"model": "Kestova Vanta", "firmware_version": [30, 0],
         "vendor_token_info": {"common_storage": false, "additional_storages": 0}})",
     p11::TokenModel::kestovaVanta3, 7, 5},
    {"Zeno", P11_TEST_TOKEN_KESTOVA,
     R"({"model": "Kestova Zeno", "token_type": 2,
         "vendor_token_info": {"common_storage": false, "additional_storages": 0}})",
     p11::TokenModel::kestovaZeno, 7, 5},
    {"Sero", P11_TEST_TOKEN_KESTOVA,
     R"({"model": "Kestova Sero", "vendor_token_info": {"common_storage": true, "additional_storages": 1}})",
     p11::TokenModel::kestovaSero, 7, 5},
    {"JaCartaGost", P11_TEST_TOKEN_JACARTA, R"({"model": "JaCarta GOST 2.0"})", p11::TokenModel::jaCartaGost2,
     7, std::nullopt},
    {"JaCartaLaser", P11_TEST_TOKEN_JACARTA, R"({"model": "JaCarta Laser"})", p11::TokenModel::jaCartaLaser,
     7, 5},
    {"YubiKey", P11_TEST_TOKEN_KESTOVA, R"({"model": "YubiKey 5"})", p11::TokenModel::yubiKey, std::nullopt,
     std::nullopt},
    {"Unknown", P11_TEST_TOKEN_JACARTA, R"({"model": "JaCarta PRO"})", p11::TokenModel::unknown, std::nullopt,
     std::nullopt},
};

class EveryModel : public TestModuleToken, public testing::WithParamInterface<ModelCase> {};

TEST_P(EveryModel, GivesTheAttemptCountersItHas)
{
    // The row holds only what makes the model; serial, PINs and counters are merged in here. The
    // JSON is complete only now, so load() is called from the body and not from SetUp.
    nlohmann::json token = nlohmann::json::parse(GetParam().tokenJson);
    token.update({{"serial", "0A0B"}, {"user_pin", kUserPin}, {"so_pin", kSoPin}, {"user_attempts_left", 7},
                  {"so_attempts_left", 5}});
    load(GetParam().modulePath, token.dump());
    const auto object = makeToken();
    EXPECT_EQ(object->model(), GetParam().model);
    EXPECT_EQ(object->userPinAttemptsLeft(), GetParam().userAttempts);
    EXPECT_EQ(object->adminPinAttemptsLeft(), GetParam().adminAttempts);
}

INSTANTIATE_TEST_SUITE_P(Models, EveryModel, testing::ValuesIn(kModels),
                         [](const testing::TestParamInfo<ModelCase>& info) { return info.param.name; });

// The maker's token with the limits 6 and 32 and, when given, a PIN-policy object.
std::string kestovaToken(const std::string& pinPolicy)
{
    // The first literal closes vendor_token_info but leaves the outer object open, so that the
    // policy can be added as one more member before the final brace. With {"min_length": 8} the
    // text ends in "pin_policy": {"min_length": 8}}; an empty argument leaves the member out.
    return R"({"model": "Kestova Vanta", "serial": "000003E8", "user_pin": "12345678", "so_pin": "87654321",
               "min_pin_length": 6, "max_pin_length": 32,
               "vendor_token_info": {"common_storage": false, "additional_storages": 0})" +
           (pinPolicy.empty() ? std::string() : R"(, "pin_policy": )" + pinPolicy) + "}";
}

// Both codes lie in the range from 0x80000000 up that PKCS#11 leaves to vendors.
constexpr unsigned long kInappropriatePin = 0x8000000A;
constexpr unsigned long kPinInHistory = 0x8000000B;

// Text and code are compared together, so a right message with a wrong code still fails.
struct Refusal {
    std::string text;
    unsigned long code;
    bool operator==(const Refusal&) const = default;
};

void PrintTo(const Refusal& refusal, std::ostream* out)
{
    *out << std::hex << "0x" << refusal.code << " \"" << refusal.text << '"';
}

class PinPolicyOnTestModule : public TestModuleToken {
protected:
    // The user's own change (logged in as user) or the administrator's set, with an optional
    // injected answer of the module in place of its own.
    Refusal refusal(bool byAdministrator, const char* newPin, unsigned long injected = 0)
    {
        // A new object for each call, so its log-in ends on return and the next call can log in as
        // the other user.
        const auto token = makeToken();
        byAdministrator ? token->adminLogin(SecureString(kSoPin)) : token->userLogin(SecureString(kUserPin));
        const char* function = byAdministrator ? "C_InitPIN" : "C_SetPIN";
        // Injected after the log-in and for one call only, so it hits just the PIN change. The
        // check is EXPECT_* because ASSERT_* does not compile in a function that returns a value.
        if (injected != 0) {
            EXPECT_EQ(control_->fail_call(function, 1, injected), 0) << control_->last_error();
        }
        try {
            byAdministrator ? token->setUserPin(SecureString(newPin))
                            : token->changeUserPin(SecureString(newPin), SecureString(kUserPin));
        } catch (const BadNewPinException& refused) {
            return {refused.what(), refused.code()};
        }
        ADD_FAILURE() << "the new PIN " << newPin << " was accepted";
        return {};
    }
};

// These strings must stay above the table that copies them: globals in one file are initialised
// from top to bottom, and the table would otherwise copy strings not yet built. The 8 in the text
// is the min_length the test below loads.
const std::string kPolicyText =
    "New PIN-code does not match PIN-code policy: PIN-code must contain at least 8 characters";
const std::string kComplyText = "New PIN-code does not comply with PIN-code policy";

// A new PIN against a policy minimum of 8, by its length: the token's range comes first, then
// only a PIN shorter than the minimum is explained by it; from the minimum on, a policy refusal
// (injected, as the module accepts those PINs) keeps the general text.
struct NewPinLength {
    const char* name;
    const char* newPin;
    unsigned long injected;
    Refusal expected;
};

void PrintTo(const NewPinLength& length, std::ostream* out)
{
    *out << length.name;
}

const Refusal kRangeRefusal{"PIN-code length must be between 6 and 32 characters", 0xA2};

// With a range of 6 to 32 and a policy minimum of 8, 3 characters fail the range, 6 and 7 pass it
// but fall short of the policy, and 8 and 9 satisfy both. The last two need an injected refusal,
// and its text must not blame the length.
const NewPinLength kNewPinLengths[] = {
    {"BelowTheTokensRange", "123", 0, kRangeRefusal},
    {"AtTheTokensMinimum", "123456", 0, {kPolicyText, kInappropriatePin}},
    {"OneBelowThePolicyMinimum", "1234567", 0, {kPolicyText, kInappropriatePin}},
    {"AtThePolicyMinimum", "11223344", kInappropriatePin, {kComplyText, kInappropriatePin}},
    {"OneAboveThePolicyMinimum", "123456789", kInappropriatePin, {kComplyText, kInappropriatePin}},
};

class PinPolicyMinimumOnTestModule : public PinPolicyOnTestModule,
                                     public testing::WithParamInterface<NewPinLength> {};

TEST_P(PinPolicyMinimumOnTestModule, ShortPinsAreRefusedWithThePolicyMinimum)
{
    load(P11_TEST_TOKEN_KESTOVA, kestovaToken(R"({"min_length": 8})"));
    EXPECT_EQ(makeToken()->pinPolicyMinLength(), 8);
    // Every row ends in a refusal, so the user PIN is unchanged after the first round and the
    // second starts from the same state.
    for (const bool byAdministrator : {false, true}) {
        SCOPED_TRACE(byAdministrator ? "set" : "change");
        EXPECT_EQ(refusal(byAdministrator, GetParam().newPin, GetParam().injected), GetParam().expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Lengths, PinPolicyMinimumOnTestModule, testing::ValuesIn(kNewPinLengths),
                         [](const testing::TestParamInfo<NewPinLength>& info) { return info.param.name; });

// Without a readable policy minimum, a policy refusal keeps the general text.
struct UnreadablePolicy {
    const char* name;
    const char* pinPolicy;
};

void PrintTo(const UnreadablePolicy& policy, std::ostream* out)
{
    *out << policy.name;
}

class UnreadablePinPolicy : public PinPolicyOnTestModule,
                            public testing::WithParamInterface<UnreadablePolicy> {};

TEST_P(UnreadablePinPolicy, RefusalsKeepTheirText)
{
    load(P11_TEST_TOKEN_KESTOVA, kestovaToken(GetParam().pinPolicy));
    // Six characters are within the token's range and no minimum can be read, so the injected
    // refusal has nothing to explain it and keeps the general text.
    EXPECT_EQ(refusal(false, "123456", kInappropriatePin), (Refusal{kComplyText, kInappropriatePin}));
    EXPECT_EQ(refusal(true, "123456", kInappropriatePin), (Refusal{kComplyText, kInappropriatePin}));
}

INSTANTIATE_TEST_SUITE_P(Tokens, UnreadablePinPolicy,
                         testing::Values(UnreadablePolicy{"NoPolicyObject", ""},
                                         UnreadablePolicy{"NoMinimum", R"({"forbid_reuse": false})"}),
                         [](const testing::TestParamInfo<UnreadablePolicy>& info) {
                             return info.param.name;
                         });

TEST_F(PinPolicyOnTestModule, ReusedPinIsRefusedWithTheHistoryText)
{
    load(P11_TEST_TOKEN_KESTOVA, kestovaToken(R"({"min_length": 8, "forbid_reuse": true})"));
    // The new PIN equals the current one and has the 8 characters the policy asks for, so only the
    // ban on reuse can refuse it.
    EXPECT_EQ(refusal(false, kUserPin), (Refusal{"This PIN-code has already been used", kPinInHistory}));
}

TEST_F(PinPolicyOnTestModule, PolicyMinimumNeedsExactlyOneObjectWithTheAttribute)
{
    // The token starts without a policy object, which is a general error. One object that lacks
    // the minimum means the policy is not supported; a second one makes the choice ambiguous and
    // is a general error again.
    load(P11_TEST_TOKEN_KESTOVA, kestovaToken(""));
    const auto token = makeToken();
    EXPECT_EQ(thrownMessage<std::runtime_error>([&] { token->pinPolicyMinLength(); }), "Token general error");

    // JSON has no hexadecimal numbers, so the type is written in decimal.
    const char* policyObject = R"({"class": 5, "hw_feature_type": 2147483654, "token": true})";  // 0x80000006
    unsigned long handle = 0;
    ASSERT_EQ(control_->add_object(0, policyObject, &handle), 0) << control_->last_error();
    EXPECT_EQ(thrownMessage<PinPolicyNotSupported>([&] { token->pinPolicyMinLength(); }),
              "PIN-code policy is not supported on token");

    ASSERT_EQ(control_->add_object(0, policyObject, &handle), 0) << control_->last_error();
    EXPECT_EQ(thrownMessage<std::runtime_error>([&] { token->pinPolicyMinLength(); }), "Token general error");
}

// A token that lets only the administrator change the user PIN refuses the user's change as
// not logged in, while the user is logged in: the user is told who may change it.
TEST_F(PinPolicyOnTestModule, UserRefusedAChangeIsToldOnlyTheAdministratorMay)
{
    nlohmann::json tokenJson = nlohmann::json::parse(kestovaToken(""));
    tokenJson["user_can_change_pin"] = false;
    load(P11_TEST_TOKEN_KESTOVA, tokenJson.dump());
    const auto token = makeToken();
    // The log-in must succeed first; without it the same refusal would truly mean that nobody is
    // logged in.
    token->userLogin(SecureString(kUserPin));
    EXPECT_EQ(thrownMessage<UserCantChangePin>(
                  [&] { token->changeUserPin(SecureString("24682468"), SecureString(kUserPin)); }),
              "PIN-code can only be changed by the Administrator");
}

// Read and write translate the module's failures; removal hands them on as the wrapper raised them.
class UsersDescOnTestModule : public TestModuleToken {
protected:
    void SetUp() override { load(P11_TEST_TOKEN_KESTOVA, kestovaToken("")); }

    // Makes only the next call of the function fail, so set it right before the operation under
    // test or an earlier step will use it up.
    void failNext(const char* function, unsigned long rv)
    {
        ASSERT_EQ(control_->fail_call(function, 1, rv), 0) << control_->last_error();
    }

    // The two descriptions differ in user name, disconnect action and the last bytes, so a read
    // shows which of them the token holds.
    const TokenUsersDesc first_{
        {{"ivan", TokenUsersDesc::HostDesc{"h1"}, AuthType::Cert, DisconnectAction::Lock, {0x01}}}};
    const TokenUsersDesc second_{
        {{"anna", TokenUsersDesc::HostDesc{"h1"}, AuthType::Cert, DisconnectAction::None, {0x02}}}};
};

TEST_F(UsersDescOnTestModule, ARemovedDeviceIsTranslatedExceptOnRemoval)
{
    const auto token = makeToken();
    failNext("C_FindObjectsInit", CKR_DEVICE_REMOVED);
    EXPECT_EQ(thrownMessage<TokenNotPresent>([&] { token->readUsersDesc(); }), "Token removed");
    // The fault is used up by one call and has to be set again for each operation. All three start
    // with an object search, so the same function fails in each of them.
    failNext("C_FindObjectsInit", CKR_DEVICE_REMOVED);
    EXPECT_EQ(thrownMessage<TokenNotPresent>([&] { token->writeUsersDesc(first_); }), "Token removed");
    failNext("C_FindObjectsInit", CKR_DEVICE_REMOVED);
    EXPECT_THROW(token->removeUsersDesc(), p11::DeviceRemovedException);
}

TEST_F(UsersDescOnTestModule, AFailedCreationKeepsTheOldDescription)
{
    const auto token = makeToken();
    token->writeUsersDesc(first_);
    // The new object is created before the old one is destroyed, so a failure here leaves the
    // first description whole and readable.
    failNext("C_CreateObject", CKR_TOKEN_WRITE_PROTECTED);
    EXPECT_EQ(thrownMessage<TokenWriteProtected>([&] { token->writeUsersDesc(second_); }),
              "Token is write protected");
    EXPECT_EQ(token->readUsersDesc().users(), first_.users());
}

TEST_F(UsersDescOnTestModule, AFailedDestructionLeavesTwoObjectsThatRemovalClears)
{
    const auto token = makeToken();
    token->writeUsersDesc(first_);
    // Here the new object already exists when destroying the old one fails, so the token is left
    // with two. Reading refuses to choose between them, while removal destroys both.
    failNext("C_DestroyObject", CKR_DEVICE_ERROR);
    EXPECT_EQ(thrownMessage<TokenCritical>([&] { token->writeUsersDesc(second_); }), "Token device error");
    EXPECT_THROW(token->readUsersDesc(), BadTokenContent);
    token->removeUsersDesc();
    // With no object left, reading gives an empty list of users and does not throw.
    EXPECT_TRUE(token->readUsersDesc().users().empty());
}

}  // namespace
