// The demo seat's stand-in for the suite's PAM module accepts the PIN the test token holds now:
// the PIN of a token file not yet written back, and the new PIN once the module wrote one back.
#include "TestTokenFixture.h"

#include <security/pam_appl.h>
#include <testsupport/TempDir.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

constexpr const char* kFirstPin = "123456";
constexpr const char* kNewPin = "24681357";
constexpr const char* kAdminPin = "87654321";

// Answers every prompt with the one PIN.
int answerWithPin(int count, const pam_message** messages, pam_response** responses, void* pin)
{
    auto* answers = static_cast<pam_response*>(std::calloc(static_cast<std::size_t>(count), sizeof(pam_response)));
    for (int i = 0; i < count; ++i)
        if (messages[i]->msg_style == PAM_PROMPT_ECHO_OFF || messages[i]->msg_style == PAM_PROMPT_ECHO_ON)
            answers[i].resp = strdup(static_cast<const char*>(pin));
    *responses = answers;
    return PAM_SUCCESS;
}

class TokenPinStandIn : public ::testing::Test {
protected:
    TokenPinStandIn()
    {
        fs::create_directories(state_);
        fs::create_directories(pamDirectory_);
        writeToken(R"({"serial": "10", "user_pin": "123456", "so_pin": "87654321", "user_max_attempts": 3})");
    }

    void writeToken(const std::string& json) { std::ofstream(state_ / "0.json") << json; }

    // The administrator sets a new user PIN through the test token module, which writes the
    // token file back with the PIN's hash, as after an unblock on the demo seat.
    void unblockWithNewPin()
    {
        const fs::path module = directory_ / "p11_test_token_kestova.so";
        fs::copy_file(P11_TEST_TOKEN_KESTOVA, module);
        std::ofstream(module.string() + ".state") << state_.string() << "\n";
        TestToken::LoadedModule loaded(module.string());
        CK_FUNCTION_LIST& p11 = *loaded.functions();
        ASSERT_EQ(p11.C_Initialize(nullptr), CKR_OK);
        CK_SESSION_HANDLE session;
        ASSERT_EQ(p11.C_OpenSession(0, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session), CKR_OK);
        std::string admin = kAdminPin, pin = kNewPin;
        ASSERT_EQ(p11.C_Login(session, CKU_SO, reinterpret_cast<CK_UTF8CHAR*>(admin.data()), admin.size()), CKR_OK);
        ASSERT_EQ(p11.C_InitPIN(session, reinterpret_cast<CK_UTF8CHAR*>(pin.data()), pin.size()), CKR_OK);
        ASSERT_EQ(p11.C_Finalize(nullptr), CKR_OK);
    }

    // pam_authenticate of the demo seat's script with the token file at the path, answered with the PIN.
    int authenticate(const std::string& tokenFile, const char* pin)
    {
        const fs::path script = directory_ / "pam.script";
        std::ofstream(script) << "[auth]\nsecret PIN:\naccept-token-pin " << tokenFile << "\nreturn auth_err\n";
        std::ofstream(pamDirectory_ / "demo") << "auth required " << PAM_CORVANE_TEST << " script=" << script.string()
                                              << "\n";
        const pam_conv conversation{answerWithPin, const_cast<char*>(pin)};
        pam_handle_t* handle = nullptr;
        if (pam_start_confdir("demo", "corvdemo", &conversation, pamDirectory_.c_str(), &handle) != PAM_SUCCESS)
            return -1;
        const int result = pam_authenticate(handle, 0);
        pam_end(handle, result);
        return result;
    }

    TestSupport::TempDir directory_;
    fs::path state_ = directory_ / "tokens";
    fs::path pamDirectory_ = directory_ / "pam.d";
    std::string tokenFile_ = (state_ / "0.json").string();
};

TEST_F(TokenPinStandIn, TheTokensCurrentPinIsAcceptedAndNoOther)
{
    struct Case {
        const char* pin;
        int result;
    };
    for (const Case& c : {Case{kFirstPin, PAM_SUCCESS}, Case{kNewPin, PAM_AUTH_ERR}, Case{"", PAM_AUTH_ERR},
                          Case{"1234567", PAM_AUTH_ERR}})
        EXPECT_EQ(authenticate(tokenFile_, c.pin), c.result) << "before the unblock: " << c.pin;
    ASSERT_NO_FATAL_FAILURE(unblockWithNewPin());
    for (const Case& c : {Case{kNewPin, PAM_SUCCESS}, Case{kFirstPin, PAM_AUTH_ERR}, Case{"", PAM_AUTH_ERR}})
        EXPECT_EQ(authenticate(tokenFile_, c.pin), c.result) << "after the unblock: " << c.pin;
}

// Only the seat's own token file counts: none, one through a link or a relative path is no PIN.
TEST_F(TokenPinStandIn, ATokenFileThatIsNotTheSeatsOwnAcceptsNothing)
{
    fs::create_symlink(state_ / "0.json", directory_ / "link.json");
    fs::create_directory(directory_ / "directory.json");
    for (const fs::path& path : {state_ / "1.json", directory_ / "link.json", directory_ / "directory.json",
                                 fs::relative(state_ / "0.json", fs::current_path())})
        EXPECT_EQ(authenticate(path.string(), kFirstPin), PAM_AUTH_ERR) << path;
    EXPECT_EQ(authenticate(tokenFile_, kFirstPin), PAM_SUCCESS);
}

}  // namespace
