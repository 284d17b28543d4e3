// PIN attempt counters, lock-out, PIN changes and the PIN policy's return codes.
#include "TestTokenFixture.h"

namespace TestToken {
namespace {

// Both codes lie in the vendor-defined range, which starts at 0x80000000, so the standard header
// has no names for them.
constexpr CK_RV kInappropriatePin = 0x8000000A;
constexpr CK_RV kPinInHistory = 0x8000000B;

class TestTokenPin : public TestTokenTest {
protected:
    // Asks the token anew each time, because the PIN flags change with every failed or successful
    // log-in.
    CK_FLAGS tokenFlags() {
        CK_TOKEN_INFO info;
        EXPECT_EQ(p11().C_GetTokenInfo(0, &info), CKR_OK);
        return info.flags;
    }
    // The PINs are taken by value because the PKCS #11 calls want non-const pointers, and a copy
    // gives them a buffer of their own. The lengths are passed along, so no terminating null is
    // needed.
    CK_RV setPin(CK_SESSION_HANDLE session, std::string oldPin, std::string newPin) {
        return p11().C_SetPIN(session, reinterpret_cast<CK_UTF8CHAR_PTR>(oldPin.data()), oldPin.size(),
                              reinterpret_cast<CK_UTF8CHAR_PTR>(newPin.data()), newPin.size());
    }
    CK_RV initPin(CK_SESSION_HANDLE session, std::string pin) {
        return p11().C_InitPIN(session, reinterpret_cast<CK_UTF8CHAR_PTR>(pin.data()), pin.size());
    }
};

TEST_F(TestTokenPin, WrongUserPinsCountDownToLockOutAndSuccessResets) {
    CK_SESSION_HANDLE session = openSession();
    EXPECT_EQ(login(session, CKU_USER, "000000"), CKR_PIN_INCORRECT);
    // The counter starts at 3, so one wrong PIN leaves 2, and the correct one below brings it back
    // to 3.
    EXPECT_EQ(tokenState()["user_attempts_left"], 2);
    EXPECT_TRUE(tokenFlags() & CKF_USER_PIN_COUNT_LOW);
    EXPECT_EQ(login(session, CKU_USER, kUserPin), CKR_OK);
    EXPECT_EQ(tokenState()["user_attempts_left"], 3);
    // While the user is logged in, another log-in gets CKR_USER_ALREADY_LOGGED_IN, so the wrong
    // PINs below need a logged-out token.
    ASSERT_EQ(p11().C_Logout(session), CKR_OK);

    for (int left : {2, 1, 0}) {
        // The third wrong PIN uses up the last attempt but still gets CKR_PIN_INCORRECT; only
        // later calls report the lock.
        EXPECT_EQ(login(session, CKU_USER, "000000"), CKR_PIN_INCORRECT);
        EXPECT_EQ(tokenState()["user_attempts_left"], left);
    }
    EXPECT_TRUE(tokenFlags() & CKF_USER_PIN_LOCKED);
    // Once locked, the correct PIN gets the same answer as a wrong one.
    EXPECT_EQ(login(session, CKU_USER, kUserPin), CKR_PIN_LOCKED);
    EXPECT_EQ(login(session, CKU_USER, "000000"), CKR_PIN_LOCKED);
}

TEST_F(TestTokenPin, AdministratorPinHasItsOwnCounter) {
    CK_SESSION_HANDLE session = openSession();
    EXPECT_EQ(login(session, CKU_SO, "000000"), CKR_PIN_INCORRECT);
    // The administrator has two attempts, so the first failure already leaves the final one.
    EXPECT_TRUE(tokenFlags() & CKF_SO_PIN_FINAL_TRY);
    EXPECT_EQ(login(session, CKU_SO, "000000"), CKR_PIN_INCORRECT);
    EXPECT_EQ(login(session, CKU_SO, kSoPin), CKR_PIN_LOCKED);
    // The user's counter is untouched by the administrator's lock-out, and the user can still log
    // in.
    EXPECT_EQ(tokenState()["user_attempts_left"], 3);
    EXPECT_EQ(login(session, CKU_USER, kUserPin), CKR_OK);
}

TEST_F(TestTokenPin, LogInStateIsSharedByAllSessionsOfTheToken) {
    CK_SESSION_HANDLE first = openSession();
    CK_SESSION_HANDLE second = openSession();
    ASSERT_EQ(login(first, CKU_USER, kUserPin), CKR_OK);
    CK_SESSION_INFO info;
    ASSERT_EQ(p11().C_GetSessionInfo(second, &info), CKR_OK);
    // The second session never logged in itself; its state follows from the log-in in the first.
    EXPECT_EQ(info.state, CKS_RW_USER_FUNCTIONS);
    EXPECT_EQ(login(second, CKU_USER, kUserPin), CKR_USER_ALREADY_LOGGED_IN);
    EXPECT_EQ(login(second, CKU_SO, kSoPin), CKR_USER_ANOTHER_ALREADY_LOGGED_IN);
    // Closing the session that logged in does not log the user out as long as another session is
    // open.
    ASSERT_EQ(p11().C_CloseSession(first), CKR_OK);
    ASSERT_EQ(p11().C_GetSessionInfo(second, &info), CKR_OK);
    EXPECT_EQ(info.state, CKS_RW_USER_FUNCTIONS);
    // This was the last open session, so closing it ends the log-in and the next session starts as
    // public.
    ASSERT_EQ(p11().C_CloseSession(second), CKR_OK);
    CK_SESSION_HANDLE third = openSession();
    ASSERT_EQ(p11().C_GetSessionInfo(third, &info), CKR_OK);
    EXPECT_EQ(info.state, CKS_RW_PUBLIC_SESSION);
}

TEST_F(TestTokenPin, InitPinNeedsTheAdministratorAndKeepsTheCounter) {
    CK_SESSION_HANDLE session = openSession();
    // Three wrong PINs lock the user out, which sets up the counter of 0 checked below.
    for (int i = 0; i < 3; ++i) login(session, CKU_USER, "000000");
    EXPECT_EQ(initPin(session, "11112222"), CKR_USER_NOT_LOGGED_IN);
    ASSERT_EQ(login(session, CKU_SO, kSoPin), CKR_OK);
    EXPECT_EQ(initPin(session, "123"), CKR_PIN_LEN_RANGE);
    EXPECT_EQ(initPin(session, "11112222"), CKR_OK);
    // C_InitPIN replaces the PIN but leaves the counter at 0, so even the new PIN is answered with
    // CKR_PIN_LOCKED.
    EXPECT_EQ(tokenState()["user_attempts_left"], 0);
    ASSERT_EQ(p11().C_Logout(session), CKR_OK);
    EXPECT_EQ(login(session, CKU_USER, "11112222"), CKR_PIN_LOCKED);
}

TEST_F(TestTokenPin, SetPinChecksTheOldPinAndTheLengthLimits) {
    CK_SESSION_HANDLE session = openSession();
    ASSERT_EQ(login(session, CKU_USER, kUserPin), CKR_OK);
    EXPECT_EQ(setPin(session, "000000", "22223333"), CKR_PIN_INCORRECT);
    // A wrong old PIN costs an attempt even though the user is already logged in. The successful
    // change below restores the counter to 3.
    EXPECT_EQ(tokenState()["user_attempts_left"], 2);
    // The new PIN has 17 characters, which is over the token's limit.
    EXPECT_EQ(setPin(session, kUserPin, "12345678901234567"), CKR_PIN_LEN_RANGE);
    EXPECT_EQ(setPin(session, kUserPin, "22223333"), CKR_OK);
    EXPECT_EQ(tokenState()["user_attempts_left"], 3);
    ASSERT_EQ(p11().C_Logout(session), CKR_OK);
    EXPECT_EQ(login(session, CKU_USER, kUserPin), CKR_PIN_INCORRECT);
    EXPECT_EQ(login(session, CKU_USER, "22223333"), CKR_OK);
}

class TestTokenPinPolicy : public TestTokenPin {
protected:
    // Extends the base fixture's token, so the PINs and counters stay the same and only the policy
    // and the right to change the PIN differ.
    nlohmann::json tokenJson() const override {
        auto token = TestTokenTest::tokenJson();
        token["pin_policy"] = {{"min_length", 10}, {"forbid_reuse", true}};
        token["user_can_change_pin"] = false;
        return token;
    }
};

TEST_F(TestTokenPinPolicy, PolicyAnswersWithTheVendorCodes) {
    CK_SESSION_HANDLE session = openSession();
    ASSERT_EQ(login(session, CKU_SO, kSoPin), CKR_OK);
    // "short12" has 7 characters where the policy asks for 10. The policy answers with its own
    // code, not with CKR_PIN_LEN_RANGE.
    EXPECT_EQ(initPin(session, "short12"), kInappropriatePin);
    EXPECT_EQ(initPin(session, "long enough"), CKR_OK);
    // The same PIN that was just accepted is now refused, because the policy forbids reuse.
    EXPECT_EQ(initPin(session, "long enough"), kPinInHistory);
}

TEST_F(TestTokenPinPolicy, UserWhoMayNotChangeThePinIsToldNotLoggedIn) {
    CK_SESSION_HANDLE session = openSession();
    ASSERT_EQ(login(session, CKU_USER, kUserPin), CKR_OK);
    // The new PIN has 14 characters and so meets the minimum length; the refusal comes from
    // user_can_change_pin, although the session is logged in.
    EXPECT_EQ(setPin(session, kUserPin, "a new user pin"), CKR_USER_NOT_LOGGED_IN);
}

TEST_F(TestTokenPinPolicy, PolicyObjectCarriesTheMinimumLengthInOneByte) {
    CK_SESSION_HANDLE session = openSession();
    // The policy is found like any other object, by class and feature type, and without a log-in.
    CK_OBJECT_CLASS hwClass = CKO_HW_FEATURE;
    CK_HW_FEATURE_TYPE policyType = 0x80000006;
    CK_ATTRIBUTE search[] = {{CKA_CLASS, &hwClass, sizeof hwClass},
                             {CKA_HW_FEATURE_TYPE, &policyType, sizeof policyType}};
    ASSERT_EQ(p11().C_FindObjectsInit(session, search, 2), CKR_OK);
    CK_OBJECT_HANDLE object;
    CK_ULONG found = 0;
    ASSERT_EQ(p11().C_FindObjects(session, &object, 1, &found), CKR_OK);
    ASSERT_EQ(found, 1u);
    p11().C_FindObjectsFinal(session);
    // The attribute is a single byte, not a CK_ULONG, so the buffer is one byte. Starting at 0
    // makes a value that was never written fail the check.
    unsigned char minimum = 0;
    CK_ATTRIBUTE read[] = {{0x80003203, &minimum, 1}};
    ASSERT_EQ(p11().C_GetAttributeValue(session, object, read, 1), CKR_OK);
    EXPECT_EQ(minimum, 10);
}

}  // namespace
}  // namespace TestToken
