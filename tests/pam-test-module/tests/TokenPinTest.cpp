// The demo seat's stand-in for the suite's PAM module accepts the PIN the test token holds now:
// the PIN of a token file not yet written back, and the new PIN once the module wrote one back.
#include "TestTokenFixture.h"

#include <security/pam_appl.h>
#include <testsupport/TempDir.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <functional>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

constexpr const char* kFirstPin = "123456";
constexpr const char* kNewPin = "24681357";
constexpr const char* kAdminPin = "87654321";

// The scripted module opened by this process: libpam, which loads it in this process too, takes
// the descriptor's path, which holds no blank.
class ModuleDescriptor {
public:
    ModuleDescriptor() : fd_(open(PAM_CORVANE_TEST, O_RDONLY | O_CLOEXEC)) {}
    ~ModuleDescriptor() { close(fd_); }
    ModuleDescriptor(const ModuleDescriptor&) = delete;  // one descriptor, closed once
    ModuleDescriptor& operator=(const ModuleDescriptor&) = delete;

    std::string path() const { return "/proc/self/fd/" + std::to_string(fd_); }

private:
    int fd_;
};

// A module argument that may hold blanks, as libpam reads one: in brackets, a closing bracket
// escaped.
std::string bracketed(const std::string& argument)
{
    std::string text = "[";
    for (const char c : argument)
        text += c == ']' ? std::string("\\]") : std::string(1, c);
    return text + "]";
}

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

    nlohmann::json readToken() const { return nlohmann::json::parse(std::ifstream(state_ / "0.json")); }

    // The test token module on the state directory, as the demo seat loads it, with a session
    // on the token; it writes the token file back on every change of counters and PINs.
    template <typename Use>
    void withTokenSession(Use use)
    {
        const fs::path module = directory_ / "p11_test_token_kestova.so";
        if (!fs::exists(module)) {
            fs::copy_file(P11_TEST_TOKEN_KESTOVA, module);
            std::ofstream(module.string() + ".state") << state_.string() << "\n";
        }
        TestToken::LoadedModule loaded(module.string());
        CK_FUNCTION_LIST& p11 = *loaded.functions();
        ASSERT_EQ(p11.C_Initialize(nullptr), CKR_OK);
        CK_SESSION_HANDLE session;
        ASSERT_EQ(p11.C_OpenSession(0, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session), CKR_OK);
        use(p11, session);
        ASSERT_EQ(p11.C_Finalize(nullptr), CKR_OK);
    }

    static CK_RV login(CK_FUNCTION_LIST& p11, CK_SESSION_HANDLE session, CK_USER_TYPE user, std::string pin)
    {
        return p11.C_Login(session, user, reinterpret_cast<CK_UTF8CHAR*>(pin.data()), pin.size());
    }

    // What the test token module answers to a user log-in with the PIN (which may count an attempt).
    CK_RV tokenLogin(const std::string& pin)
    {
        CK_RV result = CKR_GENERAL_ERROR;
        withTokenSession([&](CK_FUNCTION_LIST& p11, CK_SESSION_HANDLE session) {
            result = login(p11, session, CKU_USER, pin);
        });
        return result;
    }

    // The administrator sets a new user PIN through the test token module, which writes the
    // token file back with the PIN's hash, as after an unblock on the demo seat.
    void unblockWithNewPin()
    {
        withTokenSession([](CK_FUNCTION_LIST& p11, CK_SESSION_HANDLE session) {
            ASSERT_EQ(login(p11, session, CKU_SO, kAdminPin), CKR_OK);
            std::string pin = kNewPin;
            ASSERT_EQ(p11.C_InitPIN(session, reinterpret_cast<CK_UTF8CHAR*>(pin.data()), pin.size()), CKR_OK);
        });
    }

    // Wrong PINs through the test token module until it blocks the user PIN and writes that back.
    void blockThroughTheModule()
    {
        withTokenSession([](CK_FUNCTION_LIST& p11, CK_SESSION_HANDLE session) {
            for (int attempt = 0; attempt < 3; ++attempt)
                ASSERT_EQ(login(p11, session, CKU_USER, "000000"), CKR_PIN_INCORRECT);
            ASSERT_EQ(login(p11, session, CKU_USER, kFirstPin), CKR_PIN_LOCKED);
        });
    }

    // pam_authenticate of the demo seat's script with the token file at the path, answered with the PIN.
    int authenticate(const std::string& tokenFile, const char* pin)
    {
        const fs::path script = directory_ / "pam.script";
        std::ofstream(script) << "[auth]\nsecret PIN:\naccept-token-pin " << tokenFile << "\nreturn auth_err\n";
        // A service line is split at blanks, which a checkout's or a temporary directory's path
        // may hold: the line names the module through this process's descriptor of it, and the
        // script's path in brackets.
        const ModuleDescriptor module;
        std::ofstream(pamDirectory_ / "demo") << "auth required " << module.path() << " "
                                              << bracketed("script=" + script.string()) << "\n";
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

// The stand-in accepts a PIN exactly when the test token module would log the user in with it:
// not while the user PIN is blocked, the plain PIN before a hash of another one, and no answer
// that only a cut to the module's line buffer would make equal.
struct TokenState {
    const char* what;
    std::function<void()> make;  // writes or turns the token file into this state
    std::string pin;
    bool accepted;
};

TEST_F(TokenPinStandIn, APinIsAcceptedExactlyWhenTheTestTokenModuleLogsInWithIt)
{
    const std::string longPin(1023, '7');  // as long as the module's line buffer holds
    const auto plain = [this] { writeToken(R"({"serial": "10", "user_pin": "123456", "user_max_attempts": 3})"); };
    const auto blocked = [this] {
        writeToken(R"({"serial": "10", "user_pin": "123456", "user_max_attempts": 3, "user_attempts_left": 0})");
    };
    const auto blockedByTheModule = [this, plain] {
        plain();
        blockThroughTheModule();
    };
    // The module writes back only a hash; a test or a person then adds a plain PIN.
    const auto plainBesideHashOfAnother = [this] {
        writeToken(R"({"serial": "10", "user_pin": "123456", "so_pin": "87654321", "user_max_attempts": 3})");
        unblockWithNewPin();
        nlohmann::json token = readToken();
        ASSERT_TRUE(token.contains("user_pin_hash"));
        token["user_pin"] = kFirstPin;
        writeToken(token.dump());
    };
    const auto longPlain = [this, longPin] {
        writeToken(nlohmann::json{{"serial", "10"}, {"user_pin", longPin}, {"max_pin_length", 4096}}.dump());
    };
    const TokenState cases[] = {
        {"plain PIN", plain, kFirstPin, true},
        {"plain PIN, another answer", plain, kNewPin, false},
        {"blocked in the file", blocked, kFirstPin, false},
        {"blocked by three wrong PINs", blockedByTheModule, kFirstPin, false},
        {"plain PIN beside the hash of another", plainBesideHashOfAnother, kFirstPin, true},
        {"plain PIN beside the hash of another, the other", plainBesideHashOfAnother, kNewPin, false},
        {"long PIN", longPlain, longPin, true},
        {"long PIN, one character more", longPlain, longPin + "7", false},
    };
    for (const TokenState& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(c.make());
        EXPECT_EQ(authenticate(tokenFile_, c.pin.c_str()), c.accepted ? PAM_SUCCESS : PAM_AUTH_ERR);
        EXPECT_EQ(tokenLogin(c.pin) == CKR_OK, c.accepted);
    }
}

}  // namespace
