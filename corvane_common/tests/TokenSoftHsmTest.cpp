#include "corvane/details/TokenImpl.h"

#include "corvane/Exceptions.h"
#include "kestova/pkcs11/Pkcs11.h"
#include "kestova/pkcs11/Slot.h"
#include "softhsm/SoftHsmFixture.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using namespace Corvane;
namespace p11 = kestova::pkcs11;
using SoftHsm::Fixture;

// One initialised SoftHSM2 token and the module loaded over it; token objects made as the
// application object's token list makes them.
class TokenOnSoftHsm : public testing::Test {
protected:
    std::shared_ptr<Token> makeToken()
    {
        for (const auto& slot : module_->getSlots(true)) {
            const auto wrapperToken = slot->getToken();
            const std::string label(reinterpret_cast<const char*>(wrapperToken->getTokenInfo().label), 32);
            if (label.rfind(Fixture::kLabel, 0) == 0)
                return std::make_shared<details::TokenImpl>(module_, wrapperToken);
        }
        ADD_FAILURE() << "the fixture's token is not listed";
        return nullptr;
    }

    Fixture fixture_;
    std::shared_ptr<p11::Pkcs11> module_ = std::make_shared<p11::Pkcs11>(Fixture::kLibrary);
};

template <class Exception>
void expectFailure(const std::function<void()>& operation, const std::string& text)
{
    try {
        operation();
        ADD_FAILURE() << "no exception, expected: " << text;
    } catch (const Exception& failure) {
        EXPECT_EQ(failure.what(), text);
    }
}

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

TEST_F(TokenOnSoftHsm, UserLogInChecksThePinOnceAndLogOutEndsIt)
{
    const auto token = makeToken();
    expectFailure<WrongPinError>([&] { token->userLogin(SecureString("000000")); }, "PIN-code incorrect");
    EXPECT_FALSE(token->isUserLoggedIn());

    token->userLogin(SecureString(Fixture::kUserPin));
    EXPECT_TRUE(token->isUserLoggedIn());
    // Already logged in: the PIN is not sent again.
    token->userLogin(SecureString("000000"));
    EXPECT_TRUE(token->isUserLoggedIn());

    token->logout();
    EXPECT_FALSE(token->isUserLoggedIn());
    token->logout();
}

TEST_F(TokenOnSoftHsm, AdministratorSetsTheUserPinAndLogOutLeavesTheAdministrator)
{
    {
        const auto token = makeToken();
        expectFailure<NotLoggedInException>([&] { token->setUserPin(SecureString("24682468")); }, "Not logged in");
        expectFailure<WrongPinError>([&] { token->adminLogin(SecureString("00000000")); }, "PIN-code incorrect");

        token->adminLogin(SecureString(Fixture::kSoPin));
        EXPECT_TRUE(token->isAdminLoggedIn());
        token->logout();
        EXPECT_TRUE(token->isAdminLoggedIn());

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
    expectFailure<WrongPinError>([&] { token->userLogin(SecureString(Fixture::kUserPin)); }, "PIN-code incorrect");
    token->userLogin(SecureString("24682468"));
    EXPECT_TRUE(token->isUserLoggedIn());
}

TEST_F(TokenOnSoftHsm, UserChangesOwnPinOnlyWhenLoggedIn)
{
    const auto token = makeToken();
    const SecureString newPin("13571357");
    expectFailure<NotLoggedInException>([&] { token->changeUserPin(newPin, SecureString(Fixture::kUserPin)); },
                                        "Not logged in");
    token->userLogin(SecureString(Fixture::kUserPin));
    expectFailure<WrongPinError>([&] { token->changeUserPin(newPin, SecureString("000000")); }, "PIN-code incorrect");
    token->changeUserPin(newPin, SecureString(Fixture::kUserPin));
    token->logout();

    token->userLogin(newPin);
    EXPECT_TRUE(token->isUserLoggedIn());
}

TEST_F(TokenOnSoftHsm, TokenObjectKeepsItsModuleLoaded)
{
    const auto token = makeToken();
    const std::string id = token->tokenId();
    module_.reset();
    EXPECT_EQ(token->tokenId(), id);
    token->userLogin(SecureString(Fixture::kUserPin));
    EXPECT_TRUE(token->isUserLoggedIn());
}

}  // namespace
