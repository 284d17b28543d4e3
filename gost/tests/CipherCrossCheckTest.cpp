// Cipher contexts and MACs against libgcrypt and GnuTLS on random keys, IVs and messages, each fed
// in pieces with random split points; lengths cross several key-change sections. Every test runs on
// each implementation of the block ciphers.

#include "CipherTestSupport.h"

#include <gcrypt.h>
#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <gtest/gtest.h>

using namespace CryptTest;

namespace {

// Ties one S-box set to the name each library knows it by: the cipher id for our API, the OID
// string that libgcrypt takes through a control call, and the GnuTLS CFB algorithm, which has its
// S-box built in. The three must mean the same set, or the comparisons in the loops over kSboxSets
// fail.
struct SboxSet {
    unsigned id;
    const char* oid;
    gnutls_cipher_algorithm_t gnutlsCfb;
};

const SboxSet kSboxSets[] = {
    {CRYPT_ALG_GOST89_Z, "1.2.643.7.1.2.5.1.1", GNUTLS_CIPHER_GOST28147_TC26Z_CFB},
    {CRYPT_ALG_GOST89_A, "1.2.643.2.2.31.1", GNUTLS_CIPHER_GOST28147_CPA_CFB},
    {CRYPT_ALG_GOST89_B, "1.2.643.2.2.31.2", GNUTLS_CIPHER_GOST28147_CPB_CFB},
    {CRYPT_ALG_GOST89_C, "1.2.643.2.2.31.3", GNUTLS_CIPHER_GOST28147_CPC_CFB},
    {CRYPT_ALG_GOST89_D, "1.2.643.2.2.31.4", GNUTLS_CIPHER_GOST28147_CPD_CFB},
};

// Seeds run from 0 to 5 and also drive the message lengths below, so changing this count changes
// which lengths are covered. The MAC test runs twice as many.
constexpr uint32_t kRounds = 6;

// Runs the whole input through a fresh libgcrypt handle in one call. The checks are EXPECT and not
// ASSERT because a fatal GoogleTest assertion can't be used in a function that returns a value.
// Output has the size of the input, so ECB and CBC callers must pass whole blocks.
Bytes gcryptCipher(int algo, int mode, const char* oid, const Bytes& key, const Bytes& iv, const Bytes& data,
                   bool encrypt = true)
{
    gcry_cipher_hd_t hd;
    EXPECT_EQ(gcry_cipher_open(&hd, algo, mode, 0), 0u);
    EXPECT_EQ(gcry_cipher_setkey(hd, key.data(), key.size()), 0u);
    // The S-box has to be selected before any data goes through the handle, as each block is
    // computed with the table in force at that moment.
    EXPECT_EQ(gcry_cipher_ctl(hd, GCRYCTL_SET_SBOX, const_cast<char*>(oid), 0), 0u);
    // ECB callers pass an empty IV, and the call is left out for them.
    if (!iv.empty()) {
        EXPECT_EQ(gcry_cipher_setiv(hd, iv.data(), iv.size()), 0u);
    }
    Bytes out(data.size());
    EXPECT_EQ(encrypt ? gcry_cipher_encrypt(hd, out.data(), out.size(), data.data(), data.size())
                      : gcry_cipher_decrypt(hd, out.data(), out.size(), data.data(), data.size()),
              0u);
    gcry_cipher_close(hd);
    return out;
}

// GnuTLS counterpart of gcryptCipher: key and IV go in together at init, and there is no S-box
// step because the algorithm value already implies the set.
Bytes gnutlsCipher(gnutls_cipher_algorithm_t algo, const Bytes& key, const Bytes& iv, const Bytes& data,
                   bool encrypt = true)
{
    gnutls_cipher_hd_t hd;
    // gnutls_datum_t holds a non-const pointer, hence the casts. The datums borrow the vectors'
    // storage, which outlives the init call.
    gnutls_datum_t k{const_cast<uint8_t*>(key.data()), static_cast<unsigned>(key.size())};
    gnutls_datum_t v{const_cast<uint8_t*>(iv.data()), static_cast<unsigned>(iv.size())};
    EXPECT_EQ(gnutls_cipher_init(&hd, algo, &k, &v), 0);
    Bytes out(data.size());
    EXPECT_EQ(encrypt ? gnutls_cipher_encrypt2(hd, data.data(), data.size(), out.data(), out.size())
                      : gnutls_cipher_decrypt2(hd, data.data(), data.size(), out.data(), out.size()),
              0);
    gnutls_cipher_deinit(hd);
    return out;
}

Bytes gnutlsMac(gnutls_mac_algorithm_t algo, const Bytes& key, const Bytes& msg)
{
    // The length comes from the library, so callers get the MAC at its full size for that
    // algorithm and must cut ours to match where the two differ.
    Bytes out(gnutls_hmac_get_len(algo));
    EXPECT_EQ(gnutls_hmac_fast(algo, key.data(), key.size(), msg.data(), msg.size(), out.data()), 0);
    return out;
}

// Encryption by our context fed with random split points.
Bytes ours(crypt_ctx* ctx, unsigned id, const crypt_cipher_params& p, const Bytes& key, const Bytes& data,
           uint32_t seed, bool encrypt = true)
{
    auto splits = randomSplits(data.size(), seed);
    // Rounding down to the 8-byte block turns a split at 21 into 16. It keeps the two points in
    // ascending order, as runCipher needs, and if they become equal runCipher skips the empty
    // piece. The constant 8 fits the GOST 28147 ids that use these modes here, not a cipher with
    // 16-byte blocks.
    if (p.mode == CRYPT_MODE_ECB || p.mode == CRYPT_MODE_CBC) {
        for (auto& s : splits) {
            s -= s % 8;  // whole blocks only
        }
    }
    return runCipher(ctx, id, encrypt, key, p, data, splits);
}

}  // namespace

// Each empty subclass gives its group of tests a suite name of its own, which GoogleTest needs for
// the instantiation; choosing and restoring the implementation is inherited.
class Gost28147CrossCheck : public OnEachCoreImplementation {};
INSTANTIATE_TEST_SUITE_P(Cores, Gost28147CrossCheck, coreImplementations(), coreImplementationName);
class Gost3412CrossCheck : public OnEachCoreImplementation {};
INSTANTIATE_TEST_SUITE_P(Cores, Gost3412CrossCheck, coreImplementations(), coreImplementationName);
class MacCrossCheck : public OnEachCoreImplementation {};
INSTANTIATE_TEST_SUITE_P(Cores, MacCrossCheck, coreImplementations(), coreImplementationName);
class MaskedKeys : public OnEachCoreImplementation {};
INSTANTIATE_TEST_SUITE_P(Cores, MaskedKeys, coreImplementations(), coreImplementationName);

// ECB, CBC and plain CFB are compared with key change switched off, and CFB once more with the
// default key change against libgcrypt's meshing variant.
TEST_P(Gost28147CrossCheck, EcbCbcAndCfbWithEverySboxMatchLibgcrypt)
{
    Context ctx;
    for (const auto& set : kSboxSets) {
        for (uint32_t seed = 0; seed < kRounds; ++seed) {
            SCOPED_TRACE(std::string(set.oid) + " seed " + std::to_string(seed));
            Bytes key = pseudoRandom(32, seed);
            Bytes iv = pseudoRandom(8, seed + 100);
            // One block for seed 0, up to 186 blocks (1488 bytes) for seed 5. The offsets added to
            // the seed keep key, IV and texts on different pseudo-random streams.
            Bytes blocks = pseudoRandom(8 * (1 + seed * 37 % 300), seed + 200);
            // CFB needs no whole blocks, so these lengths are free: 1, 702, 1403, 2104, 2805 and
            // 506 bytes for seeds 0 to 5.
            Bytes data = pseudoRandom(1 + seed * 701 % 3000, seed + 300);
            auto none = CRYPT_KEY_CHANGE_NONE;
            EXPECT_EQ(ours(ctx, set.id, modeParams(CRYPT_MODE_ECB, {}, none), key, blocks, seed),
                      gcryptCipher(GCRY_CIPHER_GOST28147, GCRY_CIPHER_MODE_ECB, set.oid, key, {}, blocks));
            auto cbc = modeParams(CRYPT_MODE_CBC, iv, none);
            Bytes cbcOut = gcryptCipher(GCRY_CIPHER_GOST28147, GCRY_CIPHER_MODE_CBC, set.oid, key, iv, blocks);
            EXPECT_EQ(ours(ctx, set.id, cbc, key, blocks, seed), cbcOut);
            // Decrypts libgcrypt's ciphertext and not our own, so an error shared by our two
            // directions can't cancel out.
            EXPECT_EQ(ours(ctx, set.id, cbc, key, cbcOut, seed, false), blocks);
            EXPECT_EQ(ours(ctx, set.id, modeParams(CRYPT_MODE_CFB, iv, none), key, data, seed),
                      gcryptCipher(GCRY_CIPHER_GOST28147, GCRY_CIPHER_MODE_CFB, set.oid, key, iv, data));
            // No key change is named, so this also pins down that the default for CFB is meshing.
            EXPECT_EQ(ours(ctx, set.id, modeParams(CRYPT_MODE_CFB, iv), key, data, seed),
                      gcryptCipher(GCRY_CIPHER_GOST28147_MESH, GCRY_CIPHER_MODE_CFB, set.oid, key, iv, data));
        }
    }
}

TEST_P(Gost28147CrossCheck, CfbAndCntWithMeshingMatchGnutls)
{
    Context ctx;
    for (uint32_t seed = 0; seed < kRounds; ++seed) {
        Bytes key = pseudoRandom(32, seed + 7);
        Bytes iv = pseudoRandom(8, seed + 107);
        // Lengths go from 1 byte for seed 0 to 4886 for seed 5, which passes four 1024-byte
        // section ends.
        Bytes data = pseudoRandom(1 + seed * 977 % 5000, seed + 207);
        SCOPED_TRACE(data.size());
        for (const auto& set : kSboxSets) {
            EXPECT_EQ(ours(ctx, set.id, modeParams(CRYPT_MODE_CFB, iv), key, data, seed),
                      gnutlsCipher(set.gnutlsCfb, key, iv, data))
                << set.oid;
        }
        // CNT stands outside the S-box loop because the table holds just CFB algorithms for
        // GnuTLS; the one CNT reference used here is for the Z set.
        EXPECT_EQ(ours(ctx, CRYPT_ALG_GOST89_Z, modeParams(CRYPT_MODE_CNT, iv), key, data, seed),
                  gnutlsCipher(GNUTLS_CIPHER_GOST28147_TC26Z_CNT, key, iv, data));
    }
}

// CFB decryption takes its segments in batches of 32 blocks with a part batch and a part segment
// at the end; the lengths fall on each side of a batch, of a meshing section and of a block, and
// each runs in one call, in random pieces and in place.
TEST_P(Gost28147CrossCheck, CfbDecryptionAcrossBatchesMatchesLibgcryptAndGnutls)
{
    Context ctx;
    uint32_t seed = 0;
    // A batch is 256 bytes, so 263 is one batch plus a 7-byte segment with no whole block between
    // them. 3001 is two 1024-byte sections, then three batches, 23 blocks and one byte.
    for (size_t len : {1, 7, 8, 9, 255, 256, 257, 263, 511, 1023, 1024, 1025, 1031, 3001}) {
        ++seed;
        SCOPED_TRACE(len);
        const Bytes key = pseudoRandom(32, seed + 400);
        const Bytes iv = pseudoRandom(8, seed + 500);
        // Any bytes are a valid CFB ciphertext, so random ones are decrypted directly and no
        // encryption has to be right first.
        const Bytes cipherText = pseudoRandom(len, seed + 600);
        for (const auto& set : kSboxSets) {
            SCOPED_TRACE(set.oid);
            const Bytes plain = gcryptCipher(GCRY_CIPHER_GOST28147, GCRY_CIPHER_MODE_CFB, set.oid, key, iv, cipherText,
                                             false);
            const Bytes meshed = gnutlsCipher(set.gnutlsCfb, key, iv, cipherText, false);
            // The two references are compared with each other first; if this fails, the mismatch
            // is between the libraries and says nothing about our code.
            EXPECT_EQ(gcryptCipher(GCRY_CIPHER_GOST28147_MESH, GCRY_CIPHER_MODE_CFB, set.oid, key, iv, cipherText,
                                   false),
                      meshed);
            const auto none = modeParams(CRYPT_MODE_CFB, iv, CRYPT_KEY_CHANGE_NONE);
            const auto meshing = modeParams(CRYPT_MODE_CFB, iv);
            EXPECT_EQ(runCipher(ctx, set.id, false, key, none, cipherText), plain);
            EXPECT_EQ(runCipher(ctx, set.id, false, key, meshing, cipherText), meshed);
            EXPECT_EQ(ours(ctx, set.id, none, key, cipherText, seed, false), plain);
            EXPECT_EQ(ours(ctx, set.id, meshing, key, cipherText, seed, false), meshed);
            // runCipher writes to a separate buffer, so the in-place call needs its own context,
            // initialised afresh from the same parameters.
            auto c = newCipher(ctx, set.id);
            ASSERT_EQ(crypt_cipher_decrypt_init(c.get(), key.data(), key.size(), &meshing), CRYPT_OK);
            Bytes inPlace = cipherText;
            ASSERT_EQ(crypt_cipher_decrypt_inplace(c.get(), inPlace.data(), inPlace.size()), CRYPT_OK);
            EXPECT_EQ(inPlace, meshed);
        }
    }
}

TEST_P(Gost28147CrossCheck, CntSecondConstantWrapsWithEndAroundCarry)
{
    // Pick an IV whose encryption puts N4 within C1 of 2^32, so the first addition wraps.
    Context ctx;
    Bytes key = pseudoRandom(32, 77);
    Bytes iv(8);
    auto ecb = modeParams(CRYPT_MODE_ECB, {}, CRYPT_KEY_CHANGE_NONE);
    // About one IV in 255 qualifies, since 0x01010104 is roughly that share of 2^32. The bound
    // ends the search with a failure instead of looping forever.
    for (uint32_t seed = 0;; ++seed) {
        ASSERT_LT(seed, 100000u);
        iv = pseudoRandom(8, seed + 5000);
        // CNT starts by encrypting the IV, so a one-block ECB call shows the starting N3 and N4.
        Bytes n3n4 = runCipher(ctx, CRYPT_ALG_GOST89_Z, true, key, ecb, iv);
        // N4 is the second half, read little-endian. The cast on the top byte keeps a value of
        // 0x80 or more from being shifted into the sign bit of an int.
        uint32_t n4 = n3n4[4] | n3n4[5] << 8 | n3n4[6] << 16 | uint32_t(n3n4[7]) << 24;
        // The limit is 0xFEFEFEFB. With N4 = 0xFEFEFEFC the sum is exactly 2^32, and the
        // end-around carry makes it 1 where plain 32-bit addition would give 0.
        if (n4 > 0xFFFFFFFFu - 0x01010104u) {
            break;
        }
    }
    Bytes data = pseudoRandom(64, 9);
    EXPECT_EQ(ours(ctx, CRYPT_ALG_GOST89_Z, modeParams(CRYPT_MODE_CNT, iv), key, data, 1),
              gnutlsCipher(GNUTLS_CIPHER_GOST28147_TC26Z_CNT, key, iv, data));
}

TEST_P(Gost3412CrossCheck, CtrAcpkmMatchesGnutls)
{
    Context ctx;
    struct Case {
        unsigned id;
        gnutls_cipher_algorithm_t algo;
        // CTR takes an IV of half a block: 4 bytes for Magma, 8 for Kuznyechik.
        size_t ivLen;
    };
    for (const Case& c : {Case{CRYPT_ALG_MAGMA, GNUTLS_CIPHER_MAGMA_CTR_ACPKM, 4},
                          Case{CRYPT_ALG_KUZNYECHIK, GNUTLS_CIPHER_KUZNYECHIK_CTR_ACPKM, 8}}) {
        for (uint32_t seed = 0; seed < kRounds; ++seed) {
            Bytes key = pseudoRandom(32, seed + 11);
            Bytes iv = pseudoRandom(c.ivLen, seed + 111);
            Bytes data = pseudoRandom(1 + seed * 4099 % 20000, seed + 211);
            SCOPED_TRACE("id " + std::to_string(c.id) + " length " + std::to_string(data.size()));
            // The section size is left at 0, so the longer texts match only if our default section
            // equals the one GnuTLS uses.
            EXPECT_EQ(ours(ctx, c.id, modeParams(CRYPT_MODE_CTR, iv, CRYPT_KEY_CHANGE_ACPKM), key, data, seed),
                      gnutlsCipher(c.algo, key, iv, data));
        }
    }
}

TEST_P(MacCrossCheck, OmacAndImitMatchGnutlsAndLibgcrypt)
{
    Context ctx;
    for (uint32_t seed = 0; seed < 2 * kRounds; ++seed) {
        Bytes key = pseudoRandom(32, seed + 13);
        // Seed 0 gives the empty message, which the OMAC comparisons cover; the others reach 3678
        // bytes.
        Bytes msg = pseudoRandom(seed * 613 % 4000, seed + 113);
        auto splits = randomSplits(msg.size(), seed);
        SCOPED_TRACE(msg.size());
        crypt_mac_params plain{};
        EXPECT_EQ(runMac(ctx, CRYPT_ALG_MAGMA, key, plain, msg, splits), gnutlsMac(GNUTLS_MAC_MAGMA_OMAC, key, msg));
        EXPECT_EQ(runMac(ctx, CRYPT_ALG_KUZNYECHIK, key, plain, msg, splits),
                  gnutlsMac(GNUTLS_MAC_KUZNYECHIK_OMAC, key, msg));
        if (!msg.empty()) {  // the empty message is IMIT of two zero blocks here, GnuTLS differs
            Bytes imit = runMac(ctx, CRYPT_ALG_GOST89_Z, key, plain, msg, splits);
            // GnuTLS returns a 4-byte IMIT while runMac may return more, so the leading four bytes
            // are compared.
            EXPECT_EQ(Bytes(imit.begin(), imit.begin() + 4), gnutlsMac(GNUTLS_MAC_GOST28147_TC26Z_IMIT, key, msg));
        }
        if (msg.size() > 8) {  // libgcrypt pads messages of one block differently
            crypt_mac_params noMeshing{};
            noMeshing.key_change = CRYPT_KEY_CHANGE_NONE;
            for (const auto& set : kSboxSets) {
                gcry_mac_hd_t hd;
                ASSERT_EQ(gcry_mac_open(&hd, GCRY_MAC_GOST28147_IMIT, 0, nullptr), 0u);
                ASSERT_EQ(gcry_mac_setkey(hd, key.data(), key.size()), 0u);
                ASSERT_EQ(gcry_mac_ctl(hd, GCRYCTL_SET_SBOX, const_cast<char*>(set.oid), 0), 0u);
                gcry_mac_write(hd, msg.data(), msg.size());
                Bytes ref(4);
                // Passed by pointer: the buffer size on entry, the number of bytes written on
                // return.
                size_t len = 4;
                ASSERT_EQ(gcry_mac_read(hd, ref.data(), &len), 0u);
                gcry_mac_close(hd);
                Bytes mac = runMac(ctx, set.id, key, noMeshing, msg, splits);
                EXPECT_EQ(Bytes(mac.begin(), mac.begin() + 4), ref) << set.oid;
            }
        }
    }
}

TEST_P(MaskedKeys, SameOutputUnderDifferentMasksAcrossManyKeyChanges)
{
    // 9 KB of CNT with meshing: nine key changes, so the masks are drawn afresh on the way.
    Bytes key = pseudoRandom(32, 21);
    // Eight bytes serve both ciphers: a full block for GOST 28147 CNT and the half block that
    // Kuznyechik CTR expects.
    Bytes iv = pseudoRandom(8, 22);
    Bytes data = pseudoRandom(9 * 1024 + 100, 23);
    Bytes reference = gnutlsCipher(GNUTLS_CIPHER_GOST28147_TC26Z_CNT, key, iv, data);
    std::vector<Bytes> kuzOutputs;
    // The seed feeds both the context's entropy and the split points, so the two runs differ in
    // masks and in piece boundaries, yet must agree.
    for (uint32_t entropySeed : {1u, 2u}) {
        Context ctx(entropySeed);
        EXPECT_EQ(ours(ctx, CRYPT_ALG_GOST89_Z, modeParams(CRYPT_MODE_CNT, iv), key, data, entropySeed), reference);
        // Kuznyechik CTR-ACPKM with a 16-byte section changes keys every block
        kuzOutputs.push_back(ours(ctx, CRYPT_ALG_KUZNYECHIK, modeParams(CRYPT_MODE_CTR, iv, CRYPT_KEY_CHANGE_ACPKM, 16),
                                  key, Bytes(data.begin(), data.begin() + 400), entropySeed));
    }
    // No library reference is computed for 16-byte sections, so the two runs, 25 sections each,
    // are held against each other.
    EXPECT_EQ(kuzOutputs[0], kuzOutputs[1]);
}
