#include "corvane/details/TokenImpl.h"

#include "corvane/Exceptions.h"
#include "kestova/pkcs11/Pkcs11.h"
#include "kestova/pkcs11/Slot.h"
#include "p11testtoken/p11_test_token.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <functional>
#include <memory>

namespace {

using namespace Corvane;
namespace p11 = kestova::pkcs11;

constexpr const char* kUserPin = "12345678";
constexpr const char* kSoPin = "87654321";

// One model family: the module variant and the token it carries in slot 0.
struct Family {
    const char* name;
    const char* modulePath;
    const char* tokenJson;
    p11::TokenModel model;
    bool adminAttemptsKnown;
};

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

void PrintTo(const Family& family, std::ostream* out)
{
    *out << family.name;
}

// The variant loaded twice, as a real process would see it: once through the wrapper, once for
// the control interface (one module, one state).
class TokenOnTestModule : public testing::TestWithParam<Family> {
protected:
    void SetUp() override
    {
        handle_ = dlopen(GetParam().modulePath, RTLD_NOW);
        ASSERT_NE(handle_, nullptr) << dlerror();
        const auto getApi = reinterpret_cast<ptt_get_control_api_fn>(dlsym(handle_, "ptt_get_control_api"));
        ASSERT_NE(getApi, nullptr);
        control_ = getApi();
        ASSERT_EQ(control_->insert_token(0, GetParam().tokenJson), 0) << control_->last_error();
        module_ = std::make_shared<p11::Pkcs11>(GetParam().modulePath);
    }

    void TearDown() override
    {
        module_.reset();
        if (handle_ != nullptr)
            dlclose(handle_);
    }

    std::shared_ptr<Token> makeToken()
    {
        return std::make_shared<details::TokenImpl>(module_, module_->getSlot(0)->getToken());
    }

    void* handle_ = nullptr;
    const ptt_control_api* control_ = nullptr;
    std::shared_ptr<p11::Pkcs11> module_;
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

TEST_P(TokenOnTestModule, WrongUserPinsCountDownIntoLockOut)
{
    const auto token = makeToken();
    EXPECT_EQ(token->model(), GetParam().model);
    EXPECT_EQ(token->userPinAttemptsLeft(), 3u);

    const SecureString wrong("00000000");
    expectFailure<WrongPinError>([&] { token->userLogin(wrong); }, "PIN-code incorrect. 2 attempts left");
    expectFailure<WrongPinError>([&] { token->userLogin(wrong); }, "PIN-code incorrect. 1 attempt left");
    expectFailure<PinLockedError>([&] { token->userLogin(wrong); }, "PIN-code incorrect. PIN-code blocked");
    // Locked: even the right PIN is refused, as the token reports it.
    expectFailure<PinLockedError>([&] { token->userLogin(SecureString(kUserPin)); }, "PIN-code blocked");
}

TEST_P(TokenOnTestModule, WrongAdministratorPinTellsAttemptsWhereTheModelKnowsThem)
{
    const auto token = makeToken();
    const std::string expected = GetParam().adminAttemptsKnown ? "PIN-code incorrect. 9 attempts left"
                                                               : "PIN-code incorrect";
    expectFailure<WrongPinError>([&] { token->adminLogin(SecureString("00000000")); }, expected);
}

TEST_P(TokenOnTestModule, AdministratorSetsANewUserPinWithinTheTokensLimits)
{
    const auto token = makeToken();
    token->adminLogin(SecureString(kSoPin));
    try {
        token->setUserPin(SecureString("123"));
        ADD_FAILURE() << "a three-character PIN was accepted";
    } catch (const BadNewPinException& refused) {
        EXPECT_STREQ(refused.what(), "PIN-code length must be between 6 and 32 characters");
        EXPECT_EQ(refused.code(), 0xA2u);
    }
    token->setUserPin(SecureString("24682468"));
}

TEST_P(TokenOnTestModule, RemovedTokenIsNotPresent)
{
    const auto token = makeToken();
    ASSERT_EQ(control_->remove_token(0), 0);
    expectFailure<TokenNotPresent>([&] { token->userLogin(SecureString(kUserPin)); }, "Token not present");
    // The session stayed empty: the next operation tries again and fails the same way.
    expectFailure<TokenNotPresent>([&] { token->model(); }, "Token not present");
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
        expectFailure<NotLoggedInException>([&] { admin->unblockUserPin(); }, "Not logged in");
        admin->adminLogin(SecureString(kSoPin));
        admin->setUserPin(SecureString("24682468"));
        if (GetParam().model == p11::TokenModel::jaCartaLaser)
            admin->unblockUserPinBySlot();
        else
            admin->unblockUserPin();
    }
    // The log-ins ended with the sessions; the counter is back at its limit.
    const auto user = makeToken();
    EXPECT_EQ(user->userPinAttemptsLeft(), 10u);
    user->userLogin(SecureString("24682468"));
    EXPECT_TRUE(user->isUserLoggedIn());
}

INSTANTIATE_TEST_SUITE_P(VendorPaths, UnblockOnTestModule, testing::Values(kFamilies[0], kFamilies[1]),
                         [](const testing::TestParamInfo<Family>& info) { return info.param.name; });

}  // namespace
