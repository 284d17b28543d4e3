/*
 * Checks the errors that the engine puts into OpenSSL's queue: which library and reason code an
 * error carries, which text belongs to it while the string tables are loaded, and which reasons
 * PKCS#11 and crypt return codes turn into. The fixture empties the queue before a test and
 * unloads both string tables after it, because loaded texts outlive a test. A test raises an
 * error, looks at its code if it needs to, and then calls takeReason, which returns the text and
 * empties the queue, so any peek has to come first.
 */
#include <gtest/gtest.h>

#include <string>

#include <openssl/err.h>

#include "ErrorQueue.h"
#include "orig/gost_err.h"
#include "xteng_err.h"

// This is the source name that EveryErrorNamesTheReportingFunctionAndSource expects back from the
// queue, so the two strings must stay equal.
static const char *const kv_eng_err_file = "engine/tests/error";

namespace {

class ErrorReporting : public ::testing::Test {
protected:
    void SetUp() override { ERR_clear_error(); }
    void TearDown() override
    {
        // Without the unloading, ErrorBeforeLoadingCarriesTheLibraryCode would find a text
        // whenever a test that loads strings ran before it.
        kv_eng_err_unload_strings();
        kv_eng_gost_err_unload_strings();
    }
};

TEST_F(ErrorReporting, ErrorBeforeLoadingCarriesTheLibraryCode)
{
    KV_ENG_ERR(PARSE, XTENG_R_WRONG_URI);
    unsigned long code = ERR_peek_error();
    EXPECT_EQ(ERR_GET_LIB(code), kv_eng_err_lib_code());
    EXPECT_EQ(ERR_GET_REASON(code), XTENG_R_WRONG_URI);
    EXPECT_EQ(EngineTest::takeReason(), "");  // strings not loaded yet
}

TEST_F(ErrorReporting, LoadedStringsNameTheReasons)
{
    kv_eng_err_load_strings();
    kv_eng_err_load_strings();  // loading twice changes nothing
    // The rows cover a named reason, a code entered twice, a code without a text (133, which gives
    // "") and one of OpenSSL's own common reasons.
    struct Case {
        int reason;
        std::string text;
    } cases[] = {
        {XTENG_R_WRONG_URI, "wrong_uri"},
        {101, "crypt_internal"},  // the later entry of code 101 wins
        {XTENG_R_WRONG_DIGEST_LEN, "wrong_digest_len"},
        {133, ""},
        {ERR_R_MALLOC_FAILURE, "malloc failure"},
    };
    for (const auto &c : cases) {
        KV_ENG_ERR(PARSE, c.reason);
        EXPECT_EQ(EngineTest::takeReason(), c.text) << c.reason;
    }
    kv_eng_err_unload_strings();
    KV_ENG_ERR(PARSE, XTENG_R_WRONG_URI);
    EXPECT_EQ(EngineTest::takeReason(), "");
}

TEST_F(ErrorReporting, EveryErrorNamesTheReportingFunctionAndSource)
{
    KV_ENG_ERR(MAC_CTRL, XTENG_R_WRONG_CTRL);
    // The macro stands on the line just above, hence the minus one; nothing may be put between the
    // two lines.
    int line = __LINE__ - 1;
    const char *file = nullptr, *func = nullptr;
    int got_line = 0;
    ASSERT_NE(ERR_get_error_all(&file, &got_line, &func, nullptr, nullptr), 0u);
    EXPECT_STREQ(func, "ERR_XTENG_error");
    EXPECT_STREQ(file, "engine/tests/error");
    EXPECT_EQ(got_line, line);
}

TEST_F(ErrorReporting, Pkcs11CodesMapToTheirReasons)
{
    kv_eng_err_load_strings();
    struct Case {
        unsigned long rv;
        int reason;
    } cases[] = {
        {0x00, XTENG_R_PKCS11_OK},
        {0xA0, XTENG_R_PKCS11_PIN_INCORRECT},
        {0x150, XTENG_R_PKCS11_BUFFER_TOO_SMALL},
        {0x200, XTENG_R_PKCS11_FUNCTION_REJECTED},
        {0x1B, XTENG_R_PKCS11_UNKNOWN_ERROR},   // CKR_ACTION_PROHIBITED
        {0x140, XTENG_R_PKCS11_UNKNOWN_ERROR},  // CKR_CURVE_NOT_SUPPORTED
        {0x04, XTENG_R_PKCS11_UNKNOWN_ERROR},
        {0x201, XTENG_R_PKCS11_UNKNOWN_ERROR},
        {0x80000001, XTENG_R_PKCS11_UNKNOWN_ERROR},
    };
    for (const auto &c : cases)
        EXPECT_EQ(kv_eng_pkcs11_reason(c.rv), c.reason) << std::hex << c.rv;
    // This takes a mapped code all the way: 0xA0 becomes a reason, the reason is raised, and its
    // loaded text comes back.
    ERR_XTENG_error(0, kv_eng_pkcs11_reason(0xA0), "f", 1);
    EXPECT_EQ(EngineTest::takeReason(), "pkcs11_pin_incorrect");
}

TEST_F(ErrorReporting, CryptCodesMapToTheirReasons)
{
    // Codes 0, 18 and -1 lie outside the mapped values and must fall back to the unknown reason.
    struct Case {
        int code;
        int reason;
    } cases[] = {
        {0, XTENG_R_CRYPT_UNKNOWN_ERROR},
        {1, XTENG_R_CRYPT_NOT_INITIALIZED},
        {3, ERR_R_PASSED_INVALID_ARGUMENT},
        {6, ERR_R_MALLOC_FAILURE},
        {8, ERR_R_FATAL},
        {13, XTENG_R_CRYPT_NOT_PADDED},
        {17, XTENG_R_CRYPT_INTERNAL},
        {18, XTENG_R_CRYPT_UNKNOWN_ERROR},
        {-1, XTENG_R_CRYPT_UNKNOWN_ERROR},
    };
    for (const auto &c : cases)
        EXPECT_EQ(kv_eng_crypt_reason(c.code), c.reason) << c.code;
}

TEST_F(ErrorReporting, GostLibraryIsSeparateAndNamesItsReasons)
{
    kv_eng_gost_err_load_strings();
    GOSTerr(FILL_GOST_EC_PARAMS, GOST_R_INVALID_PARAMSET);
    unsigned long code = ERR_peek_error();
    EXPECT_EQ(ERR_GET_LIB(code), kv_eng_gost_err_lib_code());
    EXPECT_NE(kv_eng_gost_err_lib_code(), kv_eng_err_lib_code());
    EXPECT_EQ(EngineTest::takeReason(), "invalid paramset");
    // An error with an unnamed reason is still queued, so the result is "" and not "<empty>".
    GOSTerr(FILL_GOST_EC_PARAMS, 135);
    EXPECT_EQ(EngineTest::takeReason(), "");
    GOSTerr(FILL_GOST_EC_PARAMS, GOST_R_INVALID_MAC_SIZE);
    EXPECT_EQ(EngineTest::takeReason(), "invalid mac size");
}

}  // namespace
