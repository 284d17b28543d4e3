// Tokens against the project's test token module: names and models for each model text, the
// vendor PIN records, and a token found absent.

#include "TestTokenModule.h"

#include "kestova/pkcs11/Pkcs11.h"

#include <gtest/gtest.h>

#include <optional>
#include <variant>

using namespace kestova::pkcs11;

namespace {

// Paths of three builds of the test module, which differ in the vendor calls they answer: kKestova
// has the extended list, kJaCarta the JaCarta PIN calls, and kOther lacks the extended list.
const char* const kKestova = P11_TEST_TOKEN_KESTOVA;
const char* const kJaCarta = P11_TEST_TOKEN_JACARTA;
const char* const kOther = P11_TEST_TOKEN_OTHER;

// One inserted token and what the wrapper must make of it. The name and the model are checked
// independently, so a token without a usable name still has an expected model.
struct NameModelCase {
    const char* module;
    const char* token;  // JSON
    const char* name;   // null: getName throws std::invalid_argument
    TokenModel model;
};

// Names come from the serial read as hexadecimal: "000003E8" gives 1000, and "0x1F" gives 31 with
// its prefix accepted. JaCarta GOST and Laser keep the serial as text with a suffix, while JaCarta
// PRO falls back to the number: ABC123 gives 11256099. For Vanta, firmware 30.1 means
// kestovaVanta3, 29.9 and 29.0 kestovaVanta2. "KestovaYubiKey" must come out as kestovaZeno, not
// yubiKey.
const NameModelCase kNameModelCases[] = {
    {kKestova,
     R"({"model": "Kestova Vanta", "serial": "000003E8", "firmware_version": [30, 1], "token_type": 1,
         "vendor_token_info": {"common_storage": false, "additional_storages": 0}})",
     "1000", TokenModel::kestovaVanta3},
    {kKestova,
     R"({"model": "Kestova Vanta", "serial": "FFFFFFFF", "firmware_version": [29, 9], "token_type": 1,
         "vendor_token_info": {"common_storage": false, "additional_storages": 1}})",
     "4294967295", TokenModel::kestovaVanta2},
    {kKestova,
     R"({"model": "Kestova Sero", "serial": "10", "firmware_version": [12, 0], "token_type": 1,
         "vendor_token_info": {"common_storage": true, "additional_storages": 1}})",
     "16", TokenModel::kestovaSero},
    {kKestova,
     R"({"model": "Kestova Vanta", "serial": "11", "firmware_version": [29, 0], "token_type": 1,
         "vendor_token_info": {"common_storage": true, "additional_storages": 2}})",
     "17", TokenModel::kestovaVanta2},
    {kKestova,
     R"({"model": "Kestova Zeno", "serial": "0x1F", "token_type": 2,
         "vendor_token_info": {"common_storage": true, "additional_storages": 1}})",
     "31", TokenModel::kestovaZeno},
    {kKestova,
     R"({"model": "Kestova Other", "serial": "1", "token_type": 5,
         "vendor_token_info": {"common_storage": false, "additional_storages": 0}})",
     "1", TokenModel::unknown},
    {kKestova,
     R"({"model": "KestovaYubiKey", "serial": "2", "token_type": 2,
         "vendor_token_info": {"common_storage": false, "additional_storages": 0}})",
     "2", TokenModel::kestovaZeno},
    {kJaCarta, R"({"model": "JaCarta GOST 2.0", "serial": "ABC123"})", "ABC123-GOST", TokenModel::jaCartaGost2},
    {kJaCarta, R"({"model": "JaCarta Laser", "serial": "ABC123"})", "ABC123-PKI", TokenModel::jaCartaLaser},
    {kJaCarta, R"({"model": "JaCarta PRO", "serial": "ABC123"})", "11256099", TokenModel::unknown},
    {kOther, R"({"model": "YubiKey 5", "serial": "0042"})", "66", TokenModel::yubiKey},
    {kOther, R"({"model": "Reader token", "serial": "                "})", nullptr, TokenModel::unknown},
    {kOther, R"({"model": "Reader token", "serial": "XYZ"})", nullptr, TokenModel::unknown},
};

// Returns null unless exactly one slot has a token, so callers that expect a single token notice a
// stray second one as well.
std::shared_ptr<Token> onlyToken(Pkcs11& module)
{
    const auto slots = module.getSlots(true);
    return slots.size() == 1 ? slots.front()->getToken() : nullptr;
}

}  // namespace

TEST(TestTokenNames, EachModelTextGivesItsNameAndModel)
{
    // Each case builds its own control object and wrapper, and both are destroyed at the end of
    // the iteration. The reset in the control object's constructor keeps the previous case's token
    // from showing up in the next.
    for (const auto& c : kNameModelCases) {
        // The cases share the same assertions, so the token's JSON is added to failure messages to
        // tell which one failed.
        SCOPED_TRACE(c.token);
        const TestTokenModule testModule(c.module);
        testModule.insert(0, c.token);
        Pkcs11 module(c.module);
        const auto token = onlyToken(module);
        ASSERT_NE(token, nullptr);
        if (c.name != nullptr)
            EXPECT_EQ(token->getName(), c.name);
        else
            EXPECT_THROW(token->getName(), std::invalid_argument);
        // Opened even for tokens whose name throws: a bad serial must not stop the model from
        // being detected.
        auto session = token->openSession(CKF_RW_SESSION);
        EXPECT_EQ(token->getModel(session), c.model);
    }
}

TEST(TestTokenModels, TheModelIsDetectedOnceAndCached)
{
    const TestTokenModule testModule(kKestova);
    testModule.insert(0, R"({"model": "Kestova Zeno", "token_type": 2,
                             "vendor_token_info": {"common_storage": false, "additional_storages": 0}})");
    Pkcs11 module(kKestova);
    const auto token = onlyToken(module);
    auto session = token->openSession(CKF_RW_SESSION);
    EXPECT_EQ(token->getModel(session), TokenModel::kestovaZeno);
    EXPECT_EQ(token->getModel(session), TokenModel::kestovaZeno);
    // Two getModel calls but one vendor read: the second answer comes from the token object,
    // without asking the module for its extended information again.
    EXPECT_EQ(testModule.count("getTokenInfoExtended"), 1u);
}

// The JSON has no vendor_token_info, which the Kestova cases of the name table do supply. The
// missing object is reported as CKR_DEVICE_ERROR (0x30), and the failure is not cached: two
// attempts start two searches, so a later call can still succeed.
TEST(TestTokenModels, AKestovaTokenWithoutItsInformationObjectIsADeviceErrorTriedAgainNextTime)
{
    const TestTokenModule testModule(kKestova);
    testModule.insert(0, R"({"model": "Kestova Vanta", "token_type": 1})");
    Pkcs11 module(kKestova);
    const auto token = onlyToken(module);
    auto session = token->openSession(CKF_RW_SESSION);
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            token->getModel(session);
            FAIL();
        } catch (const DeviceErrorException& e) {
            EXPECT_EQ(e.code(), 0x30u);
        }
    }
    EXPECT_EQ(testModule.count("C_FindObjectsInit"), 2u);
}

// The model text alone sends the token down the Kestova path, whichever module it sits in. That
// path needs the extended list, so the outcome is an exception and not TokenModel::unknown.
TEST(TestTokenModels, AKestovaTokenOnAModuleWithoutTheExtendedListIsNotSupported)
{
    const TestTokenModule testModule(kOther);
    testModule.insert(0, R"({"model": "Kestova Vanta"})");
    Pkcs11 module(kOther);
    const auto token = onlyToken(module);
    auto session = token->openSession(CKF_RW_SESSION);
    EXPECT_THROW(token->getModel(session), FunctionNotSupportedException);
}

// The two counters get different values, 7 and 3, so reading one in place of the other would fail
// the test.
TEST(TestTokenRecords, ExtendedTokenInformationCarriesBothAttemptCounters)
{
    const TestTokenModule testModule(kKestova);
    testModule.insert(0, R"({"model": "Kestova Vanta", "user_pin": "12345678", "so_pin": "87654321",
                             "user_attempts_left": 7, "so_attempts_left": 3, "token_type": 2})");
    Pkcs11 module(kKestova);
    const auto record = onlyToken(module)->getTokenInfoExtended();
    EXPECT_EQ(record.recordSize(), 256u);
    EXPECT_EQ(record.userPinAttemptsLeft(), 7u);
    EXPECT_EQ(record.adminPinAttemptsLeft(), 3u);
    EXPECT_EQ(record.tokenType(), 2u);
}

TEST(TestTokenRecords, JaCartaRecordsCarryTheCountersOfTheNamedPin)
{
    const TestTokenModule testModule(kJaCarta);
    testModule.insert(0, R"({"model": "JaCarta Laser", "user_pin": "12345678", "so_pin": "87654321",
                             "user_max_attempts": 10, "user_attempts_left": 6, "so_attempts_left": 4})");
    Pkcs11 module(kJaCarta);
    const auto token = onlyToken(module);
    EXPECT_EQ(token->getJcPinInfo(UserType::user).attemptsLeft(), 6u);
    EXPECT_EQ(token->getJcPinInfo(UserType::so).attemptsLeft(), 4u);
    const auto gost = token->getJcGostPinInfo();
    // The GOST record counts attempts used, unlike the other record, which counts those left: with
    // a limit of 10 and 6 left, 4 are used. Code that compares the two must convert.
    EXPECT_EQ(gost.userPinAttemptLimit(), 10u);
    EXPECT_EQ(gost.userPinAttemptsUsed(), 4u);

    const auto calls = testModule.calls("jcGetPinInfo");
    // Still two calls after getJcGostPinInfo, so the GOST record does not come from jcGetPinInfo.
    // The user types are the PKCS #11 numbers, CKU_USER 1 and CKU_SO 0, in the order of the
    // requests above.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].user_type, 1u);
    EXPECT_EQ(calls[1].user_type, 0u);
    EXPECT_THROW(token->getTokenInfoExtended(), FunctionNotSupportedException);
}

// With a limit of 2, the first wrong PIN leaves 1 attempt. The second uses up the last one but is
// still reported as incorrect; the lock appears at the next login, which fails even with the right
// PIN.
TEST(TestTokenPins, WrongPinsCountDownToTheLockAndTheAdministratorUnblocks)
{
    const TestTokenModule testModule(kKestova);
    testModule.insert(0, R"({"model": "Kestova Vanta", "user_pin": "12345678", "so_pin": "87654321",
                             "user_max_attempts": 2})");
    Pkcs11 module(kKestova);
    const auto token = onlyToken(module);
    auto session = token->openSession(CKF_RW_SESSION);
    EXPECT_THROW(session.login("00000000", UserType::user), PinIncorrectException);
    EXPECT_EQ(token->getTokenInfoExtended().userPinAttemptsLeft(), 1u);
    EXPECT_THROW(session.login("00000000", UserType::user), PinIncorrectException);
    EXPECT_THROW(session.login("12345678", UserType::user), PinLockedException);

    // The administrator's login works while the user PIN is locked, as the two PINs are counted
    // separately. The logout before the user's login is needed because PKCS #11 does not let a
    // second user type log in while another is logged in.
    session.login("87654321", UserType::so);
    session.unblockUserPin();
    session.logout();
    session.login("12345678", UserType::user);
    EXPECT_EQ(session.getState(), SessionState::userRW);
}

// The user PIN starts with no attempts left. Unblocking is called on the token, not on the session
// as for Kestova, after the administrator has logged in. The counter then returns to 10, the limit
// that applies when the JSON sets none.
TEST(TestTokenPins, JaCartaUnblocksTheUserPinOfTheSlot)
{
    const TestTokenModule testModule(kJaCarta);
    testModule.insert(0, R"({"model": "JaCarta Laser", "user_pin": "12345678", "so_pin": "87654321",
                             "user_attempts_left": 0})");
    Pkcs11 module(kJaCarta);
    const auto token = onlyToken(module);
    auto session = token->openSession(CKF_RW_SESSION);
    session.login("87654321", UserType::so);
    token->jcUnblockUserPin();
    EXPECT_EQ(token->getJcPinInfo(UserType::user).attemptsLeft(), 10u);
}

// An empty PIN is not refused by the wrapper: one C_Login arrives with length 0, and the module's
// answer decides.
TEST(TestTokenPins, EmptyPinsReachTheModuleAsLengthZero)
{
    const TestTokenModule testModule(kKestova);
    testModule.insert(0, R"({"user_pin": "12345678"})");
    Pkcs11 module(kKestova);
    auto session = onlyToken(module)->openSession(CKF_RW_SESSION);
    EXPECT_THROW(session.login("", UserType::user), PinIncorrectException);
    const auto calls = testModule.calls("C_Login");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].pin_length, 0u);
}

TEST(TestTokenPins, PinPolicyRefusalsArriveAsTheVendorClasses)
{
    const TestTokenModule testModule(kKestova);
    testModule.insert(0, R"({"user_pin": "12345678", "pin_policy": {"min_length": 8, "forbid_reuse": true}})");
    Pkcs11 module(kKestova);
    auto session = onlyToken(module)->openSession(CKF_RW_SESSION);
    session.login("12345678", UserType::user);
    // setPin takes the new PIN first. "1234" has 4 characters where the policy wants 8; the next
    // call offers the current PIN as the new one, which forbid_reuse rejects. Each refusal has its
    // own exception class, so callers can tell the user what to change.
    EXPECT_THROW(session.setPin("1234", "12345678"), InappropriatePinException);
    EXPECT_THROW(session.setPin("12345678", "12345678"), PinInHistoryException);
}

// C_SetPIN expects the old PIN before the new one, the reverse of setPin's parameters. The PINs
// have different lengths, 8 and 6, so the log shows which was passed where; with equal lengths a
// swap would go unnoticed.
TEST(TestTokenPins, SetPinHandsTheOldPinFirst)
{
    const TestTokenModule testModule(kKestova);
    testModule.insert(0, R"({"user_pin": "12345678"})");
    Pkcs11 module(kKestova);
    auto session = onlyToken(module)->openSession(CKF_RW_SESSION);
    session.login("12345678", UserType::user);
    session.setPin("654321", "12345678");
    const auto calls = testModule.calls("C_SetPIN");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].old_pin_length, 8u);
    EXPECT_EQ(calls[0].pin_length, 6u);
}

TEST(TestTokenAbsence, TokenNotPresentOnOpeningMarksTheTokenAbsent)
{
    const TestTokenModule testModule(kKestova);
    testModule.insert(0, R"({"serial": "1"})");
    Pkcs11 module(kKestova);
    const auto token = onlyToken(module);
    (void)token->getName();
    // Only the first C_OpenSession is made to fail, and the token itself stays inserted. What the
    // later checks see therefore comes from the mark on the token object, not from the module.
    testModule.failCall("C_OpenSession", 1, CKR_TOKEN_NOT_PRESENT);
    try {
        token->openSession(CKF_RW_SESSION);
        FAIL();
    } catch (const TokenNotPresentException& e) {
        EXPECT_EQ(e.code(), 0xE0u);
    }
    EXPECT_FALSE(token->isPresent());
    // Once marked absent, the token refuses without calling the module: the count taken here must
    // be unchanged after the next attempt.
    const auto opened = testModule.count("C_OpenSession");
    EXPECT_THROW(token->openSession(CKF_RW_SESSION), TokenNotPresentException);
    EXPECT_EQ(testModule.count("C_OpenSession"), opened);
    EXPECT_THROW(token->getName(), TokenNotPresentException);  // even though it was cached
    // The failed open has already set the mark, so marking again reports false: nothing changed.
    EXPECT_FALSE(token->markRemoved());
}
