/*
 * Checks the engine's ciphers against results made elsewhere: the crypt library through
 * CryptReference, GnuTLS and vectors read from a JSON file. A typical test draws key, IV and data
 * from a generator with a fixed seed, gets the expected bytes from the other source and compares
 * them with evp(), which initialises a fresh context, switches padding off, feeds random pieces
 * through update() and ends with finish(). Other tests drive the OpenSSL context themselves to
 * reach copying, re-keying, controls, ASN.1 parameters and tags, where the order of calls matters.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include "CryptReference.h"
#include "EngineFixture.h"
#include "ErrorQueue.h"

using namespace EngineTest;

namespace {

// What each engine cipher must run in the crypt library (id, mode, key change).
struct CipherCase {
    int nid;
    unsigned id;
    unsigned mode;
    unsigned key_change;
};

// The two CTR-ACPKM-OMAC ciphers are absent because they also produce a tag and so have tests of
// their own; these 17 rows and those two make up the 19 that the selector test counts.
constexpr CipherCase kCiphers[] = {
    {NID_id_Gost28147_89, CRYPT_ALG_GOST89_Z, CRYPT_MODE_CFB, CRYPT_KEY_CHANGE_DEFAULT},
    {NID_gost89_cnt, CRYPT_ALG_GOST89_A, CRYPT_MODE_CNT, CRYPT_KEY_CHANGE_DEFAULT},
    {NID_gost89_cnt_12, CRYPT_ALG_GOST89_Z, CRYPT_MODE_CNT, CRYPT_KEY_CHANGE_DEFAULT},
    {NID_gost89_cbc, CRYPT_ALG_GOST89_Z, CRYPT_MODE_CBC, CRYPT_KEY_CHANGE_DEFAULT},
    {NID_gost89_ecb, CRYPT_ALG_GOST89_Z, CRYPT_MODE_ECB, CRYPT_KEY_CHANGE_DEFAULT},
    {NID_kuznyechik_ecb, CRYPT_ALG_KUZNYECHIK, CRYPT_MODE_ECB, CRYPT_KEY_CHANGE_DEFAULT},
    {NID_kuznyechik_cbc, CRYPT_ALG_KUZNYECHIK, CRYPT_MODE_CBC, CRYPT_KEY_CHANGE_DEFAULT},
    {NID_kuznyechik_ofb, CRYPT_ALG_KUZNYECHIK, CRYPT_MODE_OFB, CRYPT_KEY_CHANGE_DEFAULT},
    {NID_kuznyechik_cfb, CRYPT_ALG_KUZNYECHIK, CRYPT_MODE_CFB, CRYPT_KEY_CHANGE_DEFAULT},
    {NID_kuznyechik_ctr, CRYPT_ALG_KUZNYECHIK, CRYPT_MODE_CTR, CRYPT_KEY_CHANGE_DEFAULT},
    {NID_kuznyechik_ctr_acpkm, CRYPT_ALG_KUZNYECHIK, CRYPT_MODE_CTR, CRYPT_KEY_CHANGE_ACPKM},
    {NID_magma_ecb, CRYPT_ALG_MAGMA, CRYPT_MODE_ECB, CRYPT_KEY_CHANGE_DEFAULT},
    {NID_magma_cbc, CRYPT_ALG_MAGMA, CRYPT_MODE_CBC, CRYPT_KEY_CHANGE_DEFAULT},
    {NID_magma_ofb, CRYPT_ALG_MAGMA, CRYPT_MODE_OFB, CRYPT_KEY_CHANGE_DEFAULT},
    {NID_magma_cfb, CRYPT_ALG_MAGMA, CRYPT_MODE_CFB, CRYPT_KEY_CHANGE_DEFAULT},
    {NID_magma_ctr, CRYPT_ALG_MAGMA, CRYPT_MODE_CTR, CRYPT_KEY_CHANGE_DEFAULT},
    {NID_magma_ctr_acpkm, CRYPT_ALG_MAGMA, CRYPT_MODE_CTR, CRYPT_KEY_CHANGE_ACPKM},
};

class Ciphers : public EngineFixture {
protected:
    // Asks the engine directly, so the result does not depend on which implementation OpenSSL
    // would pick by default. It is null for a NID the engine does not offer.
    const EVP_CIPHER *cipher(int nid) { return ENGINE_get_cipher(engine, nid); }

    // Runs `data` through a fresh context in random pieces; padding off.
    Bytes evp(int nid, const Bytes &key, const Bytes &iv, const Bytes &data, bool encrypt, std::mt19937 &random)
    {
        EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
        // ECB has no IV, so its empty vector is passed as null.
        EXPECT_EQ(EVP_CipherInit_ex(ctx, cipher(nid), nullptr, key.data(), iv.empty() ? nullptr : iv.data(), encrypt),
                  1);
        // This must follow the initialisation, because choosing a cipher clears the context's
        // padding flag. Without padding a block cipher needs whole blocks, or the final call
        // fails.
        EVP_CIPHER_CTX_set_padding(ctx, 0);
        Bytes out = update(ctx, data, random);
        finish(ctx, out);
        EVP_CIPHER_CTX_free(ctx);
        return out;
    }

    // Each cut is the end offset of a piece: cuts 3 and 10 feed bytes 0 to 2 and then 3 to 9. The
    // result is shrunk to what was really written, which for a block cipher can lag behind the
    // input until a block is full.
    Bytes update(EVP_CIPHER_CTX *ctx, const Bytes &data, std::mt19937 &random)
    {
        // The spare 64 bytes leave room for a block held over from an earlier piece.
        Bytes out(data.size() + 64);
        int total = 0;
        size_t at = 0;
        for (size_t cut : randomSplits(random, data.size())) {
            int written = 0;
            EXPECT_EQ(EVP_CipherUpdate(ctx, out.data() + total, &written, data.data() + at, int(cut - at)), 1);
            total += written;
            at = cut;
        }
        out.resize(total);
        return out;
    }

    // Appends what the final call releases. Stream ciphers and unpadded block ciphers normally add
    // nothing here, but the call must still succeed.
    void finish(EVP_CIPHER_CTX *ctx, Bytes &out)
    {
        unsigned char tail[64];
        int written = 0;
        EXPECT_EQ(EVP_CipherFinal_ex(ctx, tail, &written), 1);
        out.insert(out.end(), tail, tail + written);
    }

    CryptReference reference;
};

TEST_F(Ciphers, EveryCipherEqualsTheCryptLibraryInRandomPieces)
{
    std::mt19937 random(7);
    for (const auto &c : kCiphers) {
        const EVP_CIPHER *evp_cipher = cipher(c.nid);
        ASSERT_NE(evp_cipher, nullptr) << c.nid;
        // Stream ciphers report a block size of 1, so 16 serves as their unit of length.
        int block = EVP_CIPHER_get_block_size(evp_cipher) == 1 ? 16 : EVP_CIPHER_get_block_size(evp_cipher);
        for (size_t blocks : {1, 3, 70, 300}) {  // 300 blocks cross the key-change sections
            Bytes key = randomBytes(random, 32), iv = randomBytes(random, EVP_CIPHER_get_iv_length(evp_cipher));
            // The 5 extra bytes leave a stream cipher with an unfinished last block: 3 blocks give
            // 53 bytes and 300 give 4805. Block ciphers get none, since they run unpadded.
            Bytes data = randomBytes(random, blocks * block + (EVP_CIPHER_get_block_size(evp_cipher) == 1 ? 5 : 0));
            // Value-initialised, so the fields not set below are zero.
            crypt_cipher_params params{};
            params.mode = c.mode;
            params.key_change = c.key_change;
            params.iv = iv.empty() ? nullptr : iv.data();
            params.iv_len = iv.size();
            Bytes expected = reference.crypt(c.id, key, params, data);
            Bytes encrypted = evp(c.nid, key, iv, data, true, random);
            EXPECT_EQ(toHex(encrypted), toHex(expected)) << OBJ_nid2sn(c.nid) << " " << data.size();
            // The generator has moved on, so decryption normally cuts the data at other places
            // than encryption did; the result must not depend on the cuts in either direction.
            EXPECT_EQ(evp(c.nid, key, iv, encrypted, false, random), data) << OBJ_nid2sn(c.nid);
        }
    }
}

TEST_F(Ciphers, PublishedVectorsOfGost3413)
{
    std::ifstream in(VECTORS_JSON);
    auto vectors = nlohmann::json::parse(in);
    struct Set {
        const char *key;
        int ecb, ctr;
    } sets[] = {{"kuznyechik_gost3413_modes", NID_kuznyechik_ecb, NID_kuznyechik_ctr},
                {"magma_gost3413_modes", NID_magma_ecb, NID_magma_ctr}};
    std::mt19937 random(3);
    int checked = 0;
    for (const auto &set : sets)
        for (const auto &c : vectors[set.key]) {
            std::string mode = c["mode"];
            if (mode != "ECB" && mode != "CTR")
                continue;  // the other examples use a register of two blocks
            // A vector without an IV leaves this empty, which evp() turns into a null pointer.
            Bytes iv = c.contains("iv") ? fromHex(c["iv"]) : Bytes{};
            Bytes out = evp(mode == "ECB" ? set.ecb : set.ctr, fromHex(c["key"]), iv, fromHex(c["plaintext"]), true,
                            random);
            // Compared as text, so the hex in the vector file must use the same letter case as
            // toHex.
            EXPECT_EQ(toHex(out), std::string(c["ciphertext"])) << set.key << " " << mode;
            ++checked;
        }
    // Without this count, a vector file whose modes were all skipped would pass with nothing
    // compared.
    EXPECT_EQ(checked, 4);
}

// GnuTLS implements CFB and CNT with CryptoPro key meshing and CTR-ACPKM on its own.
TEST_F(Ciphers, MeshingAndAcpkmCiphersEqualGnutls)
{
    struct Case {
        int nid;
        gnutls_cipher_algorithm_t gnutls;
    } cases[] = {
        {NID_id_Gost28147_89, GNUTLS_CIPHER_GOST28147_TC26Z_CFB},
        {NID_gost89_cnt_12, GNUTLS_CIPHER_GOST28147_TC26Z_CNT},
        {NID_magma_ctr_acpkm, GNUTLS_CIPHER_MAGMA_CTR_ACPKM},
        {NID_kuznyechik_ctr_acpkm, GNUTLS_CIPHER_KUZNYECHIK_CTR_ACPKM},
    };
    std::mt19937 random(11);
    for (const auto &c : cases) {
        Bytes key = randomBytes(random, 32), iv = randomBytes(random, EVP_CIPHER_get_iv_length(cipher(c.nid)));
        // Long enough for several key changes: with the default sections of 1024 and 4096 bytes,
        // which ParameterSetControls reads back, 10000 bytes cross 9 and 2 borders.
        Bytes data = randomBytes(random, 10000);
        // These are stream modes, so the output is as long as the input.
        Bytes expected(data.size());
        gnutls_cipher_hd_t handle;
        gnutls_datum_t k = {key.data(), static_cast<unsigned>(key.size())};
        gnutls_datum_t v = {iv.data(), static_cast<unsigned>(iv.size())};
        ASSERT_EQ(gnutls_cipher_init(&handle, c.gnutls, &k, &v), 0) << c.nid;
        ASSERT_EQ(gnutls_cipher_encrypt2(handle, data.data(), data.size(), expected.data(), expected.size()), 0);
        gnutls_cipher_deinit(handle);
        EXPECT_EQ(toHex(evp(c.nid, key, iv, data, true, random)), toHex(expected)) << OBJ_nid2sn(c.nid);
    }
}

TEST_F(Ciphers, CopyMidStreamContinuesBothCopies)
{
    std::mt19937 random(5);
    for (int nid : {NID_id_Gost28147_89, NID_kuznyechik_ctr_acpkm, NID_magma_cbc}) {
        Bytes key = randomBytes(random, 32), iv = randomBytes(random, EVP_CIPHER_get_iv_length(cipher(nid)));
        // Both lengths are multiples of the block size. No final call is made below, so with CBC
        // an unfinished block would stay in the context and be missing from the result.
        Bytes head = randomBytes(random, 64), tail = randomBytes(random, 128);
        EVP_CIPHER_CTX *a = EVP_CIPHER_CTX_new(), *b = EVP_CIPHER_CTX_new();
        ASSERT_EQ(EVP_EncryptInit_ex(a, cipher(nid), nullptr, key.data(), iv.data()), 1);
        EVP_CIPHER_CTX_set_padding(a, 0);
        Bytes first = update(a, head, random);
        ASSERT_EQ(EVP_CIPHER_CTX_copy(b, a), 1);
        Bytes rest_a = update(a, tail, random);
        EVP_CIPHER_CTX_free(a);  // the copy owns its own state
        Bytes rest_b = update(b, tail, random);
        EXPECT_EQ(rest_a, rest_b) << OBJ_nid2sn(nid);
        // Comparing the copies with each other would not notice if both went wrong in the same
        // way, so the head and the copy's tail are also compared with one uninterrupted run in a
        // new context.
        Bytes whole = head;
        whole.insert(whole.end(), tail.begin(), tail.end());
        first.insert(first.end(), rest_b.begin(), rest_b.end());
        EXPECT_EQ(first, evp(nid, key, iv, whole, true, random));
        EVP_CIPHER_CTX_free(b);
    }
}

TEST_F(Ciphers, PaddedCiphersRoundTrip)
{
    std::mt19937 random(8);
    for (int nid : {NID_gost89_ecb, NID_gost89_cbc, NID_kuznyechik_cbc, NID_magma_ecb}) {
        Bytes key = randomBytes(random, 32), iv = randomBytes(random, EVP_CIPHER_get_iv_length(cipher(nid)));
        // 45 bytes are padded to 48 with either block size. With 16-byte blocks the update writes
        // 32 bytes and the final call 16; with 8-byte blocks they write 40 and 8.
        Bytes data = randomBytes(random, 45), sealed(64), opened(64);
        int n = 0, m = 0;
        EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
        ASSERT_EQ(EVP_EncryptInit_ex(ctx, cipher(nid), nullptr, key.data(), iv.data()), 1);
        ASSERT_EQ(EVP_EncryptUpdate(ctx, sealed.data(), &n, data.data(), int(data.size())), 1);
        ASSERT_EQ(EVP_EncryptFinal_ex(ctx, sealed.data() + n, &m), 1);
        sealed.resize(n + m);
        EXPECT_EQ(sealed.size() % EVP_CIPHER_get_block_size(cipher(nid)), 0u);
        // Naming the cipher again restarts the same context for decryption, with padding on as by
        // default.
        ASSERT_EQ(EVP_DecryptInit_ex(ctx, cipher(nid), nullptr, key.data(), iv.data()), 1);
        ASSERT_EQ(EVP_DecryptUpdate(ctx, opened.data(), &n, sealed.data(), int(sealed.size())), 1);
        // Decryption holds the last block back until here, where the padding is checked and
        // removed: 48 sealed bytes give 45 again.
        ASSERT_EQ(EVP_DecryptFinal_ex(ctx, opened.data() + n, &m), 1);
        opened.resize(n + m);
        EXPECT_EQ(opened, data) << OBJ_nid2sn(nid);
        EVP_CIPHER_CTX_free(ctx);
    }
}

TEST_F(Ciphers, NewKeyRestartsAndCleanupTwiceIsHarmless)
{
    std::mt19937 random(13);
    int nid = NID_kuznyechik_ctr;
    Bytes key1 = randomBytes(random, 32), key2 = randomBytes(random, 32), iv = randomBytes(random, 8);
    Bytes data = randomBytes(random, 100), out(100);
    int n = 0;
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    ASSERT_EQ(EVP_EncryptInit_ex(ctx, cipher(nid), nullptr, key1.data(), iv.data()), 1);
    // 50 bytes are three blocks and 2 bytes, so a partly used key stream block is pending. The new
    // key below must discard it together with the counter.
    ASSERT_EQ(EVP_EncryptUpdate(ctx, out.data(), &n, data.data(), 50), 1);  // the crypter is running
    // A null cipher keeps the chosen one and changes only key and IV, which is the path under
    // test.
    ASSERT_EQ(EVP_EncryptInit_ex(ctx, nullptr, nullptr, key2.data(), iv.data()), 1);
    // Writes all 100 bytes of out, so nothing of the first key's output remains for the
    // comparison.
    ASSERT_EQ(EVP_EncryptUpdate(ctx, out.data(), &n, data.data(), 100), 1);
    EXPECT_EQ(out, evp(nid, key2, iv, data, true, random));
    EXPECT_EQ(EVP_CIPHER_CTX_reset(ctx), 1);
    // The second reset finds a context that the first has already emptied.
    EXPECT_EQ(EVP_CIPHER_CTX_reset(ctx), 1);
    // A context keyed but never fed releases its key copy.
    ASSERT_EQ(EVP_EncryptInit_ex(ctx, cipher(nid), nullptr, key1.data(), iv.data()), 1);
    EVP_CIPHER_CTX_free(ctx);
}

// A plain cipher reports failure as 0 and a custom cipher as -1 (0 is a byte count to OpenSSL):
// each answer taken for the other would let EVP_CipherUpdate succeed on a context that cannot
// encrypt. Two ways to such a context: keyed without a key, and a new key given to a context
// whose crypter is gone (OpenSSL's cleanup callback released it), which fails.
TEST_F(Ciphers, UpdateFailsAfterAFailedInitialisation)
{
    std::mt19937 random(29);
    // 16 bytes are the full IV of the OMAC cipher, 8 of counter and 8 of seed.
    const Bytes key = randomBytes(random, 32), iv = randomBytes(random, 16), data = randomBytes(random, 64);
    for (const int nid : {NID_kuznyechik_ctr, NID_kuznyechik_ctr_acpkm_omac}) {
        SCOPED_TRACE(OBJ_nid2sn(nid));
        Bytes out(data.size() + 64);
        int n = 0;

        EVP_CIPHER_CTX *keyless = EVP_CIPHER_CTX_new();
        // OpenSSL lets a caller set the cipher and IV first and the key later, so a missing key is
        // no error yet; it must show at the first update.
        ASSERT_EQ(EVP_EncryptInit_ex(keyless, cipher(nid), nullptr, nullptr, iv.data()), 1);
        EXPECT_NE(EVP_EncryptUpdate(keyless, out.data(), &n, data.data(), int(data.size())), 1);
        EXPECT_EQ(takeReason(), "wrong_key");
        EVP_CIPHER_CTX_free(keyless);

        EVP_CIPHER_CTX *released = EVP_CIPHER_CTX_new();
        ASSERT_EQ(EVP_EncryptInit_ex(released, cipher(nid), nullptr, key.data(), iv.data()), 1);
        // Called directly because EVP_CIPHER_CTX_reset would also take the cipher out of the
        // context. The following calls would then be refused by OpenSSL itself and never reach the
        // engine.
        ASSERT_EQ(EVP_CIPHER_meth_get_cleanup(cipher(nid))(released), 1);
        EXPECT_EQ(EVP_EncryptInit_ex(released, nullptr, nullptr, key.data(), iv.data()), 0);
        EXPECT_EQ(takeReason(), "wrong_context");
        EXPECT_NE(EVP_EncryptUpdate(released, out.data(), &n, data.data(), int(data.size())), 1);
        EXPECT_EQ(takeReason(), "wrong_context");
        // Freeing runs the cleanup callback once more on the state it has already released, so
        // that callback must accept a second call.
        EVP_CIPHER_CTX_free(released);
    }
}

TEST_F(Ciphers, ParameterSetControls)
{
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    struct Case {
        int nid;
        uint64_t section;
    } cases[] = {{NID_kuznyechik_ctr_acpkm, 4096}, {NID_magma_ctr_acpkm, 1024}};
    for (const auto &c : cases) {
        // No key is given: the section size can be read and set as soon as the cipher is chosen.
        ASSERT_EQ(EVP_EncryptInit_ex(ctx, cipher(c.nid), nullptr, nullptr, nullptr), 1);
        uint64_t section = 0;
        // The control has three forms in these tests: 0 with a pointer reads the section size, a
        // positive number with null sets it, and 0 with null, used in
        // KeyMeshingOffChangesTheGost89Stream, switches meshing off.
        ASSERT_EQ(EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_KEY_MESH, 0, &section), 1);
        EXPECT_EQ(section, c.section);
        ASSERT_EQ(EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_KEY_MESH, 256, nullptr), 1);
        ASSERT_EQ(EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_KEY_MESH, 0, &section), 1);
        EXPECT_EQ(section, 256u);
    }
    // Plain CTR does not change its key, so it has no section to report and the control is
    // refused.
    ASSERT_EQ(EVP_EncryptInit_ex(ctx, cipher(NID_kuznyechik_ctr), nullptr, nullptr, nullptr), 1);
    uint64_t section = 0;
    // Empties the queue first, so that the reason read below belongs to this control call.
    ERR_clear_error();
    EXPECT_EQ(EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_KEY_MESH, 0, &section), 0);
    EXPECT_EQ(takeReason(), "function_not_permitted");
    for (const auto &c : kCiphers) {
        ASSERT_EQ(EVP_EncryptInit_ex(ctx, cipher(c.nid), nullptr, nullptr, nullptr), 1);
        // Starts at 0, so a control that reports success without writing a value is noticed.
        int prf = 0;
        // OpenSSL's password-based encryption asks a cipher this way which PRF it prefers. Every
        // cipher in the table must name the same one.
        ASSERT_EQ(EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_PBE_PRF_NID, 0, &prf), 1);
        EXPECT_EQ(prf, NID_id_tc26_hmac_gost_3411_2012_512);
    }
    EVP_CIPHER_CTX_free(ctx);
}

TEST_F(Ciphers, KeyMeshingOffChangesTheGost89Stream)
{
    std::mt19937 random(17);
    // GOST 28147-89 meshing changes the key after 1024 bytes, so with 2048 bytes the second half
    // would differ from the unmeshed reference if meshing were still on.
    Bytes key = randomBytes(random, 32), iv = randomBytes(random, 8), data = randomBytes(random, 2048);
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    ASSERT_EQ(EVP_EncryptInit_ex(ctx, cipher(NID_id_Gost28147_89), nullptr, nullptr, nullptr), 1);
    // Sent after the cipher is chosen, because the setting lives in that cipher's state, and
    // before the key, so that it holds from the first byte.
    ASSERT_EQ(EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_KEY_MESH, 0, nullptr), 1);
    // The cipher stays null here, since naming it again would set up its state anew and lose the
    // setting.
    ASSERT_EQ(EVP_EncryptInit_ex(ctx, nullptr, nullptr, key.data(), iv.data()), 1);
    // CFB without padding writes every byte at once, so no final call is needed.
    Bytes out = update(ctx, data, random);
    crypt_cipher_params params{};
    params.mode = CRYPT_MODE_CFB;
    params.key_change = CRYPT_KEY_CHANGE_NONE;
    params.iv = iv.data();
    params.iv_len = 8;
    EXPECT_EQ(out, reference.crypt(CRYPT_ALG_GOST89_Z, key, params, data));
    EVP_CIPHER_CTX_free(ctx);
}

// Gives the DER form of the parameters a context would store beside its ciphertext, or an empty
// vector if encoding fails.
Bytes writeParams(EVP_CIPHER_CTX *ctx)
{
    ASN1_TYPE *type = ASN1_TYPE_new();
    EXPECT_EQ(EVP_CIPHER_param_to_asn1(ctx, type), 1);
    // A null pointer makes i2d allocate the buffer, which then has to be released with
    // OPENSSL_free after the bytes are copied.
    unsigned char *der = nullptr;
    int length = i2d_ASN1_TYPE(type, &der);
    Bytes bytes(der, der + (length > 0 ? length : 0));
    OPENSSL_free(der);
    ASN1_TYPE_free(type);
    return bytes;
}

// Hands back the raw result, because callers tell 1 for accepted from -1 for refused.
int readParams(EVP_CIPHER_CTX *ctx, const Bytes &der)
{
    // d2i moves the pointer it is given past the parsed bytes, hence a separate variable.
    const unsigned char *p = der.data();
    ASN1_TYPE *type = d2i_ASN1_TYPE(nullptr, &p, long(der.size()));
    int result = EVP_CIPHER_asn1_to_param(ctx, type);
    ASN1_TYPE_free(type);
    return result;
}

TEST_F(Ciphers, Asn1ParametersAreWrittenAndReadBack)
{
    std::mt19937 random(19);
    for (const auto &c : kCiphers) {
        int iv_length = EVP_CIPHER_get_iv_length(cipher(c.nid));
        // ECB has no IV, so there is nothing to carry over.
        if (iv_length == 0)
            continue;
        Bytes key = randomBytes(random, 32), iv = randomBytes(random, iv_length);
        EVP_CIPHER_CTX *a = EVP_CIPHER_CTX_new(), *b = EVP_CIPHER_CTX_new();
        ASSERT_EQ(EVP_EncryptInit_ex(a, cipher(c.nid), nullptr, key.data(), iv.data()), 1);
        Bytes der = writeParams(a);
        // The second context gets the key but no IV, so the IV compared below can only have come
        // from the parameters.
        ASSERT_EQ(EVP_DecryptInit_ex(b, cipher(c.nid), nullptr, key.data(), nullptr), 1);
        EXPECT_EQ(readParams(b, der), 1) << OBJ_nid2sn(c.nid);
        EXPECT_EQ(Bytes(EVP_CIPHER_CTX_iv(b), EVP_CIPHER_CTX_iv(b) + iv_length), iv) << OBJ_nid2sn(c.nid);
        EVP_CIPHER_CTX_free(a);
        EVP_CIPHER_CTX_free(b);
    }
}

TEST_F(Ciphers, Gost2015ParametersCarryTheIvAndEightZeroBytes)
{
    // The expected text reads as 30 12, a sequence of 18 bytes, then 04 10, an octet string of 16:
    // this 8-byte IV followed by eight zeros. The key has no part in it, so a fixed one will do.
    Bytes iv = {1, 2, 3, 4, 5, 6, 7, 8}, key(32, 7);
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    ASSERT_EQ(EVP_EncryptInit_ex(ctx, cipher(NID_kuznyechik_ctr_acpkm), nullptr, key.data(), iv.data()), 1);
    // SEQUENCE { SEQUENCE { OCTET STRING (16) } }
    EXPECT_EQ(toHex(writeParams(ctx)), "3012041001020304050607080000000000000000");
    EVP_CIPHER_CTX_free(ctx);
}

TEST_F(Ciphers, Gost89ParametersSwitchTheSboxSet)
{
    std::mt19937 random(23);
    // 3000 bytes pass the meshing borders at 1024 and 2048, so the new S-boxes must also hold
    // after a key change.
    Bytes key = randomBytes(random, 32), iv = randomBytes(random, 8), data = randomBytes(random, 3000);
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    ASSERT_EQ(EVP_EncryptInit_ex(ctx, cipher(NID_id_Gost28147_89), nullptr, key.data(), iv.data()), 1);
    Bytes der = writeParams(ctx);
    // Re-point the OID of the written parameters at CryptoPro-B (1.2.643.2.2.31.2).
    ASSERT_EQ(der[der.size() - 1], 0x01);  // param-Z is 1.2.643.7.1.2.5.1.1
    // Built by hand. The length 0x13 is 19: 10 bytes for the octet string (04 08 and the IV) and 9
    // for the identifier (06 07 and seven bytes). In those, 2a stands for 1.2, 85 03 for 5 * 128 +
    // 3 = 643 and 1f for 31.
    Bytes cpb = {0x30, 0x13, 0x04, 0x08};
    cpb.insert(cpb.end(), iv.begin(), iv.end());
    for (unsigned char b : {0x06, 0x07, 0x2a, 0x85, 0x03, 0x02, 0x02, 0x1f, 0x02})
        cpb.push_back(b);
    // The IV is left out so that it has to come from the parameters. The key is already set when
    // they are read, so the change of S-boxes must also reach a context that has its key.
    ASSERT_EQ(EVP_EncryptInit_ex(ctx, cipher(NID_id_Gost28147_89), nullptr, key.data(), nullptr), 1);
    ASSERT_EQ(readParams(ctx, cpb), 1);
    Bytes out = update(ctx, data, random);
    Bytes expected(data.size());
    gnutls_cipher_hd_t handle;
    gnutls_datum_t k = {key.data(), 32}, v = {iv.data(), 8};
    ASSERT_EQ(gnutls_cipher_init(&handle, GNUTLS_CIPHER_GOST28147_CPB_CFB, &k, &v), 0);
    ASSERT_EQ(gnutls_cipher_encrypt2(handle, data.data(), data.size(), expected.data(), expected.size()), 0);
    gnutls_cipher_deinit(handle);
    EXPECT_EQ(toHex(out), toHex(expected));
    // Once running, parameters are refused.
    ERR_clear_error();
    // The update above has started the stream, and a new IV or S-box set would no longer fit the
    // bytes already written.
    EXPECT_EQ(readParams(ctx, cpb), -1);
    EXPECT_EQ(takeReason(), "wrong_context");
    EVP_CIPHER_CTX_free(ctx);
}

TEST_F(Ciphers, OmacCiphersRoundTripAndCheckTheTag)
{
    std::mt19937 random(29);
    for (int nid : {NID_kuznyechik_ctr_acpkm_omac, NID_magma_ctr_acpkm_omac}) {
        const EVP_CIPHER *c = cipher(nid);
        ASSERT_NE(c, nullptr);
        unsigned long flags = EVP_CIPHER_get_flags(c);
        EXPECT_TRUE(flags & EVP_CIPH_FLAG_CUSTOM_CIPHER);
        EXPECT_TRUE(flags & EVP_CIPH_FLAG_CIPHER_WITH_MAC);
        EXPECT_TRUE(flags & EVP_CIPH_NO_PADDING);
        // The tag is one cipher block long: 8 bytes for Magma, 16 for Kuznyechik.
        int tag_length = nid == NID_magma_ctr_acpkm_omac ? 8 : 16;
        Bytes key = randomBytes(random, 32), iv = randomBytes(random, EVP_CIPHER_get_iv_length(c));
        Bytes data = randomBytes(random, 5000);
        EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
        ASSERT_EQ(EVP_EncryptInit_ex(ctx, c, nullptr, key.data(), iv.data()), 1);
        Bytes sealed = update(ctx, data, random);
        finish(ctx, sealed);
        Bytes tag(tag_length);
        ASSERT_EQ(EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, tag_length, tag.data()), 1);
        // A length other than the full tag is refused. The buffer must stay as it was, since the
        // loop below uses it as the correct tag.
        EXPECT_EQ(EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, 4, tag.data()), 0);
        // The first pass presents the true tag, the second one with a single bit flipped.
        for (bool tamper : {false, true}) {
            Bytes wrong = tag;
            wrong[0] ^= tamper ? 1 : 0;
            ASSERT_EQ(EVP_DecryptInit_ex(ctx, c, nullptr, key.data(), iv.data()), 1);
            Bytes opened = update(ctx, sealed, random);
            // Holds in both passes: the plaintext is handed out before the tag is checked, so a
            // caller must not rely on it until the final call has succeeded.
            EXPECT_EQ(opened, data);
            // The expected tag may arrive after the data, but it has to be there before the final
            // call, which compares it.
            ASSERT_EQ(EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, tag_length, wrong.data()), 1);
            unsigned char tail[16];
            int n = 0;
            EXPECT_EQ(EVP_DecryptFinal_ex(ctx, tail, &n), tamper ? 0 : 1) << OBJ_nid2sn(nid);
        }
        EVP_CIPHER_CTX_free(ctx);
    }
}

Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes &part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

Bytes gnutlsHmacStreebog256(const Bytes &key, const Bytes &data)
{
    // The length of a Streebog-256 MAC; the GnuTLS call writes that many bytes without being told
    // the buffer's size.
    Bytes out(32);
    EXPECT_EQ(gnutls_hmac_fast(GNUTLS_MAC_STREEBOG_256, key.data(), key.size(), data.data(), data.size(), out.data()), 0);
    return out;
}

// KDF_TREE_GOSTR3411_2012_256 of RFC 7836 for L = 512 bits: K(i) = HMAC(K, [i]_1 | label | 00 | seed | 02 00).
Bytes kdfTree512(const Bytes &key, const Bytes &label, const Bytes &seed)
{
    Bytes out;
    // Each HMAC yields 32 bytes, so two rounds give the 64 bytes of L = 512 bits. The closing
    // bytes 02 00 are that 512 in big-endian order.
    for (unsigned char i : {1, 2}) {
        Bytes part = gnutlsHmacStreebog256(key, concat({{i}, label, {0}, seed, {0x02, 0x00}}));
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

// For stream modes, where the output is as long as the input. The casts are needed because
// gnutls_datum_t holds a non-const pointer, though GnuTLS only reads key and IV.
Bytes gnutlsEncrypt(gnutls_cipher_algorithm_t algorithm, const Bytes &key, const Bytes &iv, const Bytes &data)
{
    Bytes out(data.size());
    gnutls_cipher_hd_t handle;
    gnutls_datum_t k = {const_cast<unsigned char *>(key.data()), static_cast<unsigned>(key.size())};
    gnutls_datum_t v = {const_cast<unsigned char *>(iv.data()), static_cast<unsigned>(iv.size())};
    EXPECT_EQ(gnutls_cipher_init(&handle, algorithm, &k, &v), 0);
    EXPECT_EQ(gnutls_cipher_encrypt2(handle, data.data(), data.size(), out.data(), out.size()), 0);
    gnutls_cipher_deinit(handle);
    return out;
}

// CTR-ACPKM-OMAC from independent parts: KDF_TREE (over GnuTLS's HMAC, checked against RFC 7836)
// splits the key into a cipher key and a MAC key; GnuTLS's OMAC tags the plaintext, and GnuTLS's
// CTR-ACPKM encrypts the plaintext and then the tag in one key stream. The engine's section is
// set to GnuTLS's, so that the key changes within the data.
TEST_F(Ciphers, OmacCiphersEqualKdfTreeWithGnutlsCtrAcpkmAndOmac)
{
    std::ifstream in(VECTORS_JSON);
    // A plain auto copies the entry; a reference would dangle once the temporary parsed document
    // is gone.
    const auto published = nlohmann::json::parse(in)["kdf_tree_gostr3411_2012_256"][0];
    // Checked first, so that a mistake in the helper is not taken for one in the engine.
    EXPECT_EQ(toHex(kdfTree512(fromHex(published["key"]), fromHex(published["label"]), fromHex(published["seed"]))),
              std::string(published["k1"]) + std::string(published["k2"]));

    struct Case {
        int nid;
        gnutls_cipher_algorithm_t cipher;
        gnutls_mac_algorithm_t mac;
        size_t counter_length, tag_length, section;
    } cases[] = {
        {NID_magma_ctr_acpkm_omac, GNUTLS_CIPHER_MAGMA_CTR_ACPKM, GNUTLS_MAC_MAGMA_OMAC, 4, 8, 1024},
        {NID_kuznyechik_ctr_acpkm_omac, GNUTLS_CIPHER_KUZNYECHIK_CTR_ACPKM, GNUTLS_MAC_KUZNYECHIK_OMAC, 8, 16, 4096},
    };
    const Bytes label = {'k', 'd', 'f', ' ', 't', 'r', 'e', 'e'};
    std::mt19937 random(61);
    for (const auto &c : cases) {
        SCOPED_TRACE(OBJ_nid2sn(c.nid));
        // One byte, a length that ends inside a block, and one that crosses sections: 10003 bytes
        // pass 9 borders of 1024 or 2 of 4096.
        for (size_t length : {1, 100, 10003}) {
            Bytes key = randomBytes(random, 32), iv = randomBytes(random, EVP_CIPHER_get_iv_length(cipher(c.nid)));
            ASSERT_EQ(iv.size(), c.counter_length + 8);
            Bytes data = randomBytes(random, length);
            // The IV carries two things: its front part starts the counter and its last 8 bytes
            // seed the key derivation. For Magma that is 4 + 8 = 12 bytes, for Kuznyechik 8 + 8 =
            // 16.
            const Bytes counter(iv.begin(), iv.begin() + c.counter_length), seed(iv.begin() + c.counter_length, iv.end());
            const Bytes keys = kdfTree512(key, label, seed);
            const Bytes cipherKey(keys.begin(), keys.begin() + 32), macKey(keys.begin() + 32, keys.end());
            Bytes tag(c.tag_length);
            ASSERT_EQ(gnutls_hmac_fast(c.mac, macKey.data(), macKey.size(), data.data(), data.size(), tag.data()), 0);
            // Data and tag go through one call, so the tag is encrypted with the key stream that
            // follows the data's last byte.
            const Bytes expected = gnutlsEncrypt(c.cipher, cipherKey, counter, concat({data, tag}));

            EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
            ASSERT_EQ(EVP_EncryptInit_ex(ctx, cipher(c.nid), nullptr, key.data(), iv.data()), 1);
            // Set after the key and before the first data, so that the whole message uses this
            // section size.
            ASSERT_EQ(EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_KEY_MESH, int(c.section), nullptr), 1);
            Bytes sealed = update(ctx, data, random);
            finish(ctx, sealed);
            Bytes engineTag(c.tag_length);
            ASSERT_EQ(EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, int(c.tag_length), engineTag.data()), 1);
            EVP_CIPHER_CTX_free(ctx);
            // The engine keeps the encrypted tag apart from the ciphertext, so the two are joined
            // to match the single GnuTLS output.
            EXPECT_EQ(toHex(concat({sealed, engineTag})), toHex(expected)) << length;
        }
    }
}

// RFC 9189 TLSTREE control: with argument 1 the pointed-to sequence number is the next record's,
// so 5 keys record 4: the published TLSTREE key of its range, and the IV original + 4, added with
// carry over the whole IV (the chosen IV carries out of its lower eight bytes).
TEST_F(Ciphers, TlstreeControlKeysTheRecordAndAddsItsNumberToTheWholeIv)
{
    std::ifstream in(VECTORS_JSON);
    const auto vectors = nlohmann::json::parse(in);
    struct Family {
        const char *vectors;
        std::vector<int> nids;
    } families[] = {
        {"tlstree_magma_ctr_omac",
         {NID_magma_ecb, NID_magma_cbc, NID_magma_ofb, NID_magma_cfb, NID_magma_ctr, NID_magma_ctr_acpkm}},
        {"tlstree_kuznyechik_ctr_omac",
         {NID_kuznyechik_ecb, NID_kuznyechik_cbc, NID_kuznyechik_ofb, NID_kuznyechik_cfb, NID_kuznyechik_ctr,
          NID_kuznyechik_ctr_acpkm}},
    };
    const unsigned char nextRecord[8] = {0, 0, 0, 0, 0, 0, 0, 5};
    std::mt19937 random(67);
    int checked = 0;
    for (const auto &family : families) {
        const auto &range = vectors[family.vectors][0];  // records 0 up to 63 share this key
        // Makes sure the first entry is the range starting at record 0, the one that contains
        // record 4.
        ASSERT_EQ(range["seqnum"], 0);
        const Bytes root = fromHex(range["root_key"]), recordKey = fromHex(range["tlstree_key"]);
        for (int nid : family.nids) {
            SCOPED_TRACE(OBJ_nid2sn(nid));
            const EVP_CIPHER *c = cipher(nid);
            const size_t ivLength = EVP_CIPHER_get_iv_length(c);
            Bytes iv(ivLength), advanced(ivLength);
            // For a 16-byte IV this builds A0 to A7 and then seven FF and FE. Adding 4 turns FE
            // into 02 and carries through the FF bytes, which become 00, into A7, which becomes
            // A8. An 8-byte IV drops the carry, and an empty one skips all these steps.
            for (size_t i = 0; i < ivLength; ++i) {
                const bool upper = i + 8 < ivLength;
                iv[i] = upper ? 0xA0 + i : 0xFF;
                advanced[i] = upper ? 0xA0 + i : 0x00;
            }
            if (ivLength > 0) {
                iv[ivLength - 1] = 0xFE;
                advanced[ivLength - 1] = 0x02;
            }
            if (ivLength > 8)
                ++advanced[ivLength - 9];
            // 48 bytes are whole blocks for both ciphers and too few for a CTR-ACPKM key change.
            const Bytes data = randomBytes(random, 3 * 16);

            EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
            ASSERT_EQ(EVP_EncryptInit_ex(ctx, c, nullptr, root.data(), iv.empty() ? nullptr : iv.data()), 1);
            EVP_CIPHER_CTX_set_padding(ctx, 0);
            // Comes after the root key and original IV are set, since the control derives the
            // record's key and IV from them.
            ASSERT_EQ(EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_TLSTREE, 1, const_cast<unsigned char *>(nextRecord)), 1);
            Bytes out = update(ctx, data, random);
            finish(ctx, out);
            EVP_CIPHER_CTX_free(ctx);
            EXPECT_EQ(toHex(out), toHex(evp(nid, recordKey, advanced, data, true, random)));
            ++checked;
        }
    }
    // Six ciphers in each of the two families, so none was passed over.
    EXPECT_EQ(checked, 12);
}

TEST_F(Ciphers, NamesAliasesAndSelector)
{
    // Pointers are compared, so each name must lead to the engine's own cipher object and not
    // merely to an equivalent one.
    EXPECT_EQ(EVP_get_cipherbyname("gost28147-paramset_z-ecb"), cipher(NID_gost89_ecb));
    EXPECT_EQ(EVP_get_cipherbyname("gost89-cnt"), cipher(NID_gost89_cnt));
    EXPECT_EQ(EVP_get_cipherbyname("kuznyechik-ctr-acpkm-omac"), cipher(NID_kuznyechik_ctr_acpkm_omac));
    EXPECT_FALSE(EVP_CIPHER_get_flags(cipher(NID_kuznyechik_cbc)) & EVP_CIPH_NO_PADDING);
    const int *nids = nullptr;
    ENGINE_CIPHERS_PTR selector = ENGINE_get_ciphers(engine);
    // With a null cipher argument the selector lists its NIDs and returns their number.
    EXPECT_EQ(selector(engine, nullptr, &nids, 0), 19);
    const EVP_CIPHER *none = reinterpret_cast<const EVP_CIPHER *>(1);
    ERR_clear_error();
    // With a cipher argument it looks up one NID. This one is not offered, so the answer is 0 with
    // an OpenSSL reason.
    EXPECT_EQ(selector(engine, &none, nullptr, NID_gost89_ctr), 0);
    EXPECT_EQ(takeReason(), "passed invalid argument");
}

}  // namespace
