/*
 * Tests the look-up, caching and warning logic of the Application base class without real modules
 * or tokens. Each test puts an InstalledFakeApplication in place as the process's instance for its
 * own scope, then feeds it through presentTokens or moduleSearch and calls the public methods.
 * Failures are compared by exception type and exact message, so a changed wording breaks these
 * tests.
 */
#include "FakeApplication.h"
#include "ThrownMessage.h"
#include "corvane/Exceptions.h"

#include <gtest/gtest.h>

namespace {

using namespace Corvane;
using CorvaneTest::FakeToken;
using CorvaneTest::InstalledFakeApplication;
using CorvaneTest::thrownMessage;

// Keeps the order of the ids and allows duplicates; the tests rely on both when they compare by
// index.
std::vector<std::shared_ptr<Token>> tokensWithIds(std::initializer_list<const char*> ids)
{
    std::vector<std::shared_ptr<Token>> tokens;
    for (const char* id : ids)
        tokens.push_back(std::make_shared<FakeToken>(id));
    return tokens;
}

TEST(ApplicationInstance, InstalledObjectServesUntilReleased)
{
    EXPECT_FALSE(Application::exists());
    {
        InstalledFakeApplication fake;
        EXPECT_TRUE(Application::exists());
        EXPECT_EQ(Application::instance(), &*fake);
    }
    // Leaving the scope released the installed object, so the next release finds none and must do
    // nothing.
    EXPECT_FALSE(Application::exists());
    Application::release();  // nothing to release
    EXPECT_FALSE(Application::exists());
}

TEST(ApplicationTokens, TokenByIdFindsTheFirstMatch)
{
    InstalledFakeApplication fake;
    EXPECT_EQ(thrownMessage<TokenNotPresent>([&] { fake->tokenById("b"); }), "No tokens found");
    fake->presentTokens = tokensWithIds({"a", "b", "b"});
    // Two tokens have the id "b". Comparing pointers proves that the one at index 1 is returned,
    // not its twin at index 2.
    EXPECT_EQ(fake->tokenById("b"), fake->presentTokens[1]);
    // Ids are matched by case, so "B" does not find "b". The message also differs from the one for
    // an empty list.
    EXPECT_EQ(thrownMessage<TokenNotPresent>([&] { fake->tokenById("B"); }), "Token with given token-id not found");
}

TEST(ApplicationTokens, SingleTokenListsTheIdsWhenThereAreSeveral)
{
    InstalledFakeApplication fake;
    EXPECT_EQ(thrownMessage<TokenNotPresent>([&] { fake->singleToken(); }), "No tokens found");
    fake->presentTokens = tokensWithIds({"only"});
    EXPECT_EQ(fake->singleToken(), fake->presentTokens[0]);
    fake->presentTokens = tokensWithIds({"first", "second"});
    EXPECT_EQ(thrownMessage<TokenAmbiguity>([&] { fake->singleToken(); }),
              "More than one token inserted. Please, specify in command token identifier.\n"
              "Select one of these token IDs:\nToken #1: first\nToken #2: second");
}

// A token whose id cannot be read, as an uninitialised token with a blank serial.
class UnreadableIdToken : public FakeToken {
public:
    // The empty id given to the base is not seen through tokenId(), which throws instead.
    UnreadableIdToken() : FakeToken("") {}
    std::string tokenId() override { throw std::invalid_argument("stoul"); }
};

TEST(ApplicationTokens, LookUpsPassOverTokensWithoutReadableIds)
{
    InstalledFakeApplication fake;
    const auto unreadable = std::make_shared<UnreadableIdToken>();
    fake->presentTokens = {unreadable};
    // A list holding only unreadable tokens is reported just like an empty one.
    EXPECT_EQ(thrownMessage<TokenNotPresent>([&] { fake->tokenById("a"); }), "No tokens found");
    EXPECT_EQ(thrownMessage<TokenNotPresent>([&] { fake->singleToken(); }), "No tokens found");

    fake->presentTokens = {unreadable, std::make_shared<FakeToken>("only")};
    // The unreadable token does not make the choice ambiguous.
    EXPECT_EQ(fake->singleToken(), fake->presentTokens[1]);

    fake->presentTokens = {unreadable, std::make_shared<FakeToken>("a"), unreadable, std::make_shared<FakeToken>("b")};
    EXPECT_EQ(fake->tokenById("b"), fake->presentTokens[3]);
    EXPECT_EQ(thrownMessage<TokenNotPresent>([&] { fake->tokenById("c"); }), "Token with given token-id not found");
    // Numbering counts readable tokens only: "b" stands at index 3 of the list but is shown as
    // Token #2.
    EXPECT_EQ(thrownMessage<TokenAmbiguity>([&] { fake->singleToken(); }),
              "More than one token inserted. Please, specify in command token identifier.\n"
              "Select one of these token IDs:\nToken #1: a\nToken #2: b");
}

TEST(ApplicationModules, SearchesOnceAndRetriesAfterAFailure)
{
    InstalledFakeApplication fake;
    int searches = 0;
    // The first search throws and the second returns an empty list. The third call must not search
    // again, so an empty result counts as found and the counter stops at 2.
    fake->moduleSearch = [&]() -> Application::Modules {
        if (++searches == 1)
            throw std::runtime_error("directory unreadable");
        return {};
    };
    EXPECT_THROW(fake->pkcs11Modules(), std::runtime_error);
    EXPECT_TRUE(fake->pkcs11Modules().empty());
    EXPECT_TRUE(fake->pkcs11Modules().empty());
    EXPECT_EQ(searches, 2);
}

TEST(ApplicationWarning, RestartWarningIsPrintedOnce)
{
    InstalledFakeApplication fake;
    // The capture covers both calls, so a second warning would show up as a repeated line.
    testing::internal::CaptureStderr();
    fake->printRestartWarning();
    fake->printRestartWarning();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "WARNING: Restart PC to apply all changes\n");
}

}  // namespace
