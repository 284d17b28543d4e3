// The dynamically bound engine on its own: control commands, the choice of tokens by URI, PINs
// from the URI, a file or a prompt, key loading and token random numbers, with the project's
// test token module as the engine's PKCS#11 module.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <atomic>
#include <fstream>
#include <thread>
#include <string>

#include <openssl/engine.h>
#include <openssl/err.h>
#include <openssl/rand.h>
#include <openssl/ui.h>
#include <p11-kit/pkcs11.h>

#include "EngineFixture.h"
#include "ErrorQueue.h"
#include "engine.h"
#include "p11bending/p11_bending.h"
#include "p11testtoken/p11_test_token.h"
#include "testsupport/TempDir.h"

using namespace EngineTest;

namespace {

// Must equal the "user_pin" that token() writes into its JSON. Its 8 characters are the length the
// tests expect from loginLengths().
constexpr const char *kPin = "12345678";

// SetUp leaves an initialised engine and a token "first" in slot 0, but no module loaded into the
// engine. Tests call loadModule() themselves, so commands can also be tried without a module.
class Standalone : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The engine later opens the same path, and dlopen then hands out the library already
        // loaded. Test and engine thus share one module state, which is how control can log the
        // engine's calls and make them fail.
        module = dlopen(P11_TEST_TOKEN_KESTOVA, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(module, nullptr);
        control = reinterpret_cast<ptt_get_control_api_fn>(dlsym(module, "ptt_get_control_api"))();
        reinterpret_cast<CK_C_GetFunctionList>(dlsym(module, "C_GetFunctionList"))(&functions);
        // Comes before insert_token, so that each test starts from the same state, with "first" as
        // the token in slot 0.
        control->reset();
        ASSERT_EQ(control->insert_token(0, token("first").c_str()), 0);
        engine = ENGINE_new();
        ASSERT_EQ(ENGINE_set_id(engine, kv_eng_engine_id), 1);
        ASSERT_EQ(kv_eng_bind(engine, true), 1);
        ASSERT_EQ(ENGINE_init(engine), 1);
        // Errors queued during set-up would otherwise be the first thing takeReason() or
        // ERR_peek_error() finds in a test.
        ERR_clear_error();
    }

    void TearDown() override
    {
        // "enable_rand" made the engine OpenSSL's random source, which would keep it alive.
        RAND_set_rand_engine(nullptr);
        // Gives back the functional reference of ENGINE_init, and ENGINE_free the structural one
        // of ENGINE_new. Both accept null, which a test that has already freed the engine relies
        // on.
        ENGINE_finish(engine);
        ENGINE_free(engine);
        // Comes last because control and functions point into this library, and the engine may
        // still call it while it is being released.
        dlclose(module);
    }

    // The label doubles as the serial number, so a URI can choose the token by either. The extra
    // text goes in just before the closing brace and so has to begin with a comma, as in
    // token("rng", R"(, "random_pattern": ...)").
    static std::string token(const std::string &label, const std::string &extra = "")
    {
        return R"({"label": ")" + label + R"(", "serial": ")" + label + R"(", "user_pin": "12345678")" + extra
               + "}";
    }

    // Returns 1 on success. The final 0 means the command is not optional, so a name the engine
    // does not know counts as a failure too.
    int command(const char *name, const char *value) { return ENGINE_ctrl_cmd_string(engine, name, value, 0); }

    // Has to run before addKeyPair(): SetUp does not call C_Initialize, so the module is first
    // initialised when the engine loads it.
    void loadModule() { ASSERT_EQ(command("pkcs11_path", P11_TEST_TOKEN_KESTOVA), 1) << takeReason(); }

    // An RSA key pair on the token of a slot, labelled and identified by name; no one stays logged in.
    void addKeyPair(CK_SLOT_ID slot, std::string name)
    {
        // The session is read-write because the pair is stored on the token (CKA_TOKEN), which a
        // read-only session does not allow.
        CK_SESSION_HANDLE session = 0;
        ASSERT_EQ(functions->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session),
                  CKR_OK);
        // A local copy, since C_Login takes a non-const pointer. The name parameter is passed by
        // value for the same reason, as both templates point into it.
        std::string pin = kPin;
        ASSERT_EQ(functions->C_Login(session, CKU_USER, reinterpret_cast<CK_UTF8CHAR_PTR>(pin.data()), pin.size()),
                  CKR_OK);
        CK_BBOOL yes = CK_TRUE;
        CK_ULONG bits = 1024;
        unsigned char exponent[] = {1, 0, 1};
        CK_ATTRIBUTE publicTemplate[] = {{CKA_TOKEN, &yes, 1},
                                         {CKA_MODULUS_BITS, &bits, sizeof(bits)},
                                         {CKA_PUBLIC_EXPONENT, exponent, 3},
                                         {CKA_VERIFY, &yes, 1},
                                         {CKA_ID, name.data(), name.size()},
                                         {CKA_LABEL, name.data(), name.size()}};
        CK_ATTRIBUTE privateTemplate[] = {{CKA_TOKEN, &yes, 1},
                                          {CKA_SIGN, &yes, 1},
                                          {CKA_ID, name.data(), name.size()},
                                          {CKA_LABEL, name.data(), name.size()}};
        CK_MECHANISM mechanism{CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
        CK_OBJECT_HANDLE pub = 0, priv = 0;
        ASSERT_EQ(functions->C_GenerateKeyPair(session, &mechanism, publicTemplate, 6, privateTemplate, 4, &pub, &priv),
                  CKR_OK);
        // PKCS#11 shares the log-in state among all sessions an application has with a token.
        // Staying logged in would let the engine load a key without C_Login, and the PIN tests
        // would see no log-in.
        functions->C_Logout(session);
        functions->C_CloseSession(session);
        // Drops the C_Login made above, so that loginLengths() and calls() count only what the
        // engine does from here on.
        control->clear_call_log();
    }

    // The caller owns the returned key and frees it with EVP_PKEY_free. A null result means the
    // load failed and the reason is in the error queue.
    EVP_PKEY *loadPrivate(const std::string &uri, UI_METHOD *ui = nullptr)
    {
        return ENGINE_load_private_key(engine, uri.c_str(), ui, nullptr);
    }

    unsigned long calls(const char *function) { return control->count_calls(function); }

    // The PIN length of every C_Login so far (the log never holds PINs).
    std::vector<unsigned long> loginLengths()
    {
        // Failed log-ins are listed as well, since the return value of the call is not looked at.
        // One entry therefore stands for one attempt, in the order of the log.
        std::vector<unsigned long> lengths;
        for (unsigned long i = 0; i < control->call_count(); ++i) {
            ptt_call call;
            if (control->get_call(i, &call) == 0 && std::string(call.function) == "C_Login")
                lengths.push_back(call.pin_length);
        }
        return lengths;
    }

    void *module = nullptr;
    // Like functions, points into the library opened by SetUp and is valid until TearDown closes
    // it.
    const ptt_control_api *control = nullptr;
    CK_FUNCTION_LIST *functions = nullptr;
    // A test that frees the engine itself sets this to null, so that TearDown does not free it
    // again.
    ENGINE *engine = nullptr;
};

// A UI whose reader must never be asked.
UI_METHOD *refusingUi()
{
    // The caller destroys the method with UI_destroy_method once the load has returned.
    UI_METHOD *ui = UI_create_method("refusing");
    // ADD_FAILURE marks the test as failed without leaving the function, and the 0 then tells
    // OpenSSL that reading failed, so the load ends instead of waiting for input.
    UI_method_set_reader(ui, [](UI *, UI_STRING *) {
        ADD_FAILURE() << "the PIN prompt was shown";
        return 0;
    });
    return ui;
}

// The order matters: the first commands run with no module loaded, the later ones after
// loadModule(), when a second path must be refused.
TEST_F(Standalone, CommandsRefuseWhatTheyCannotUse)
{
    // The value is compared with regard to case: "yes" is accepted in the random-number tests,
    // "Yes" is not.
    EXPECT_EQ(command("enable_rand", "Yes"), 0);
    EXPECT_EQ(ERR_GET_REASON(ERR_peek_error()), ERR_R_PASSED_INVALID_ARGUMENT);
    // ERR_peek_error leaves the error in the queue, so it is cleared here before the next command
    // is checked.
    ERR_clear_error();
    EXPECT_EQ(command("rand_token", "pkcs11:"), 0);
    EXPECT_EQ(takeReason(), "no_pkcs11_library_loaded");
    EXPECT_EQ(loadPrivate("pkcs11:object=key"), nullptr);
    EXPECT_EQ(takeReason(), "no_pkcs11_library_loaded");
    EXPECT_EQ(command("pkcs11_path", "/nonexistent/module.so"), 0);
    EXPECT_EQ(takeReason(), "could_not_load_library");
    loadModule();
    EXPECT_EQ(command("pkcs11_path", P11_TEST_TOKEN_OTHER), 0);
    EXPECT_EQ(takeReason(), "value_has_been_already_set");
    // Called by number, past the name lookup of ENGINE_ctrl_cmd_string. A number the engine does
    // not handle gives "wrong_ctrl", while the null string passed to the next number gives an
    // invalid-argument error.
    EXPECT_EQ(ENGINE_ctrl(engine, ENGINE_CMD_BASE + 7, 0, const_cast<char *>("x"), nullptr), 0);
    EXPECT_EQ(takeReason(), "wrong_ctrl");
    EXPECT_EQ(ENGINE_ctrl(engine, ENGINE_CMD_BASE + 1, 0, nullptr, nullptr), 0);
    EXPECT_EQ(ERR_GET_REASON(ERR_peek_error()), ERR_R_PASSED_INVALID_ARGUMENT);
    ERR_clear_error();
    // The first module stays.
    EXPECT_EQ(command("rand_token", "pkcs11:token=first"), 1) << takeReason();
}

TEST_F(Standalone, KeysAreChosenByTokenAndObjectAndThePinOfTheUri)
{
    // Both tokens get a pair named "key", so a URI that names only the object matches twice and
    // must be refused as ambiguous.
    ASSERT_EQ(control->insert_token(1, token("second").c_str()), 0);
    loadModule();
    addKeyPair(0, "key");
    addKeyPair(1, "key");
    struct Case {
        std::string uri;
        bool loads;
        // Compared only when loads is false; a successful load must leave the queue empty, which
        // takeReason() reports as "<empty>".
        const char *reason;
    };
    // The serial case works because token() repeats the label as serial. "First" is not found
    // because labels match by case. Giving both pin-value and pin-source is ambiguous, while a
    // pin-source without "file:" or a repeated token attribute makes the URI itself wrong.
    const Case cases[] = {
        {"pkcs11:token=first;object=key?pin-value=12345678", true, ""},
        {"pkcs11:token=first;id=key?pin-value=12345678", true, ""},
        {"pkcs11:manufacturer=Ostra%20Co.;serial=first;object=key?pin-value=12345678", true, ""},
        {"pkcs11:object=key?pin-value=12345678", false, "ambiguous_p11_uri"},
        {"pkcs11:token=third;object=key?pin-value=12345678", false, "could_not_find_token"},
        {"pkcs11:token=First;object=key?pin-value=12345678", false, "could_not_find_token"},
        {"pkcs11:token=first;object=none?pin-value=12345678", false, "could_not_find_public_key"},
        {"pkcs11:token=first;object=key?pin-value=1234&pin-source=file:/x", false, "ambiguous_p11_uri"},
        {"pkcs11:token=first;object=key?pin-source=/x", false, "wrong_uri"},
        {"pkcs11:token=first;token=second", false, "wrong_uri"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.uri);
        ERR_clear_error();
        // Null for the cases that must fail; EVP_PKEY_free ignores null, so both outcomes share
        // the clean-up below.
        EVP_PKEY *key = loadPrivate(c.uri);
        EXPECT_EQ(key != nullptr, c.loads);
        EXPECT_EQ(takeReason(), c.loads ? "<empty>" : c.reason);
        EVP_PKEY_free(key);
    }
    // A public key is found whatever the PIN parts say, and never with a log-in.
    control->clear_call_log();
    EVP_PKEY *pub = ENGINE_load_public_key(engine, "pkcs11:token=first;object=key?pin-value=1&pin-source=file:/x",
                                           nullptr, nullptr);
    EXPECT_NE(pub, nullptr) << takeReason();
    EVP_PKEY_free(pub);
    EXPECT_EQ(calls("C_Login"), 0u);
    // The random-number token is the first of those that match.
    EXPECT_EQ(command("rand_token", "pkcs11:manufacturer=Ostra%20Co."), 1) << takeReason();
    // Only a token is being chosen here, so an object attribute is refused. The next command shows
    // the order of the checks: when no token matches either, the missing token is what gets
    // reported.
    EXPECT_EQ(command("rand_token", "pkcs11:object=key"), 0);
    EXPECT_EQ(takeReason(), "unsupported_attr_type");
    EXPECT_EQ(command("rand_token", "pkcs11:token=third;object=key"), 0);
    EXPECT_EQ(takeReason(), "could_not_find_token");
}

TEST_F(Standalone, APinFileLineEndIsNoPartOfThePin)
{
    loadModule();
    addKeyPair(0, "key");
    TestSupport::TempDir directory;
    struct Case {
        const char *name;
        std::string content;
        bool loads;
        // The length C_Login must have received, whether or not that log-in succeeded.
        unsigned long pinLength;
    };
    // Only the first line counts, without its line end. A blank before the newline belongs to the
    // PIN, so "12345678 \n" is sent as 9 characters and is refused by the token. An empty file
    // still leads to one log-in, with length 0.
    const Case cases[] = {
        {"plain", "12345678", true, 8},
        {"newline", "12345678\n", true, 8},
        {"crlf", "12345678\r\n", true, 8},
        {"second line", "12345678\nsecond line\n", true, 8},
        {"blank kept", "12345678 \n", false, 9},
        {"empty", "", false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The temporary stream is closed at the end of the statement, so the content is on disk
        // before the engine reads it. Binary mode keeps "\r\n" as written.
        std::ofstream(directory / c.name, std::ios::binary) << c.content;
        control->clear_call_log();
        ERR_clear_error();
        UI_METHOD *ui = refusingUi();
        EVP_PKEY *key = loadPrivate("pkcs11:token=first;object=key?pin-source=file:" + (directory / c.name).string(), ui);
        UI_destroy_method(ui);
        EXPECT_EQ(key != nullptr, c.loads) << takeReason();
        // The list has exactly one entry, so this also checks that a refused PIN is not tried a
        // second time.
        EXPECT_EQ(loginLengths(), std::vector<unsigned long>{c.pinLength});
        EVP_PKEY_free(key);
        // Without the log-out the next case would find the token logged in, skip C_Login and leave
        // loginLengths() empty.
        functions->C_CloseAllSessions(0);  // logs out
    }
    control->clear_call_log();
    // With a file that cannot be opened the load must fail outright: the refusing UI shows that
    // the engine does not fall back to a prompt, and the log that it sends no PIN.
    UI_METHOD *ui = refusingUi();
    EXPECT_EQ(loadPrivate("pkcs11:token=first;object=key?pin-source=file:" + (directory / "missing").string(), ui),
              nullptr);
    UI_destroy_method(ui);
    EXPECT_EQ(calls("C_Login"), 0u);
}

// The PIN buffer holds 4095 bytes: a longer first line is refused before any log-in, never cut.
TEST_F(Standalone, APinFileLineLongerThanThePinBufferIsNeverSent)
{
    loadModule();
    addKeyPair(0, "key");
    TestSupport::TempDir directory;
    // Exactly fills the buffer. None of the PINs built from it is the token's, so even those that
    // reach C_Login fail to load the key.
    const std::string longest(4095, '7');
    struct Case {
        const char *name;
        std::string content;
        // The expected result of loginLengths(): one length if the line is sent, empty if it must
        // be refused before C_Login.
        std::vector<unsigned long> logins;
    };
    // One carriage return is dropped, and only right before a newline. So 4094 digits with
    // "\r\r\n" keep the first "\r" and give 4095 bytes, which fit, while 4095 digits with a lone
    // "\r" make 4096 bytes and are refused. With "\r\n" after 4095 digits the reader has to look
    // past a full buffer to see that the line fits.
    const Case cases[] = {
        {"longest", longest, {4095}},
        {"longest and newline", longest + "\n", {4095}},
        {"longest and crlf", longest + "\r\nsecond line", {4095}},
        {"one shorter and crlf", longest.substr(1) + "\r\n", {4094}},
        {"one shorter, a carriage return and crlf", longest.substr(1) + "\r\r\n", {4095}},
        {"one longer", longest + "7", {}},
        {"one longer and newline", longest + "7\n", {}},
        {"longest and a carriage return", longest + "\r", {}},
        {"much longer", std::string(10000, '7') + "\n", {}},
    };
    // Starts each file with an empty log and error queue and ends it logged out, so that the
    // checks after the call see this load alone.
    auto load = [this](const std::string &path) {
        control->clear_call_log();
        ERR_clear_error();
        UI_METHOD *ui = refusingUi();
        EVP_PKEY *key = loadPrivate("pkcs11:token=first;object=key?pin-source=file:" + path, ui);
        UI_destroy_method(ui);
        EXPECT_EQ(key, nullptr);
        EVP_PKEY_free(key);
        functions->C_CloseAllSessions(0);
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(directory / c.name, std::ios::binary) << c.content;
        load((directory / c.name).string());
        EXPECT_EQ(loginLengths(), c.logins);
        if (c.logins.empty()) {
            EXPECT_EQ(ERR_reason_error_string(ERR_peek_error()), std::string("could_not_read_pin_file"));
        }
    }
    SCOPED_TRACE("/dev/zero");
    // An endless source without a newline: the reader has to give up once the line is too long for
    // the buffer, as waiting for a line end would never finish.
    load("/dev/zero");
    EXPECT_EQ(calls("C_Login"), 0u);
    EXPECT_EQ(ERR_reason_error_string(ERR_peek_error()), std::string("could_not_read_pin_file"));
}

// The queued errors as OpenSSL prints them, and the queue cleared.
std::string printedErrors()
{
    // ERR_print_errors empties the queue while printing, so a test that also wants the reason code
    // has to peek at it before calling this, and a second call returns an empty text.
    BIO *text = BIO_new(BIO_s_mem());
    ERR_print_errors(text);
    char *data = nullptr;
    const long length = BIO_get_mem_data(text, &data);  // first: it sets the pointer read next
    // The memory BIO's data has no terminating zero, so the length is needed. The copy is made
    // before BIO_free releases the memory.
    std::string printed(data, static_cast<size_t>(length));
    BIO_free(text);
    return printed;
}

TEST_F(Standalone, APinFileThatCannotBeReadIsNamedWithTheSystemsReason)
{
    loadModule();
    addKeyPair(0, "key");
    TestSupport::TempDir directory;
    struct Case {
        std::string path;
        const char *systemReason;
    };
    // A directory opens but cannot be read.
    const Case cases[] = {{(directory / "missing").string(), "No such file or directory"},
                          {directory.path().string(), "Is a directory"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        control->clear_call_log();
        ERR_clear_error();
        UI_METHOD *ui = refusingUi();
        EXPECT_EQ(loadPrivate("pkcs11:token=first;object=key?pin-source=file:" + c.path, ui), nullptr);
        UI_destroy_method(ui);
        EXPECT_EQ(calls("C_Login"), 0u);
        // Peeks, so that the error is still queued for printedErrors() on the next line.
        EXPECT_EQ(ERR_reason_error_string(ERR_peek_error()), std::string("could_not_read_pin_file"));
        std::string printed = printedErrors();
        // The path and the system's message must appear together, as in "<directory>/missing: No
        // such file or directory".
        EXPECT_NE(printed.find(c.path + ": " + c.systemReason), std::string::npos) << printed;
    }
}

TEST_F(Standalone, AWrongPinCostsOneAttemptAndIsNeverInTheErrors)
{
    loadModule();
    addKeyPair(0, "key");
    const std::string wrong = "98765432";
    EXPECT_EQ(loadPrivate("pkcs11:token=first;object=key?pin-value=" + wrong), nullptr);
    // One entry of length 8: the wrong PIN went to the token once and was not repeated.
    EXPECT_EQ(loginLengths(), std::vector<unsigned long>{8});
    // Kept in a variable because the call empties the queue, and the text is searched twice: the
    // reason must be in it, the PIN must not.
    const std::string printed = printedErrors();
    EXPECT_NE(printed.find("pkcs11_pin_incorrect"), std::string::npos) << printed;
    EXPECT_EQ(printed.find(wrong), std::string::npos);
    unsigned long length = 0;
    // The first call, with a null buffer, only asks for the length; the second fills a string of
    // that size with the token's state.
    control->get_token(0, nullptr, &length);
    std::string state(length, '\0');
    control->get_token(0, state.data(), &length);
    // One wrong log-in leaves 9 attempts. A hidden retry inside the engine would leave fewer, even
    // if the load failed with the same reason.
    EXPECT_NE(state.find("\"user_attempts_left\": 9"), std::string::npos) << state;
}

TEST_F(Standalone, APromptedPinLogsIn)
{
    loadModule();
    addKeyPair(0, "key");
    UI_METHOD *ui = UI_create_method("answering");
    // Needs no capture, as kPin is a namespace constant, and so converts to the plain function
    // pointer OpenSSL wants.
    UI_method_set_reader(ui, [](UI *ui, UI_STRING *string) {
        EXPECT_STREQ(UI_get0_output_string(string), "Enter PKCS#11 token PIN: ");
        // The two conventions are opposite: UI_set_result returns 0 on success, while a reader
        // reports success with 1.
        return UI_set_result(ui, string, kPin) == 0 ? 1 : 0;
    });
    // The URI has neither pin-value nor pin-source, which leaves the prompt as the source of the
    // PIN.
    EVP_PKEY *key = loadPrivate("pkcs11:token=first;object=key", ui);
    UI_destroy_method(ui);
    EXPECT_NE(key, nullptr) << takeReason();
    EVP_PKEY_free(key);
    EXPECT_EQ(loginLengths(), std::vector<unsigned long>{8});
}

TEST_F(Standalone, ALoggedInTokenIsNotAskedForAPin)
{
    loadModule();
    addKeyPair(0, "key");
    // This session stays open during the load: closing the last session with a token logs the
    // application out. The engine uses the same loaded module, so the log-in made here holds for
    // its sessions too.
    CK_SESSION_HANDLE session = 0;
    functions->C_OpenSession(0, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session);
    std::string pin = kPin;
    ASSERT_EQ(functions->C_Login(session, CKU_USER, reinterpret_cast<CK_UTF8CHAR_PTR>(pin.data()), pin.size()), CKR_OK);
    // Removes the test's own C_Login, so that the count of 0 below speaks for the engine alone.
    control->clear_call_log();
    UI_METHOD *ui = refusingUi();
    EVP_PKEY *key = loadPrivate("pkcs11:token=first;object=key", ui);
    UI_destroy_method(ui);
    EXPECT_NE(key, nullptr) << takeReason();
    EVP_PKEY_free(key);
    EXPECT_EQ(calls("C_Login"), 0u);
}

TEST_F(Standalone, RandomBytesComeFromTheChosenToken)
{
    // The token returns these three bytes over and over, so a draw shows by its content which
    // token it came from.
    ASSERT_EQ(control->insert_token(1, token("rng", R"(, "random_pattern": {"hex": "a55a0f"})").c_str()), 0);
    loadModule();
    ASSERT_EQ(command("enable_rand", "yes"), 1);
    const RAND_METHOD *method = ENGINE_get_RAND(engine);
    ASSERT_NE(method, nullptr);
    unsigned char bytes[7] = {};
    // "enable_rand" alone provides the method but no token, so a draw must fail until "rand_token"
    // has chosen one.
    EXPECT_EQ(method->bytes(bytes, sizeof(bytes)), 0);
    EXPECT_EQ(takeReason(), "session_not_set");
    ASSERT_EQ(command("rand_token", "pkcs11:token=rng"), 1) << takeReason();
    ASSERT_EQ(method->bytes(bytes, sizeof(bytes)), 1) << takeReason();
    // Seven bytes from a three-byte pattern: two full rounds and the first byte of a third.
    EXPECT_EQ(Bytes(bytes, bytes + 7), (Bytes{0xa5, 0x5a, 0x0f, 0xa5, 0x5a, 0x0f, 0xa5}));
    // Through OpenSSL, once the engine is its random source.
    ASSERT_EQ(RAND_set_rand_engine(engine), 1);
    unsigned char more[4] = {};
    EXPECT_EQ(RAND_bytes(more, sizeof(more)), 1);
    // Begins with 0xa5 again although the earlier draw stopped after that byte, because the
    // pattern restarts with each draw.
    EXPECT_EQ(Bytes(more, more + 4), (Bytes{0xa5, 0x5a, 0x0f, 0xa5}));
    RAND_set_rand_engine(nullptr);
    // Makes the next C_GenerateRandom fail, once: the draw of one byte further down succeeds
    // without the fault being cleared.
    control->fail_call("C_GenerateRandom", 1, CKR_RANDOM_NO_RNG);
    EXPECT_EQ(method->bytes(bytes, sizeof(bytes)), 0);
    EXPECT_EQ(takeReason(), "pkcs11_random_no_rng");
    // "no" removes the method and keeps the token.
    EXPECT_EQ(command("enable_rand", "no"), 1);
    EXPECT_EQ(ENGINE_get_RAND(engine), nullptr);
    EXPECT_EQ(command("enable_rand", "yes"), 1);
    // Succeeds without another "rand_token", which shows that the token chosen earlier survived
    // "no".
    EXPECT_EQ(ENGINE_get_RAND(engine)->bytes(bytes, 1), 1);
    // "yes" makes the engine OpenSSL's random source, "no" gives that up.
    EXPECT_EQ(RAND_get_rand_method(), ENGINE_get_RAND(engine));
    EXPECT_EQ(command("enable_rand", "no"), 1);
    EXPECT_EQ(RAND_get_rand_method(), RAND_OpenSSL());
}

TEST_F(Standalone, AModuleInitialisedElsewhereIsNotFinalised)
{
    CK_C_INITIALIZE_ARGS args{};
    args.flags = CKF_OS_LOCKING_OK;
    // Done before the engine loads the module, whose own C_Initialize would then be answered with
    // "already initialised". The engine has to accept that and leave the finalising to whoever
    // came first.
    ASSERT_EQ(functions->C_Initialize(&args), CKR_OK);
    loadModule();
    ENGINE_finish(engine);
    ENGINE_free(engine);
    // Keeps TearDown from releasing the engine a second time.
    engine = nullptr;
    EXPECT_EQ(calls("C_Finalize"), 0u);
    CK_ULONG count = 0;
    // After a C_Finalize this call would return CKR_CRYPTOKI_NOT_INITIALIZED, so CKR_OK confirms
    // what the log says.
    EXPECT_EQ(functions->C_GetSlotList(CK_TRUE, nullptr, &count), CKR_OK);
    // The test initialised the module and so has to finalise it itself.
    functions->C_Finalize(nullptr);
}

// Each PKCS#11 call of key loading fails once in turn: the load fails with the call's reason and
// the next load works.
TEST_F(Standalone, EveryFailingCallOfKeyLoadingIsReported)
{
    loadModule();
    addKeyPair(0, "key");
    const std::string uri = "pkcs11:token=first;object=key?pin-value=12345678";
    for (const char *function : {"C_GetSlotList", "C_GetTokenInfo", "C_OpenSession", "C_GetSessionInfo", "C_Login",
                                 "C_FindObjectsInit", "C_FindObjects", "C_FindObjectsFinal", "C_GetAttributeValue"}) {
        // The second round reaches functions that a load calls more than once, failing the later
        // call when the first has already succeeded.
        for (unsigned long nth = 1; nth <= 2; ++nth) {
            SCOPED_TRACE(std::string(function) + " #" + std::to_string(nth));
            // Logs the token out; otherwise the load could do without C_Login and the fault set
            // for it would not be reached.
            functions->C_CloseAllSessions(0);
            control->fail_call(function, nth, CKR_DEVICE_ERROR);
            ERR_clear_error();
            EVP_PKEY *key = loadPrivate(uri);
            // A fault for the second call may still be pending if the function was called only
            // once. It must not hit the repeated load below.
            control->clear_faults();
            // A key can still come back, for instance when the second call of a function never
            // took place; there is no reason to check then.
            if (key == nullptr) {
                EXPECT_EQ(takeReason(), "pkcs11_device_error");
            }
            EVP_PKEY_free(key);
            key = loadPrivate(uri);
            EXPECT_NE(key, nullptr) << takeReason();
            EVP_PKEY_free(key);
        }
    }
}

// A draw in progress finishes on the token it began with; the old session closes once the switch
// has dropped the last reference to it.
TEST_F(Standalone, SwitchingTheRandomTokenWhileDrawing)
{
    // Slot 0 still holds "first" from SetUp and has to be emptied before "one" can take its place.
    ASSERT_EQ(control->remove_token(0), 0);
    // Each token repeats a single byte, 0x11 or 0x22, so a buffer with two different values would
    // prove that one draw used both tokens.
    ASSERT_EQ(control->insert_token(0, token("one", R"(, "random_pattern": {"hex": "11"})").c_str()), 0);
    ASSERT_EQ(control->insert_token(1, token("two", R"(, "random_pattern": {"hex": "22"})").c_str()), 0);
    loadModule();
    ASSERT_EQ(command("enable_rand", "yes"), 1);
    ASSERT_EQ(command("rand_token", "pkcs11:token=one"), 1);
    const RAND_METHOD *method = ENGINE_get_RAND(engine);
    std::atomic<bool> stop{false};
    std::atomic<int> mixed{0}, failed{0};
    // Captures the locals by reference, so the thread is joined before they are read for the final
    // checks.
    std::thread drawer([&] {
        while (!stop) {
            unsigned char bytes[256];
            if (method->bytes(bytes, sizeof(bytes)) != 1) {
                ++failed;
                continue;
            }
            for (unsigned char b : bytes)
                mixed += b != bytes[0] || (b != 0x11 && b != 0x22);
        }
    });
    // Comes after the first "rand_token", so that only the sessions closed by the 20 switches are
    // counted.
    control->clear_call_log();
    // Even rounds choose "two", odd rounds "one". The last round is 19, so "one" is left in use
    // and the final draw must give 0x11.
    for (int i = 0; i < 20; ++i)
        ASSERT_EQ(command("rand_token", i % 2 == 0 ? "pkcs11:token=two" : "pkcs11:token=one"), 1);
    stop = true;
    drawer.join();
    EXPECT_EQ(mixed, 0);
    EXPECT_EQ(failed, 0);
    // Counted after the join, when no draw can still hold an old session. Each switch replaces one
    // session, which makes 20 closed, and the session of the last choice stays open.
    EXPECT_EQ(calls("C_CloseSession"), 20u);
    unsigned char last[4];
    ASSERT_EQ(method->bytes(last, sizeof(last)), 1);
    EXPECT_EQ(last[0], 0x11);
}

}  // namespace

namespace {

// The bending module forwards to the test token module above and bends one answer; the engine
// loads it by "pkcs11_path" as it would any module.
struct BentCase {
    // Also becomes the suffix of the test's name, so it has to be unique and made of letters and
    // digits.
    const char *name;
    pbm_answer answer;
    // Handed to bend() together with the answer; what it means depends on that answer.
    unsigned long value;
    bool publicKey;     // the action: load the public key, else choose the random-number token
    bool namesModule;   // the error carries the module's path
};

// GoogleTest finds this by argument-dependent lookup, so it stays in the namespace of BentCase.
// Without it a failing case would be printed as raw bytes.
void PrintTo(const BentCase &c, std::ostream *out) { *out << c.name; }

class BentModule : public Standalone, public testing::WithParamInterface<BentCase> {
protected:
    void SetUp() override
    {
        Standalone::SetUp();
        // Opens the same library the engine gets by "pkcs11_path", so that bend() changes the
        // answers the engine receives.
        bending = dlopen(P11_BENDING_MODULE, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(bending, nullptr);
        bend = reinterpret_cast<pbm_bend_fn>(dlsym(bending, "pbm_bend"));
        // The bend is a setting of the library, so it is taken back before the engine loads the
        // module and gets its first answers.
        bend(PBM_NONE, 0);
        ASSERT_EQ(command("pkcs11_path", P11_BENDING_MODULE), 1) << takeReason();
    }

    void TearDown() override
    {
        // Straightens the answers first, so that the engine is released with a module that
        // behaves. The library itself is closed only after Standalone::TearDown has let go of the
        // engine.
        bend(PBM_NONE, 0);
        Standalone::TearDown();
        dlclose(bending);
    }

    void *bending = nullptr;
    pbm_bend_fn bend = nullptr;
};

}  // namespace

TEST_P(BentModule, ABentAnswerFailsWithWrongDataNamingTheModule)
{
    const BentCase &c = GetParam();
    // Made before the bend is set, and through the function list of the test token module itself.
    addKeyPair(0, "key");
    bend(c.answer, c.value);
    ERR_clear_error();
    // Choosing the random-number token lists slots and opens a session but looks for no object, so
    // the cases that bend found handles or attributes need a key load.
    if (c.publicKey) {
        EVP_PKEY *key = ENGINE_load_public_key(engine, "pkcs11:object=key", nullptr, nullptr);
        EXPECT_EQ(key, nullptr);
        EVP_PKEY_free(key);
    } else {
        EXPECT_EQ(command("rand_token", "pkcs11:token=first"), 0);
    }
    const char *data = nullptr;
    int flags = 0;
    // Takes the oldest error of the queue along with its data, so the bent answer must be the
    // first thing reported, not a later consequence.
    const unsigned long code = ERR_get_error_all(nullptr, nullptr, nullptr, &data, &flags);
    ASSERT_NE(code, 0u);
    EXPECT_STREQ(ERR_reason_error_string(code), "wrong_data_from_token");
    if (c.namesModule) {
        // The data is text only if ERR_TXT_STRING is set. Otherwise an empty string is compared,
        // which fails with a readable message.
        EXPECT_STREQ((flags & ERR_TXT_STRING) != 0 ? data : "", "PKCS#11 module " P11_BENDING_MODULE);
    }
    ERR_clear_error();
}

INSTANTIATE_TEST_SUITE_P(
    EveryCheckedAnswer, BentModule,
    testing::Values(BentCase{"SlotListThatKeepsGrowing", PBM_SLOT_LIST_GROWS, 0, false, true},
                    // Too small at the count it asked for, for a thousand tries: the engine gives up first.
                    BentCase{"SlotListTooSmallAtTheSameCount", PBM_SLOT_LIST_STAYS_SHORT, 1000, false, true},
                    BentCase{"SlotCountBeyondAnyReader", PBM_SLOT_COUNT, 1UL << 40, false, true},
                    BentCase{"SlotListFilledBeyondItsRoom", PBM_SLOT_LIST_OVERFILLS, 5, false, true},
                    BentCase{"SessionHandleZero", PBM_SESSION_HANDLE_ZERO, 0, false, true},
                    BentCase{"FoundHandleZero", PBM_FOUND_HANDLE_ZERO, 0, true, true},
                    BentCase{"FoundCountBeyondItsRoom", PBM_FOUND_COUNT, 1, true, true},
                    BentCase{"AttributeLengthBeyondItsValue", PBM_ATTRIBUTE_LENGTH, 1UL << 20, true, false},
                    BentCase{"ValueLongerThanItsStorage", PBM_ATTRIBUTE_WRITTEN, 1, true, false}),
    [](const testing::TestParamInfo<BentCase> &info) { return std::string(info.param.name); });

// A "pkcs11_path" that names no loadable module fails the engine's initialisation, with the path
// and the loader's message: the engine is not reported available, and not used half-configured.
TEST(StandaloneModule, APathThatNamesNoModuleFailsTheInitialisation)
{
    // Built by hand, without the Standalone fixture, whose SetUp requires ENGINE_init to succeed
    // and opens the test module beforehand.
    ENGINE *engine = ENGINE_new();
    ASSERT_EQ(ENGINE_set_id(engine, kv_eng_engine_id), 1);
    ASSERT_EQ(kv_eng_bind(engine, true), 1);
    ERR_clear_error();
    EXPECT_EQ(ENGINE_ctrl_cmd_string(engine, "pkcs11_path", "/nonexistent/module.so", 0), 0);
    ERR_clear_error();
    // The failed command is remembered: its errors were cleared above, so what is read below was
    // queued by the initialisation itself.
    EXPECT_EQ(ENGINE_init(engine), 0);
    const char *data = nullptr;
    int flags = 0;
    const unsigned long code = ERR_get_error_all(nullptr, nullptr, nullptr, &data, &flags);
    EXPECT_STREQ(ERR_reason_error_string(code), "could_not_load_library");
    const std::string text = (flags & ERR_TXT_STRING) != 0 ? data : "";
    EXPECT_NE(text.find("pkcs11_path \"/nonexistent/module.so\""), std::string::npos) << text;
    EXPECT_NE(text.find("cannot open shared object file"), std::string::npos) << text;
    ERR_clear_error();
    // A module loaded afterwards lifts the refusal.
    EXPECT_EQ(ENGINE_ctrl_cmd_string(engine, "pkcs11_path", P11_TEST_TOKEN_KESTOVA, 0), 1) << takeReason();
    EXPECT_EQ(ENGINE_init(engine), 1) << takeReason();
    // One call is enough, as the initialisation that failed took no functional reference.
    ENGINE_finish(engine);
    ENGINE_free(engine);
}
