// The loadable module through OpenSSL's dynamic engine, as the openssl command loads it.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <string>

#include <openssl/engine.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <p11-kit/pkcs11.h>

#include "p11testtoken/p11_test_token.h"

namespace {

// Returns a reference the caller must release with ENGINE_free, or null on failure. The path and
// id must be set before LOAD, because LOAD opens the library and binds it under that id. On
// success, the object obtained as "dynamic" has itself become the loaded engine.
ENGINE *loadDynamic(const char *id)
{
    ENGINE *e = ENGINE_by_id("dynamic");
    if (e == nullptr)
        return nullptr;
    if (!ENGINE_ctrl_cmd_string(e, "SO_PATH", KVENGINE_MODULE, 0) || !ENGINE_ctrl_cmd_string(e, "ID", id, 0)
        || !ENGINE_ctrl_cmd_string(e, "LOAD", nullptr, 0)) {
        ENGINE_free(e);
        return nullptr;
    }
    return e;
}

TEST(DynamicModule, LoadsUnderItsOwnId)
{
    ENGINE *e = loadDynamic("kvengine");
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(ENGINE_get_id(e), "kvengine");
    EXPECT_STREQ(ENGINE_get_name(e), "Kestova engine");
    // ENGINE_init adds a functional reference, which ENGINE_finish gives back. The reference from
    // loadDynamic remains and is released last.
    ASSERT_EQ(ENGINE_init(e), 1);
    EXPECT_EQ(ENGINE_finish(e), 1);
    EXPECT_EQ(ENGINE_free(e), 1);
}

TEST(DynamicModule, RefusesAnotherId)
{
    ERR_clear_error();
    // The module's refusal of the id makes LOAD fail, so the helper frees the engine object and
    // returns null.
    EXPECT_EQ(loadDynamic("other"), nullptr);
}

TEST(DynamicModule, BindEntryAcceptsNoIdAndChecksTheVersion)
{
    void *module = dlopen(KVENGINE_MODULE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr);
    auto v_check = reinterpret_cast<unsigned long (*)(unsigned long)>(dlsym(module, "v_check"));
    auto bind = reinterpret_cast<int (*)(ENGINE *, const char *, const dynamic_fns *)>(dlsym(module, "bind_engine"));
    ASSERT_NE(v_check, nullptr);
    ASSERT_NE(bind, nullptr);
    // The argument is the loader's interface version. A result of 0 tells OpenSSL's loader that
    // the module does not suit it.
    EXPECT_EQ(v_check(0x00030000), 0x00030000u);
    EXPECT_EQ(v_check(0x00020000), 0u);
    // Nothing but the two entry points is exported.
    EXPECT_EQ(dlsym(module, "kv_eng_load_engine"), nullptr);

    dynamic_fns fns{};
    // OpenSSL's standard bind code compares this address with its own. When they match, both sides
    // share one libcrypto, and the empty memory functions in fns are not installed.
    fns.static_state = ENGINE_get_static_state();
    ENGINE *e = ENGINE_new();
    EXPECT_EQ(bind(e, "other", &fns), 0);
    // The same object is used again, so the refused bind above must leave it fit for another
    // attempt.
    EXPECT_EQ(bind(e, nullptr, &fns), 1);
    EXPECT_STREQ(ENGINE_get_id(e), "kvengine");
    ENGINE *second = ENGINE_new();
    EXPECT_EQ(bind(second, nullptr, &fns), 0);  // one engine at a time
    ENGINE_free(second);
    // Freeing the bound engine ends the module's hold on it, which is why the next bind succeeds
    // where the one for second failed.
    EXPECT_EQ(ENGINE_free(e), 1);
    ENGINE *again = ENGINE_new();
    EXPECT_EQ(bind(again, "kvengine", &fns), 1);
    ENGINE_free(again);
}

// A key loaded by URI holds the engine: freeing the engine first neither unloads the engine's code
// nor finalises its PKCS#11 module while the key is still in use.
TEST(DynamicModule, ALoadedKeyKeepsTheEngineAndItsModuleUntilItIsFreed)
{
    // Opening the token library here gives the test the same loaded copy that the engine reaches
    // through pkcs11_path. The token, the key and the call counts are therefore common to both.
    void *module = dlopen(P11_TEST_TOKEN_KESTOVA, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr);
    auto control = reinterpret_cast<ptt_get_control_api_fn>(dlsym(module, "ptt_get_control_api"))();
    CK_FUNCTION_LIST *functions = nullptr;
    reinterpret_cast<CK_C_GetFunctionList>(dlsym(module, "C_GetFunctionList"))(&functions);
    ASSERT_EQ(control->insert_token(0, R"({"label": "kept", "user_pin": "12345678"})"), 0);

    ENGINE *e = loadDynamic("kvengine");
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(ENGINE_init(e), 1);
    // This must come before C_OpenSession: PKCS#11 needs an initialised module, and the test makes
    // no C_Initialize call itself.
    ASSERT_EQ(ENGINE_ctrl_cmd_string(e, "pkcs11_path", P11_TEST_TOKEN_KESTOVA, 0), 1);
    CK_SESSION_HANDLE session = 0;
    ASSERT_EQ(functions->C_OpenSession(0, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session), CKR_OK);
    std::string pin = "12345678", label = "key";
    ASSERT_EQ(functions->C_Login(session, CKU_USER, reinterpret_cast<CK_UTF8CHAR_PTR>(pin.data()), pin.size()), CKR_OK);
    CK_BBOOL yes = CK_TRUE;
    CK_ULONG bits = 1024;
    // The exponent is big-endian: 1, 0, 1 is 65537.
    unsigned char exponent[] = {1, 0, 1};
    // CKA_TOKEN stores both keys on the token. Session objects would vanish when the session is
    // closed below, before the engine looks for the key.
    CK_ATTRIBUTE publicTemplate[] = {{CKA_TOKEN, &yes, 1}, {CKA_MODULUS_BITS, &bits, sizeof(bits)},
                                     {CKA_PUBLIC_EXPONENT, exponent, 3}, {CKA_LABEL, label.data(), label.size()}};
    CK_ATTRIBUTE privateTemplate[] = {{CKA_TOKEN, &yes, 1}, {CKA_SIGN, &yes, 1}, {CKA_LABEL, label.data(), label.size()}};
    CK_MECHANISM mechanism{CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
    CK_OBJECT_HANDLE pub = 0, priv = 0;
    ASSERT_EQ(functions->C_GenerateKeyPair(session, &mechanism, publicTemplate, 4, privateTemplate, 3, &pub, &priv),
              CKR_OK);
    // Logging out leaves the engine to use the PIN given in the URI rather than this session's
    // login.
    functions->C_Logout(session);
    functions->C_CloseSession(session);

    EVP_PKEY *key = ENGINE_load_private_key(e, "pkcs11:token=kept;object=key?pin-value=12345678", nullptr, nullptr);
    ASSERT_NE(key, nullptr);
    // These two calls drop the test's functional and structural references, so from here only the
    // key keeps the engine alive.
    ENGINE_finish(e);
    ENGINE_free(e);
    EXPECT_EQ(control->count_calls("C_Finalize"), 0u);

    unsigned char digest[32] = {1, 2, 3}, signature[128];
    // On input this is the buffer's capacity, and on output the signature's size. A 1024-bit
    // modulus gives 1024 / 8 = 128 bytes.
    size_t length = sizeof(signature);
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(key, nullptr);
    ASSERT_EQ(EVP_PKEY_sign_init(ctx), 1);
    EXPECT_EQ(EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha256()), 1);
    EXPECT_EQ(EVP_PKEY_sign(ctx, signature, &length, digest, sizeof(digest)), 1);
    EXPECT_EQ(length, 128u);
    // The context holds its own reference to the key. It goes first, so that EVP_PKEY_free drops
    // the last one and the module is finalised exactly once.
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(key);
    EXPECT_EQ(control->count_calls("C_Finalize"), 1u);
    // The control functions live in this library, so it is closed only after the last call count
    // is read.
    dlclose(module);
}

}  // namespace
