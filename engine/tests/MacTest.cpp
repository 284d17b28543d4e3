/*
 * Checks the engine's MAC digests through OpenSSL's EVP_MD_CTX calls against independent results:
 * GnuTLS, a reference library and published JSON vectors. A MAC here is a digest that takes its
 * key by a control call after EVP_DigestInit_ex and before the first update. The fixture's helpers
 * follow that order: one makes a keyed context, one feeds data in random pieces and finalises, and
 * a third joins both for a whole message. The pieces come from generators with fixed seeds, so the
 * comparisons also exercise partial blocks carried between updates. Other tests cover the controls
 * themselves and the error reasons they leave in the queue.
 */
#include <gtest/gtest.h>

#include <fstream>

#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include "CryptReference.h"
#include "EngineFixture.h"
#include "ErrorQueue.h"
#include "mac.h"

using namespace EngineTest;

namespace {

class Macs : public EngineFixture {
protected:
    // The caller owns the returned context and must free it. The checks are EXPECT, not ASSERT,
    // because ASSERT can't be used in a function that returns a value.
    EVP_MD_CTX *keyed(int nid, const Bytes &key)
    {
        EVP_MD_CTX *ctx = EVP_MD_CTX_new();
        EXPECT_EQ(EVP_DigestInit_ex(ctx, ENGINE_get_digest(engine, nid), nullptr), 1);
        // The key length travels in the integer argument. Length 0 has another meaning for this
        // control: the pointer is then a kv_eng_mac_custom_key record.
        EXPECT_EQ(EVP_MD_CTX_ctrl(ctx, kv_eng_md_ctrl_set_key, int(key.size()), const_cast<unsigned char *>(key.data())),
                  1);
        return ctx;
    }

    // Finalises the context but leaves it to the caller to free. The cuts are end offsets, so they
    // must ascend and finish at data.size(): cuts 5, 12, 40 feed pieces of 5, 7 and 28 bytes.
    Bytes feedAndFinish(EVP_MD_CTX *ctx, const Bytes &data, std::mt19937 &random)
    {
        size_t at = 0;
        for (size_t cut : randomSplits(random, data.size())) {
            EXPECT_EQ(EVP_DigestUpdate(ctx, data.data() + at, cut - at), 1);
            at = cut;
        }
        // The MAC size is known only after the final call, so the buffer starts at the largest
        // digest size and is trimmed afterwards.
        Bytes out(EVP_MAX_MD_SIZE);
        unsigned int length = 0;
        EXPECT_EQ(EVP_DigestFinal_ex(ctx, out.data(), &length), 1);
        out.resize(length);
        return out;
    }

    // Two calls with the same generator cut the same data at different places, because the
    // generator moves on. The result must not depend on that.
    Bytes mac(int nid, const Bytes &key, const Bytes &data, std::mt19937 &random)
    {
        EVP_MD_CTX *ctx = keyed(nid, key);
        Bytes out = feedAndFinish(ctx, data, random);
        EVP_MD_CTX_free(ctx);
        return out;
    }

    CryptReference reference;
};

// GnuTLS writes its full MAC, so the buffer is sized for that and then cut to the first length
// bytes. A length above the full size would pad the result with zeros.
Bytes gnutlsMac(gnutls_mac_algorithm_t algorithm, const Bytes &key, const Bytes &data, size_t length)
{
    Bytes out(gnutls_hmac_get_len(algorithm));
    EXPECT_EQ(gnutls_hmac_fast(algorithm, key.data(), key.size(), data.data(), data.size(), out.data()), 0);
    out.resize(length);
    return out;
}

TEST_F(Macs, RandomDataInRandomPiecesEqualsGnutls)
{
    struct Case {
        int nid;
        gnutls_mac_algorithm_t gnutls;
        size_t size;
    } cases[] = {
        {NID_gost_mac_12, GNUTLS_MAC_GOST28147_TC26Z_IMIT, 4},  // with CryptoPro key meshing
        {NID_magma_mac, GNUTLS_MAC_MAGMA_OMAC, 8},
        {NID_kuznyechik_mac, GNUTLS_MAC_KUZNYECHIK_OMAC, 16},
    };
    std::mt19937 random(31);
    // The lengths fall below, on and just past the 8 and 16 byte blocks. CryptoPro meshing changes
    // the key after every 1024 bytes, so 5000 bytes pass four changes.
    for (const auto &c : cases)
        for (size_t length : {0, 1, 8, 16, 17, 1500, 5000}) {
            // The crypt library's IMIT of nothing is that of two zero blocks; GnuTLS gives zeros.
            if (length == 0 && c.nid == NID_gost_mac_12)
                continue;
            Bytes key = randomBytes(random, 32), data = randomBytes(random, length);
            EXPECT_EQ(toHex(mac(c.nid, key, data, random)), toHex(gnutlsMac(c.gnutls, key, data, c.size)))
                << OBJ_nid2sn(c.nid) << " " << length;
        }
}

TEST_F(Macs, CryptoProImitEqualsTheCryptLibrary)
{
    std::mt19937 random(37);
    // 3000 bytes pass two key meshing points, at 1024 and 2048.
    for (size_t length : {8, 100, 3000}) {
        Bytes key = randomBytes(random, 32), data = randomBytes(random, length);
        Bytes out = mac(NID_id_Gost28147_89_MAC, key, data, random);
        EXPECT_EQ(out, reference.mac(CRYPT_ALG_GOST89_A, key, data, 4));
    }
}

TEST_F(Macs, XofLengthIsBoundedToTheBlock)
{
    std::mt19937 random(41);
    Bytes key = randomBytes(random, 32), data = randomBytes(random, 40);
    EVP_MD_CTX *ctx = keyed(NID_kuznyechik_mac, key);
    int size = 0;
    // Length 0 with a pointer is a query: it writes the current output size and changes nothing.
    ASSERT_EQ(EVP_MD_CTX_ctrl(ctx, EVP_MD_CTRL_XOF_LEN, 0, &size), 1);
    EXPECT_EQ(size, 16);
    ERR_clear_error();
    // Both refusals must leave the context usable, since the same one goes on to accept 8 and
    // produce a MAC.
    EXPECT_EQ(EVP_MD_CTX_ctrl(ctx, EVP_MD_CTRL_XOF_LEN, 17, nullptr), 0);
    EXPECT_EQ(EVP_MD_CTX_ctrl(ctx, EVP_MD_CTRL_XOF_LEN, -1, nullptr), 0);
    ERR_clear_error();
    ASSERT_EQ(EVP_MD_CTX_ctrl(ctx, EVP_MD_CTRL_XOF_LEN, 8, nullptr), 1);
    ASSERT_EQ(EVP_DigestUpdate(ctx, data.data(), data.size()), 1);
    Bytes out(8);
    ASSERT_EQ(EVP_DigestFinalXOF(ctx, out.data(), out.size()), 1);
    // A shortened output is the first 8 bytes of the full 16 byte MAC.
    EXPECT_EQ(out, gnutlsMac(GNUTLS_MAC_KUZNYECHIK_OMAC, key, data, 8));
    EVP_MD_CTX_free(ctx);

    // This MAC has a fixed size, so even the size query is refused.
    ctx = keyed(NID_id_Gost28147_89_MAC, key);
    ERR_clear_error();
    EXPECT_EQ(EVP_MD_CTX_ctrl(ctx, EVP_MD_CTRL_XOF_LEN, 0, &size), 0);
    EXPECT_EQ(takeReason(), "function_not_permitted");
    EVP_MD_CTX_free(ctx);
}

TEST_F(Macs, KeyControlsAreChecked)
{
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    ASSERT_EQ(EVP_DigestInit_ex(ctx, ENGINE_get_digest(engine, NID_id_Gost28147_89_MAC), nullptr), 1);
    ERR_clear_error();
    // Without a key the update itself fails, before any data is taken in.
    EXPECT_EQ(EVP_DigestUpdate(ctx, "12345678", 8), 0);
    EXPECT_EQ(takeReason(), "mac_key_not_set");
    unsigned char key[32] = {};
    EXPECT_EQ(EVP_MD_CTX_ctrl(ctx, kv_eng_md_ctrl_set_key, 16, key), 0);
    EXPECT_EQ(takeReason(), "invalid_mac_key_size");
    EXPECT_EQ(EVP_MD_CTX_ctrl(ctx, kv_eng_md_ctrl_set_key, 32, nullptr), 0);
    EXPECT_EQ(takeReason(), "passed a null parameter");
    // This MAC has no TLSTREE, and that is reported ahead of the null pointer. The Magma context
    // below supports it, so the same arguments there give the null parameter error.
    EXPECT_EQ(EVP_MD_CTX_ctrl(ctx, kv_eng_md_ctrl_tlstree, 0, nullptr), 0);
    EXPECT_EQ(takeReason(), "function_not_permitted");
    EVP_MD_CTX_free(ctx);

    ctx = EVP_MD_CTX_new();
    ASSERT_EQ(EVP_DigestInit_ex(ctx, ENGINE_get_digest(engine, NID_magma_mac), nullptr), 1);
    ASSERT_EQ(EVP_MD_CTX_ctrl(ctx, kv_eng_md_ctrl_set_key, 32, key), 1);
    EXPECT_EQ(EVP_MD_CTX_ctrl(ctx, kv_eng_md_ctrl_tlstree, 0, nullptr), 0);
    EXPECT_EQ(takeReason(), "passed a null parameter");
    EVP_MD_CTX_free(ctx);
}

TEST_F(Macs, CustomParameterRecordSwitchesTheSboxSet)
{
    std::mt19937 random(43);
    kv_eng_mac_custom_key record{NID_gost_mac_12, {}};
    Bytes key = randomBytes(random, 32), data = randomBytes(random, 77);
    std::copy(key.begin(), key.end(), record.key);
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    ASSERT_EQ(EVP_DigestInit_ex(ctx, ENGINE_get_digest(engine, NID_id_Gost28147_89_MAC), nullptr), 1);
    // The record's nid overrides the algorithm chosen at init: a CryptoPro context now yields the
    // TC26 Z result. Both MACs are 4 bytes, so the switch is allowed.
    ASSERT_EQ(EVP_MD_CTX_ctrl(ctx, kv_eng_md_ctrl_set_key, 0, &record), 1);
    Bytes out = feedAndFinish(ctx, data, random);
    EXPECT_EQ(out, gnutlsMac(GNUTLS_MAC_GOST28147_TC26Z_IMIT, key, data, 4));
    // This nid names a hash, not a MAC, so the record is refused. The context was finalised above
    // and needs a new init first.
    record.nid = NID_id_GostR3411_94;
    ASSERT_EQ(EVP_DigestInit_ex(ctx, ENGINE_get_digest(engine, NID_id_Gost28147_89_MAC), nullptr), 1);
    ERR_clear_error();
    EXPECT_EQ(EVP_MD_CTX_ctrl(ctx, kv_eng_md_ctrl_set_key, 0, &record), 0);
    EXPECT_EQ(takeReason(), "wrong_context");
    EVP_MD_CTX_free(ctx);
}

// The caller sizes its output by EVP_MD_CTX_size: a record naming a MAC of another size is
// refused, and the context keeps its key.
TEST_F(Macs, CustomParameterRecordOfAnotherMacSizeIsRefused)
{
    struct Case {
        int context, record;
    } cases[] = {
        {NID_id_Gost28147_89_MAC, NID_kuznyechik_mac},  // 4 bytes promised, 16 asked for
        {NID_gost_mac_12, NID_magma_mac},
        {NID_magma_mac, NID_kuznyechik_mac},
        {NID_kuznyechik_mac, NID_gost_mac_12},
    };
    std::mt19937 random(59);
    Bytes key = randomBytes(random, 32), data = randomBytes(random, 40);
    for (const auto &c : cases) {
        SCOPED_TRACE(OBJ_nid2sn(c.context));
        kv_eng_mac_custom_key record{c.record, {}};
        std::copy(key.begin(), key.end(), record.key);
        EVP_MD_CTX *ctx = keyed(c.context, key);
        ERR_clear_error();
        EXPECT_EQ(EVP_MD_CTX_ctrl(ctx, kv_eng_md_ctrl_set_key, 0, &record), 0);
        EXPECT_EQ(takeReason(), "wrong_context");
        // The record carries the same key, so a difference here would point to the algorithm or
        // size having changed despite the refusal.
        EXPECT_EQ(feedAndFinish(ctx, data, random), mac(c.context, key, data, random));
        EVP_MD_CTX_free(ctx);
    }
}

TEST_F(Macs, CopyHalfWayFinishesIndependently)
{
    std::mt19937 random(47);
    for (int nid : {NID_id_Gost28147_89_MAC, NID_kuznyechik_mac}) {
        // The 30 byte head ends inside a block for both sizes (3 x 8 + 6 and 16 + 14), so the copy
        // must carry the buffered bytes too.
        Bytes key = randomBytes(random, 32), head = randomBytes(random, 30), tail = randomBytes(random, 50);
        EVP_MD_CTX *a = keyed(nid, key), *b = EVP_MD_CTX_new();
        ASSERT_EQ(EVP_DigestUpdate(a, head.data(), head.size()), 1);
        ASSERT_EQ(EVP_MD_CTX_copy_ex(b, a), 1);
        Bytes first = feedAndFinish(a, tail, random);
        // The first context is freed before the copy is used, which would expose state shared
        // between them.
        EVP_MD_CTX_free(a);
        EXPECT_EQ(feedAndFinish(b, tail, random), first);
        EVP_MD_CTX_free(b);
    }
}

// The per-record key of RFC 9189 against the published TLSTREE keys.
TEST_F(Macs, TlstreeRekeysPerRecord)
{
    std::ifstream in(VECTORS_JSON);
    auto vectors = nlohmann::json::parse(in);
    struct Set {
        const char *key;
        int nid;
    } sets[] = {{"tlstree_magma_ctr_omac", NID_magma_mac}, {"tlstree_kuznyechik_ctr_omac", NID_kuznyechik_mac}};
    std::mt19937 random(53);
    Bytes data = randomBytes(random, 300);
    int checked = 0;
    for (const auto &set : sets)
        for (const auto &c : vectors[set.key]) {
            uint64_t seq = c["seqnum"];
            unsigned char record[8];
            // Writes the sequence number big-endian from the last byte back: 258 becomes six zero
            // bytes, then 01 02.
            for (int i = 7; i >= 0; --i, seq >>= 8)
                record[i] = static_cast<unsigned char>(seq);
            EVP_MD_CTX *ctx = keyed(set.nid, fromHex(c["root_key"]));
            ASSERT_EQ(EVP_MD_CTX_ctrl(ctx, kv_eng_md_ctrl_tlstree, 0, record), 1);
            Bytes first = feedAndFinish(ctx, data, random);
            EVP_MD_CTX_free(ctx);
            // Keying directly with the published derived key must equal the root key plus the
            // TLSTREE control.
            EXPECT_EQ(first, mac(set.nid, fromHex(c["tlstree_key"]), data, random)) << set.key << " " << c["seqnum"];
            ++checked;
        }
    // A missing or empty vector set would run no iterations and pass silently, so the count is
    // checked.
    EXPECT_EQ(checked, 14);
}

}  // namespace
