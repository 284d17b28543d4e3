// Tokens controlled through the state directory, as an end-to-end run controls them from
// another process: files appear, change and disappear, and the module keeps its counters there.
#include "TestTokenFixture.h"

#include <testsupport/TempDir.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>

namespace TestToken {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class TestTokenStateDirectory : public ::testing::Test {
protected:
    explicit TestTokenStateDirectory(const char* variant = P11_TEST_TOKEN_KESTOVA,
                                     const char* fileName = "p11_test_token_kestova.so")
        : modulePath_(directory_ / fileName) {
        fs::create_directory(state_);
        fs::copy_file(variant, modulePath_);
        std::ofstream(modulePath_.string() + ".state") << state_.string() << "\n";
        writeToken(0, R"({"serial": "10", "user_pin": "12345678", "user_max_attempts": 5})");
        module_ = std::make_unique<LoadedModule>(modulePath_.string());
        EXPECT_EQ(p11().C_Initialize(nullptr), CKR_OK);
    }

    CK_FUNCTION_LIST& p11() { return *module_->functions(); }

    // Written as another process should: complete, then renamed into place.
    void writeToken(CK_SLOT_ID slot, const std::string& json) {
        fs::path temporary = state_ / ".incoming";
        std::ofstream(temporary) << json;
        fs::rename(temporary, state_ / (std::to_string(slot) + ".json"));
    }

    nlohmann::json tokenFile(CK_SLOT_ID slot) {
        std::ifstream in(state_ / (std::to_string(slot) + ".json"));
        return nlohmann::json::parse(in);
    }

    std::future<std::pair<CK_RV, CK_SLOT_ID>> startWait() {
        return std::async(std::launch::async, [this] {
            CK_SLOT_ID slot = ~0UL;
            CK_RV rv = p11().C_WaitForSlotEvent(0, &slot, nullptr);
            return std::make_pair(rv, slot);
        });
    }

    bool present(CK_SLOT_ID slot) {
        CK_SLOT_INFO info;
        EXPECT_EQ(p11().C_GetSlotInfo(slot, &info), CKR_OK);
        return info.flags & CKF_TOKEN_PRESENT;
    }

    TestSupport::TempDir directory_;
    fs::path state_ = directory_ / "state";
    fs::path modulePath_;
    std::unique_ptr<LoadedModule> module_;
};

TEST_F(TestTokenStateDirectory, TokenFileIsPresentAtStartAndKeepsCountersWithoutPins) {
    ASSERT_TRUE(present(0));
    EXPECT_FALSE(present(1));
    CK_SESSION_HANDLE session;
    ASSERT_EQ(p11().C_OpenSession(0, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session), CKR_OK);
    CK_UTF8CHAR wrong[] = "000000";
    EXPECT_EQ(p11().C_Login(session, CKU_USER, wrong, 6), CKR_PIN_INCORRECT);
    auto saved = tokenFile(0);
    EXPECT_EQ(saved["user_attempts_left"], 4);
    EXPECT_FALSE(saved.contains("user_pin"));
    EXPECT_TRUE(saved.contains("user_pin_hash"));

    // The counter survives a restart of the module, as on a real token.
    ASSERT_EQ(p11().C_Finalize(nullptr), CKR_OK);
    ASSERT_EQ(p11().C_Initialize(nullptr), CKR_OK);
    ASSERT_EQ(p11().C_OpenSession(0, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session), CKR_OK);
    EXPECT_EQ(p11().C_Login(session, CKU_USER, wrong, 6), CKR_PIN_INCORRECT);
    EXPECT_EQ(tokenFile(0)["user_attempts_left"], 3);
    CK_UTF8CHAR right[] = "12345678";
    EXPECT_EQ(p11().C_Login(session, CKU_USER, right, 8), CKR_OK);
}

TEST_F(TestTokenStateDirectory, NewFileWakesABlockedWaitAndDeletionRemovesTheToken) {
    auto insertion = startWait();
    ASSERT_EQ(insertion.wait_for(100ms), std::future_status::timeout);
    writeToken(1, R"({"serial": "11"})");
    ASSERT_EQ(insertion.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(insertion.get(), std::make_pair(CKR_OK, CK_SLOT_ID{1}));
    EXPECT_TRUE(present(1));

    auto removal = startWait();
    fs::remove(state_ / "0.json");
    ASSERT_EQ(removal.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(removal.get(), std::make_pair(CKR_OK, CK_SLOT_ID{0}));
    EXPECT_FALSE(present(0));
}

TEST_F(TestTokenStateDirectory, ModulesOwnWritesAreNoEvents) {
    CK_SESSION_HANDLE session;
    ASSERT_EQ(p11().C_OpenSession(0, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session), CKR_OK);
    CK_UTF8CHAR wrong[] = "000000";
    EXPECT_EQ(p11().C_Login(session, CKU_USER, wrong, 6), CKR_PIN_INCORRECT);
    // A token put in by the test after the module's write: the watcher takes the directory's
    // events in order, so once this one is reported, an event of the module's write would be too.
    auto insertion = startWait();
    writeToken(1, R"({"serial": "11"})");
    ASSERT_EQ(insertion.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(insertion.get(), std::make_pair(CKR_OK, CK_SLOT_ID{1}));
    CK_SLOT_ID slot;
    EXPECT_EQ(p11().C_WaitForSlotEvent(CKF_DONT_BLOCK, &slot, nullptr), CKR_NO_EVENT);
    CK_SESSION_INFO info;
    EXPECT_EQ(p11().C_GetSessionInfo(session, &info), CKR_OK);
}

// A token pulled out and put back holds what the module wrote last; that it went away makes
// its return an insertion all the same.
TEST_F(TestTokenStateDirectory, TokenPutBackAsTheModuleLastWroteItIsInsertedAgain) {
    CK_SESSION_HANDLE session;
    ASSERT_EQ(p11().C_OpenSession(0, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session), CKR_OK);
    CK_UTF8CHAR wrong[] = "000000";
    EXPECT_EQ(p11().C_Login(session, CKU_USER, wrong, 6), CKR_PIN_INCORRECT);
    const fs::path pulledOut = directory_ / "pulled-out.json";

    auto removal = startWait();
    fs::rename(state_ / "0.json", pulledOut);
    ASSERT_EQ(removal.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(removal.get(), std::make_pair(CKR_OK, CK_SLOT_ID{0}));
    ASSERT_FALSE(present(0));

    auto insertion = startWait();
    fs::rename(pulledOut, state_ / "0.json");
    ASSERT_EQ(insertion.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(insertion.get(), std::make_pair(CKR_OK, CK_SLOT_ID{0}));
    EXPECT_TRUE(present(0));
    EXPECT_EQ(tokenFile(0)["user_attempts_left"], 4);
}

class OtherMakerStateDirectory : public TestTokenStateDirectory {
protected:
    OtherMakerStateDirectory() : TestTokenStateDirectory(P11_TEST_TOKEN_OTHER, "p11_test_token_other.so") {}
};

// Each wrong PIN writes the token back; the watcher sees those writes late, after the module
// has written again, and must still take none of them for a token put in from outside.
TEST_F(OtherMakerStateDirectory, LockingThePinOutIsNoEventAndKeepsTheSessions) {
    CK_SESSION_HANDLE session;
    ASSERT_EQ(p11().C_OpenSession(0, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session), CKR_OK);
    CK_UTF8CHAR wrong[] = "000000";
    for (int attempt = 0; attempt < 5; ++attempt)
        ASSERT_EQ(p11().C_Login(session, CKU_USER, wrong, 6), CKR_PIN_INCORRECT);
    EXPECT_EQ(p11().C_Login(session, CKU_USER, wrong, 6), CKR_PIN_LOCKED);
    EXPECT_EQ(tokenFile(0)["user_attempts_left"], 0);

    // The watcher has handled every write once a file put in afterwards reaches it.
    auto insertion = startWait();
    writeToken(1, R"({"serial": "11"})");
    ASSERT_EQ(insertion.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(insertion.get(), std::make_pair(CKR_OK, CK_SLOT_ID{1}));
    CK_SLOT_ID slot;
    EXPECT_EQ(p11().C_WaitForSlotEvent(CKF_DONT_BLOCK, &slot, nullptr), CKR_NO_EVENT);
    CK_SESSION_INFO info;
    EXPECT_EQ(p11().C_GetSessionInfo(session, &info), CKR_OK);
}

// A token file replaced from outside with new content is a removal and an insertion.
TEST_F(TestTokenStateDirectory, ReplacedFileFromOutsideIsAnEventAndEndsTheSessions) {
    CK_SESSION_HANDLE session;
    ASSERT_EQ(p11().C_OpenSession(0, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session), CKR_OK);
    auto replacement = startWait();
    writeToken(0, R"({"serial": "12"})");
    ASSERT_EQ(replacement.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(replacement.get(), std::make_pair(CKR_OK, CK_SLOT_ID{0}));
    CK_SESSION_INFO info;
    EXPECT_EQ(p11().C_GetSessionInfo(session, &info), CKR_SESSION_HANDLE_INVALID);
}

}  // namespace
}  // namespace TestToken
