#include "ThrownMessage.h"
#include "corvane/Exceptions.h"
#include "corvane/Token.h"
#include "corvane/details/ApplicationImpl.h"
#include "kestova/pkcs11/Pkcs11.h"
#include "p11testtoken/p11_test_token.h"
#include "softhsm/SoftHsmFixture.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <cctype>
#include <set>

// Each case starts and releases OpenSSL, so each runs in a process of its own.
namespace {

using namespace Corvane;
namespace p11 = kestova::pkcs11;
using CorvaneTest::thrownMessage;
using SoftHsm::Fixture;

// The real application object, its module list naming SoftHSM2 (which the search refuses).
class SoftHsmApplication : public details::ApplicationImpl {
public:
    using details::ApplicationImpl::ApplicationImpl;
    Modules findPkcs11Modules() override { return {std::make_shared<p11::Pkcs11>(Fixture::kLibrary)}; }
};

// The ids of the tokens listed, in order; an empty text for a token whose id cannot be read.
std::vector<std::string> listedIds(const std::vector<std::shared_ptr<Token>>& tokens)
{
    std::vector<std::string> ids;
    for (const auto& token : tokens) {
        try {
            ids.push_back(token->tokenId());
        } catch (const std::exception&) {
            ids.emplace_back();
        }
    }
    return ids;
}

class ApplicationOnSoftHsm : public testing::Test {
protected:
    ~ApplicationOnSoftHsm() override { Application::release(); }

    static Application& installed()
    {
        Application::setInstance(std::make_unique<SoftHsmApplication>());
        return *Application::instance();
    }

    // The module loads with the first token list, after the fixture set SoftHSM2's configuration.
    Fixture fixture_;
    Application& application_ = installed();
};

class ApplicationOnTwoSoftHsmTokens : public ApplicationOnSoftHsm {
protected:
    ApplicationOnTwoSoftHsmTokens() { fixture_.initToken("softhsm-second", "234567", "76543210"); }
};

TEST_F(ApplicationOnTwoSoftHsmTokens, TokensAreFoundByTheirIds)
{
    const auto tokens = application_.tokens();
    // SoftHSM2 lists one uninitialised token beside the two: its blank serial gives no id.
    ASSERT_EQ(tokens.size(), 3u);
    const std::vector<std::string> ids = listedIds(tokens);
    EXPECT_EQ(std::count(ids.begin(), ids.end(), ""), 1);
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), 3u);

    for (std::size_t i = 0; i < tokens.size(); ++i) {
        if (ids[i].empty())
            continue;
        SCOPED_TRACE(ids[i]);
        EXPECT_TRUE(std::all_of(ids[i].begin(), ids[i].end(), [](unsigned char c) { return std::isdigit(c); }));
        const auto found = application_.tokenById(ids[i]);
        EXPECT_EQ(found->slotId(), tokens[i]->slotId());
        EXPECT_EQ(found->modulePath(), Fixture::kLibrary);
    }
    // The unreadable token is passed over, not reported as the failure of the look-up.
    EXPECT_EQ(thrownMessage<TokenNotPresent>([&] { application_.tokenById("12345"); }),
              "Token with given token-id not found");
}

TEST_F(ApplicationOnTwoSoftHsmTokens, SingleTokenNamesBothTokens)
{
    std::vector<std::string> ids = listedIds(application_.tokens());
    ids.erase(std::remove(ids.begin(), ids.end(), ""), ids.end());
    ASSERT_EQ(ids.size(), 2u);
    EXPECT_EQ(thrownMessage<TokenAmbiguity>([&] { application_.singleToken(); }),
              "More than one token inserted. Please, specify in command token identifier.\n"
              "Select one of these token IDs:\nToken #1: " +
                  ids[0] + "\nToken #2: " + ids[1]);
}

TEST_F(ApplicationOnSoftHsm, SingleTokenPassesOverTheUninitialisedToken)
{
    const std::vector<std::string> ids = listedIds(application_.tokens());
    ASSERT_EQ(ids.size(), 2u);
    ASSERT_EQ(std::count(ids.begin(), ids.end(), ""), 1);
    EXPECT_EQ(application_.singleToken()->tokenId(), ids[0].empty() ? ids[1] : ids[0]);
}

TEST_F(ApplicationOnSoftHsm, EveryListIsMadeOfNewTokenObjects)
{
    const auto first = application_.tokens();
    const auto second = application_.tokens();
    ASSERT_EQ(first.size(), second.size());
    ASSERT_FALSE(first.empty()) << "no token listed to compare";
    EXPECT_NE(first[0], second[0]);
    EXPECT_EQ(first[0]->slotId(), second[0]->slotId());
    EXPECT_EQ(application_.pkcs11Modules().size(), 1u);
}

TEST_F(ApplicationOnSoftHsm, TokenOutlivesTheApplicationObject)
{
    const auto token = application_.singleToken();
    const std::string id = token->tokenId();
    Application::release();
    // The token holds its module: the library is still loaded and initialised. (Only calls
    // without cryptography: SoftHSM2 works through OpenSSL, which the release cleaned up.)
    EXPECT_EQ(token->minPinLength(), 4u);
    EXPECT_EQ(token->tokenId(), id);
    EXPECT_FALSE(token->isUserLoggedIn());
}

// The application object's own search, over a directory of links to test token modules.
class ApplicationOnTestModules : public testing::Test {
protected:
    static const ptt_control_api* control(void* handle)
    {
        return reinterpret_cast<ptt_get_control_api_fn>(dlsym(handle, "ptt_get_control_api"))();
    }

    void SetUp() override
    {
        ASSERT_NE(kestova_, nullptr) << dlerror();
        ASSERT_NE(jacarta_, nullptr) << dlerror();
        std::filesystem::create_directory(files_.libraryDirectory);
        std::filesystem::create_symlink(P11_TEST_TOKEN_KESTOVA, files_.libraryDirectory / "kestova.so");
        std::filesystem::create_symlink(P11_TEST_TOKEN_JACARTA, files_.libraryDirectory / "jacarta.so");
    }
    void TearDown() override
    {
        Application::release();
        dlclose(kestova_);
        dlclose(jacarta_);
    }

    void install() { Application::setInstance(std::make_unique<details::ApplicationImpl>(files_)); }

    TestSupport::TempDir dir_;
    details::ApplicationFiles files_{dir_ / "lib", {dir_ / "corvane.conf", dir_ / "ca.pem"}, dir_ / "localAuthDesc"};
    void* kestova_ = dlopen(P11_TEST_TOKEN_KESTOVA, RTLD_NOW);
    void* jacarta_ = dlopen(P11_TEST_TOKEN_JACARTA, RTLD_NOW);
};

TEST_F(ApplicationOnTestModules, TokensOfEveryModuleFound)
{
    ASSERT_EQ(control(kestova_)->insert_token(1, R"({"model": "Kestova Vanta", "serial": "000003E8"})"), 0);
    ASSERT_EQ(control(jacarta_)->insert_token(0, R"({"model": "JaCarta Laser", "serial": "4A43"})"), 0);
    install();

    const auto tokens = Application::instance()->tokens();
    const std::vector<std::string> ids = listedIds(tokens);
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()), (std::set<std::string>{"1000", "4A43-PKI"}));
    EXPECT_EQ(Application::instance()->tokenById("1000")->slotId(), 1u);
    EXPECT_EQ(Application::instance()->tokenById("4A43-PKI")->slotId(), 0u);

    // A token inserted later shows in the next list; the modules are not searched again.
    ASSERT_EQ(control(kestova_)->insert_token(0, R"({"model": "Kestova Vanta", "serial": "000007D0"})"), 0);
    EXPECT_EQ(Application::instance()->tokens().size(), 3u);
    EXPECT_EQ(Application::instance()->tokenById("2000")->slotId(), 0u);
}

TEST_F(ApplicationOnTestModules, NoModulesMeansNoTokens)
{
    files_.libraryDirectory = dir_ / "missing";
    install();
    testing::internal::CaptureStderr();
    EXPECT_TRUE(Application::instance()->pkcs11Modules().empty());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Can't find library directory: " + files_.libraryDirectory.string() + "\n");
    EXPECT_TRUE(Application::instance()->tokens().empty());
    EXPECT_EQ(thrownMessage<TokenNotPresent>([] { Application::instance()->tokenById("1000"); }), "No tokens found");
    EXPECT_EQ(thrownMessage<TokenNotPresent>([] { Application::instance()->singleToken(); }), "No tokens found");
}

}  // namespace
