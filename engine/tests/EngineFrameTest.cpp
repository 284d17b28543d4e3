/*
 * Exercises the engine's life cycle in the order an application goes through it: load, initialise,
 * make default, use, finish, unload. Only one engine exists at a time and kv_eng_get0_engine lends
 * it out, so the tests use that pointer to see whether the engine is still there. Several tests
 * break the order on purpose, by loading twice, unloading with nothing loaded or unloading while a
 * reference is held. Others check the key method selectors and the crypt context, which is
 * available only between ENGINE_init and the matching ENGINE_finish.
 */
#include <gtest/gtest.h>

#include <thread>

#include <openssl/engine.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include "ErrorQueue.h"
#include "engine.h"
#include "kvengine/kv_engine.h"

namespace {

// What the application object does with the engine on start-up and release.
void startLikeTheApplication()
{
    // A failed ASSERT returns from this helper only; the calling test carries on.
    ASSERT_EQ(kv_eng_load_engine(), 1);
    ENGINE *e = kv_eng_get0_engine();
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(ENGINE_init(e), 1);
    ASSERT_EQ(ENGINE_set_default(e, ENGINE_METHOD_ALL & ~ENGINE_METHOD_RAND), 1);
}

void releaseLikeTheApplication()
{
    ASSERT_EQ(ENGINE_finish(kv_eng_get0_engine()), 1);
    // ENGINE_set_default left further references in OpenSSL's tables, so the unload succeeds only
    // if the engine is taken out of them too.
    ASSERT_EQ(kv_eng_unload_engine(), 1);
    EXPECT_EQ(kv_eng_get0_engine(), nullptr);
}

class EngineFrame : public ::testing::Test {
protected:
    void SetUp() override { ERR_clear_error(); }
    void TearDown() override
    {
        // Some tests end with no engine, and unloading then would fail and queue an error.
        if (kv_eng_get0_engine() != nullptr)
            kv_eng_unload_engine();
    }
};

TEST_F(EngineFrame, LoadGivesOneNamedEngine)
{
    EXPECT_EQ(kv_eng_get0_engine(), nullptr);
    ASSERT_EQ(kv_eng_load_engine(), 1);
    ENGINE *e = kv_eng_get0_engine();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(kv_eng_get0_engine(), e);
    EXPECT_STREQ(ENGINE_get_id(e), "kvengine");
    EXPECT_STREQ(ENGINE_get_name(e), "Kestova engine");
    // The flag keeps ENGINE_register_all_complete from registering this engine along with the
    // others.
    EXPECT_EQ(ENGINE_get_flags(e), ENGINE_FLAGS_NO_REGISTER_ALL);
    // Only the dynamic module has control commands and key loading.
    EXPECT_EQ(ENGINE_get_cmd_defns(e), nullptr);
    EXPECT_EQ(ENGINE_get_load_privkey_function(e), nullptr);
    EXPECT_EQ(ENGINE_get_load_pubkey_function(e), nullptr);
    ENGINE *listed = ENGINE_by_id("kvengine");
    EXPECT_EQ(listed, e);
    // ENGINE_by_id adds a reference that must be given back, unlike the pointer from
    // kv_eng_get0_engine.
    ENGINE_free(listed);
}

TEST_F(EngineFrame, SecondLoadFailsAndKeepsTheFirst)
{
    ASSERT_EQ(kv_eng_load_engine(), 1);
    ENGINE *e = kv_eng_get0_engine();
    EXPECT_EQ(kv_eng_load_engine(), 0);
    EXPECT_EQ(EngineTest::takeReason(), "engine_has_been_already_created");
    EXPECT_EQ(kv_eng_get0_engine(), e);
    // Initialising after the refused load shows that the first engine is still usable, not just
    // still recorded.
    ASSERT_EQ(ENGINE_init(e), 1);
    EXPECT_EQ(ENGINE_finish(e), 1);
}

TEST_F(EngineFrame, UnloadWithoutEngineFails)
{
    EXPECT_EQ(kv_eng_unload_engine(), 0);
    // The strings are loaded only while an engine exists: check the reason code.
    EXPECT_EQ(ERR_GET_REASON(ERR_peek_error()), 122);  // engine_has_not_been_initialized
}

TEST_F(EngineFrame, UnloadWhileReferencedWaitsForTheLastHolder)
{
    ASSERT_EQ(kv_eng_load_engine(), 1);
    ENGINE *e = kv_eng_get0_engine();
    ASSERT_EQ(ENGINE_up_ref(e), 1);
    // The unload reports failure but still gives up its own hold. The single ENGINE_free below
    // matches the ENGINE_up_ref above, and yet it ends the engine.
    EXPECT_EQ(kv_eng_unload_engine(), 0);
    EXPECT_EQ(EngineTest::takeReason(), "references_remained");
    EXPECT_EQ(kv_eng_get0_engine(), e);
    ENGINE_free(e);  // the last reference runs the destroy callback
    EXPECT_EQ(kv_eng_get0_engine(), nullptr);
    // The destroy callback must clear enough state for a new engine to be made. TearDown unloads
    // this one.
    ASSERT_EQ(kv_eng_load_engine(), 1);
}

// Hashes and encrypts through OpenSSL's defaults, which the engine now provides.
void useTheDefaults()
{
    const EVP_MD *md = EVP_get_digestbyname("md_gost12_256");
    ASSERT_NE(md, nullptr);
    unsigned char digest[32];
    unsigned int length = 0;
    // The null engine argument leaves the choice of implementation to OpenSSL's defaults.
    EXPECT_EQ(EVP_Digest("abc", 3, digest, &length, md, nullptr), 1);
    const EVP_CIPHER *cipher = EVP_get_cipherbyname("kuznyechik-ctr");
    ASSERT_NE(cipher, nullptr);
    // The IV is 8 bytes, half of the cipher's 16-byte block, with the counter filling the rest.
    // Only the first 16 bytes of the digest are encrypted, which fills out exactly.
    unsigned char key[32] = {1}, iv[8] = {2}, out[16];
    int written = 0;
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    EXPECT_EQ(EVP_EncryptInit_ex(ctx, cipher, nullptr, key, iv), 1);
    EXPECT_EQ(EVP_EncryptUpdate(ctx, out, &written, digest, 16), 1);
    EVP_CIPHER_CTX_free(ctx);
}

TEST_F(EngineFrame, DefaultEngineUnloadsCompletelyAndLoadsAgain)
{
    // Later rounds would fail on names, defaults or references left behind by an earlier unload.
    for (int round = 0; round < 3; ++round) {
        startLikeTheApplication();
        useTheDefaults();
        releaseLikeTheApplication();
        EXPECT_EQ(EVP_get_digestbyname("md_gost12_256"), nullptr);  // the names went with the engine
    }
}

TEST_F(EngineFrame, KeySelectorsAnswerForTheirListOnly)
{
    ASSERT_EQ(kv_eng_load_engine(), 1);
    ENGINE *e = kv_eng_get0_engine();
    ASSERT_EQ(ENGINE_init(e), 1);
    ENGINE_PKEY_METHS_PTR pkey = ENGINE_get_pkey_meths(e);
    ENGINE_PKEY_ASN1_METHS_PTR asn1 = ENGINE_get_pkey_asn1_meths(e);
    ASSERT_NE(pkey, nullptr);
    ASSERT_NE(asn1, nullptr);
    const int *pkey_nids = nullptr, *asn1_nids = nullptr;
    // With a null method pointer, the selector lends out its list of NIDs and returns their
    // number.
    int count = pkey(e, nullptr, &pkey_nids, 0);
    // Both lists must agree in length and order, since the loop below compares them index by
    // index.
    ASSERT_EQ(asn1(e, nullptr, &asn1_nids, 0), count);
    for (int i = 0; i < count; ++i) {
        EXPECT_EQ(pkey_nids[i], asn1_nids[i]);
        EVP_PKEY_METHOD *method = nullptr;
        EXPECT_EQ(pkey(e, &method, nullptr, pkey_nids[i]), 1);
        EXPECT_NE(method, nullptr);
    }
    // Starting from a non-null value shows that a refusal stores null rather than leaving the
    // pointer untouched.
    EVP_PKEY_METHOD *method = reinterpret_cast<EVP_PKEY_METHOD *>(1);
    EXPECT_EQ(pkey(e, &method, nullptr, 1), 0);
    EXPECT_EQ(method, nullptr);
    EVP_PKEY_ASN1_METHOD *ameth = reinterpret_cast<EVP_PKEY_ASN1_METHOD *>(1);
    EXPECT_EQ(asn1(e, &ameth, nullptr, 1), 0);
    EXPECT_EQ(ameth, nullptr);
    ENGINE_finish(e);
}

TEST_F(EngineFrame, CryptContextExistsOnlyWhileInitialised)
{
    EXPECT_EQ(kv_eng_get0_crypt(), nullptr);
    ASSERT_EQ(kv_eng_load_engine(), 1);
    ENGINE *e = kv_eng_get0_engine();
    // The call made before loading may have queued an error, which must not be mistaken for the
    // one checked next.
    ERR_clear_error();
    EXPECT_EQ(kv_eng_get0_crypt(), nullptr);
    EXPECT_EQ(EngineTest::takeReason(), "engine_has_not_been_initialized");
    ASSERT_EQ(ENGINE_init(e), 1);
    crypt_ctx *first = nullptr, *second = nullptr;
    // Two threads race for the first use after ENGINE_init, and both must receive the same
    // context. Joining them before the comparison makes their writes visible here.
    std::thread a([&] { first = kv_eng_get0_crypt(); });
    std::thread b([&] { second = kv_eng_get0_crypt(); });
    a.join();
    b.join();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, second);
    EXPECT_EQ(kv_eng_get0_crypt(), first);
    ASSERT_EQ(ENGINE_finish(e), 1);
    // The engine is still loaded, but finishing it ended the context, so first must not be used
    // any more.
    EXPECT_EQ(kv_eng_get0_crypt(), nullptr);
}

}  // namespace
