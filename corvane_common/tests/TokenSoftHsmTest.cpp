/*
 * Runs the token object against SoftHSM2 and checks log-in, log-out and PIN changes as a caller
 * sees them. Each test gets its token from makeToken() of the shared fixture and uses the PINs
 * that fixture names. Failures are checked by exception type and by exact text, so a change of
 * wording breaks these tests as much as a change of type.
 */
#include "SoftHsmToken.h"
#include "ThrownMessage.h"

#include "corvane/Exceptions.h"

#include <gtest/gtest.h>

namespace {

using namespace Corvane;
using CorvaneTest::thrownMessage;
using CorvaneTest::TokenOnSoftHsm;
using SoftHsm::Fixture;
namespace p11 = kestova::pkcs11;

TEST_F(TokenOnSoftHsm, IdentityQueriesAnswerWithoutLogIn)
{
    const auto token = makeToken();
    EXPECT_FALSE(token->isUserLoggedIn());
    EXPECT_FALSE(token->isAdminLoggedIn());
    EXPECT_FALSE(token->tokenId().empty());
    EXPECT_EQ(token->modulePath(), Fixture::kLibrary);
    EXPECT_EQ(token->minPinLength(), 4u);
    EXPECT_EQ(token->maxPinLength(), 255u);
    EXPECT_FALSE(token->isUserPinToBeChanged());
    // SoftHSM2 is none of the known models, so its attempts are not known.
    EXPECT_EQ(token->model(), p11::TokenModel::unknown);
    EXPECT_EQ(token->userPinAttemptsLeft(), std::nullopt);
    EXPECT_EQ(token->adminPinAttemptsLeft(), std::nullopt);
}

TEST_F(TokenOnSoftHsm, UserLogInChecksThePinEveryTimeAndLogOutEndsIt)
{
    const auto token = makeToken();
    EXPECT_EQ(thrownMessage<WrongPinError>([&] { token->userLogin(SecureString("000000")); }),
              "PIN-code incorrect");
    EXPECT_FALSE(token->isUserLoggedIn());

    token->userLogin(SecureString(Fixture::kUserPin));
    EXPECT_TRUE(token->isUserLoggedIn());
    // Logged in already, by this object or any other: the PIN goes to the token all the same.
    EXPECT_EQ(thrownMessage<WrongPinError>([&] { token->userLogin(SecureString("000000")); }),
              "PIN-code incorrect");
    // PKCS#11 refuses a second C_Login while someone is logged in, so checking a PIN again means
    // ending the present log-in first. A wrong PIN therefore costs the earlier log-in.
    EXPECT_FALSE(token->isUserLoggedIn());
    token->userLogin(SecureString(Fixture::kUserPin));
    EXPECT_TRUE(token->isUserLoggedIn());

    token->logout();
    EXPECT_FALSE(token->isUserLoggedIn());
    // Logging out with nobody logged in must pass without an exception.
    token->logout();
}

TEST_F(TokenOnSoftHsm, AdministratorSetsTheUserPinAndLogOutLeavesTheAdministrator)
{
    {
        // The inner scope destroys this object, so the second one below starts without a log-in
        // and proves the change by refusing the old PIN and taking the new one.
        const auto token = makeToken();
        EXPECT_EQ(thrownMessage<NotLoggedInException>([&] { token->setUserPin(SecureString("24682468")); }),
                  "Not logged in");
        EXPECT_EQ(thrownMessage<WrongPinError>([&] { token->adminLogin(SecureString("00000000")); }),
                  "PIN-code incorrect");

        token->adminLogin(SecureString(Fixture::kSoPin));
        EXPECT_TRUE(token->isAdminLoggedIn());
        token->logout();
        EXPECT_TRUE(token->isAdminLoggedIn());

        // thrownMessage gives back only the text, so a hand-written catch is needed to check the
        // code too.
        try {
            token->setUserPin(SecureString("12"));
            ADD_FAILURE() << "a two-character PIN was accepted";
        } catch (const BadNewPinException& refused) {
            EXPECT_STREQ(refused.what(), "PIN-code length must be between 4 and 255 characters");
            EXPECT_EQ(refused.code(), 0xA2u);
        }
        token->setUserPin(SecureString("24682468"));
    }
    // The administrator's log-in ended with the first object's session.
    const auto token = makeToken();
    EXPECT_EQ(thrownMessage<WrongPinError>([&] { token->userLogin(SecureString(Fixture::kUserPin)); }),
              "PIN-code incorrect");
    token->userLogin(SecureString("24682468"));
    EXPECT_TRUE(token->isUserLoggedIn());
}

TEST_F(TokenOnSoftHsm, UserChangesOwnPinOnlyWhenLoggedIn)
{
    // changeUserPin takes the new PIN first and the current one second.
    const auto token = makeToken();
    const SecureString newPin("13571357");
    EXPECT_EQ(thrownMessage<NotLoggedInException>(
                  [&] { token->changeUserPin(newPin, SecureString(Fixture::kUserPin)); }),
              "Not logged in");
    token->userLogin(SecureString(Fixture::kUserPin));
    EXPECT_EQ(thrownMessage<WrongPinError>([&] { token->changeUserPin(newPin, SecureString("000000")); }),
              "PIN-code incorrect");
    // The refused change above did not end the log-in, so this one works without another
    // userLogin.
    token->changeUserPin(newPin, SecureString(Fixture::kUserPin));
    token->logout();

    token->userLogin(newPin);
    EXPECT_TRUE(token->isUserLoggedIn());
}

TEST_F(TokenOnSoftHsm, TokenObjectKeepsItsModuleLoaded)
{
    const auto token = makeToken();
    const std::string id = token->tokenId();
    // Drops the fixture's reference to the module; the calls below still have to reach it through
    // the one the token object holds.
    module_.reset();
    EXPECT_EQ(token->tokenId(), id);
    token->userLogin(SecureString(Fixture::kUserPin));
    EXPECT_TRUE(token->isUserLoggedIn());
}

}  // namespace
