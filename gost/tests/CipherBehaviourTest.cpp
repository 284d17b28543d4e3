// State, length and parameter rules of cipher contexts and MACs, and their cleanup.

#include "CipherTestSupport.h"
#include "cipher.h"
#include "context.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>

using namespace CryptTest;

namespace {

// Derived from a fixed seed, so each run of the tests uses the same key.
const Bytes kKey = pseudoRandom(32, 99);

}  // namespace

TEST(CipherContext, NeedsEntropyAndAKnownId)
{
    // With every callback null there is no entropy source. The library context can still be made,
    // and the refusal comes only when a cipher is created in it.
    crypt_callbacks none{};
    crypt_ctx* bare = nullptr;
    ASSERT_EQ(crypt_new(&none, &bare), CRYPT_OK);
    crypt_cipher* c = nullptr;
    EXPECT_EQ(crypt_cipher_new(bare, CRYPT_ALG_MAGMA, &c), CRYPT_RNG_NOT_INITIALIZED);
    crypt_free(bare);
    Context ctx;
    for (unsigned id : {0u, 15u, 21u, 33u, 49u}) {
        EXPECT_EQ(crypt_cipher_new(ctx, id, &c), CRYPT_BAD_ALG) << id;
    }
    // Asking a null cipher for its algorithm gives 0, which is itself refused as an id above.
    EXPECT_EQ(crypt_cipher_get_alg(nullptr), 0u);
}

TEST(CipherContext, ParameterChecks)
{
    Context ctx;
    // All cases reuse this one context, so the accepted ones also show that an earlier refusal
    // doesn't block a later init.
    auto c = newCipher(ctx, CRYPT_ALG_KUZNYECHIK);
    Bytes iv16(16, 1), iv8(8, 1), iv20(20, 1), topBit(16, 0x80), iv4(4, 0);
    struct Case {
        crypt_cipher_params p;
        int expected;
    };
    // Key change by ACPKM is refused here because of the mode: AcpkmDefaultSections has the same
    // cipher accept it with CTR.
    auto acpkm = modeParams(CRYPT_MODE_CBC, iv16, CRYPT_KEY_CHANGE_ACPKM);
    auto badMode = modeParams(7, iv16);
    auto aadOutsideMgm = modeParams(CRYPT_MODE_CTR, iv8);
    // Only the length is set, and that is enough for a mode without associated data to be refused.
    aadOutsideMgm.aad_len = 3;
    // MGM reserves the top bit of the nonce, so a first byte of 0x80 is out of range. The other
    // MGM tests clear it with 0x7F or use 0x11.
    auto mgmTopBit = modeParams(CRYPT_MODE_MGM, topBit);
    const Case cases[] = {
        {modeParams(CRYPT_MODE_CTR, iv16), CRYPT_BAD_ARGS},  // CTR takes n/2 bytes
        {modeParams(CRYPT_MODE_CTR, iv8), CRYPT_OK},
        {modeParams(CRYPT_MODE_CNT, iv8), CRYPT_BAD_ARGS},   // 64-bit blocks only
        {modeParams(CRYPT_MODE_CBC, iv20), CRYPT_BAD_ARGS},
        {modeParams(CRYPT_MODE_OFB, {}), CRYPT_BAD_ARGS},
        {acpkm, CRYPT_BAD_ARGS},
        {badMode, CRYPT_UNSUPPORTED_MODE},
        {aadOutsideMgm, CRYPT_BAD_ARGS},
        {mgmTopBit, CRYPT_BAD_ARGS},
        {modeParams(CRYPT_MODE_ECB, {}), CRYPT_OK},
    };
    for (const auto& cs : cases) {
        SCOPED_TRACE(cs.p.mode);
        EXPECT_EQ(crypt_cipher_encrypt_init(c.get(), kKey.data(), 32, &cs.p), cs.expected);
    }
    auto ecb = modeParams(CRYPT_MODE_ECB, {});
    EXPECT_EQ(crypt_cipher_encrypt_init(c.get(), kKey.data(), 31, &ecb), CRYPT_BAD_ARGS);
    EXPECT_EQ(crypt_cipher_encrypt_init(c.get(), kKey.data(), 32, nullptr), CRYPT_BAD_ARGS);
    auto g = newCipher(ctx, CRYPT_ALG_GOST89_A);
    // The IV has the right length for CTR with 8-byte blocks, half a block, so the key change is
    // the parameter under test.
    auto acpkmOn89 = modeParams(CRYPT_MODE_CTR, iv4, CRYPT_KEY_CHANGE_ACPKM);
    EXPECT_EQ(crypt_cipher_encrypt_init(g.get(), kKey.data(), 32, &acpkmOn89), CRYPT_BAD_ARGS);
    auto oddSection = modeParams(CRYPT_MODE_CFB, iv8, CRYPT_KEY_CHANGE_DEFAULT, 512);
    EXPECT_EQ(crypt_cipher_encrypt_init(g.get(), kKey.data(), 32, &oddSection), CRYPT_BAD_ARGS);
}

// A gamma size shorter than the block is taken only by the modes that use part of each gamma block
// (CTR, CFB, OFB, and never by GOST 28147-89); every other mode takes 0 or the block size alone, and
// then encrypts as with the default.
TEST(CipherContext, GammaSizeOnlyWhereTheModeUsesIt)
{
    Context ctx;
    // The length is 67 so that most modes end in a partial block, with 8-byte blocks as well as
    // with 16-byte ones.
    const Bytes text = pseudoRandom(67, 5);
    for (unsigned id : {CRYPT_ALG_GOST89_A, CRYPT_ALG_MAGMA, CRYPT_ALG_KUZNYECHIK}) {
        const size_t n = id == CRYPT_ALG_KUZNYECHIK ? 16 : 8;
        for (uint32_t mode : {CRYPT_MODE_ECB, CRYPT_MODE_CNT, CRYPT_MODE_CTR, CRYPT_MODE_CFB, CRYPT_MODE_CBC,
                              CRYPT_MODE_OFB, CRYPT_MODE_MGM}) {
            if (mode == CRYPT_MODE_CNT && n == 16) {
                continue;  // refused whatever the gamma size
            }
            const bool partialGamma = mode == CRYPT_MODE_CTR || mode == CRYPT_MODE_CFB || mode == CRYPT_MODE_OFB;
            // ECB takes no IV, CTR half a block (4 or 8 bytes) and the rest a full block. With a
            // wrong length the init would fail for that reason and hide the gamma size check.
            const size_t ivLen = mode == CRYPT_MODE_ECB ? 0 : mode == CRYPT_MODE_CTR ? n / 2 : n;
            const Bytes iv(ivLen, 0x11);
            // ECB and CBC need whole blocks, so three bytes are dropped: 67 - 3 = 64, a multiple
            // of both 8 and 16.
            const Bytes input(mode == CRYPT_MODE_ECB || mode == CRYPT_MODE_CBC ? text.begin() + 3 : text.begin(),
                              text.end());
            const Bytes byDefault = runCipher(ctx, id, true, kKey, modeParams(mode, iv), input);
            // Covers both sides of the limit. For 8-byte blocks the sizes are 1, 4, 7, 8 and 9:
            // Magma in CTR takes the first four, Magma in CBC only 8.
            for (size_t s : {size_t(1), n / 2, n - 1, n, n + 1}) {
                SCOPED_TRACE(testing::Message() << "id " << id << " mode " << mode << " gamma " << s);
                auto p = modeParams(mode, iv);
                p.gamma_size = s;
                const bool accepted = s == n || (partialGamma && s < n && !gost::isGost89(id));
                auto c = newCipher(ctx, id);
                EXPECT_EQ(crypt_cipher_encrypt_init(c.get(), kKey.data(), 32, &p),
                          accepted ? CRYPT_OK : CRYPT_BAD_ARGS);
                EXPECT_EQ(crypt_cipher_decrypt_init(c.get(), kKey.data(), 32, &p),
                          accepted ? CRYPT_OK : CRYPT_BAD_ARGS);
                // Only the full block size can be compared with the default, because a shorter
                // gamma uses part of each gamma block and so gives another ciphertext.
                if (accepted && s == n) {
                    EXPECT_EQ(runCipher(ctx, id, true, kKey, p, input), byDefault);
                }
            }
        }
    }
}

TEST(CipherContext, DataCallRules)
{
    Context ctx;
    auto c = newCipher(ctx, CRYPT_ALG_MAGMA);
    uint8_t buf[32] = {};
    // The output starts 16 bytes on, so the buffers don't overlap and the missing init is the only
    // reason to refuse.
    EXPECT_EQ(crypt_cipher_encrypt(c.get(), buf, buf + 16, 8), CRYPT_NOT_INITIALIZED);
    auto ecb = modeParams(CRYPT_MODE_ECB, {});
    ASSERT_EQ(crypt_cipher_encrypt_init(c.get(), kKey.data(), 32, &ecb), CRYPT_OK);
    // An init opens one direction only. The refused calls here and below don't close the context,
    // as the later encryptions still succeed.
    EXPECT_EQ(crypt_cipher_decrypt(c.get(), buf, buf + 16, 8), CRYPT_NOT_INITIALIZED);
    EXPECT_EQ(crypt_cipher_encrypt(c.get(), buf, buf + 16, 7), CRYPT_NOT_PADDED);
    EXPECT_EQ(crypt_cipher_encrypt(c.get(), buf, buf + 16, 0), CRYPT_OK);
    // Input is bytes 0 to 7 and output 4 to 11, so writing the output would destroy input. Working
    // fully in place has its own call, tested below.
    EXPECT_EQ(crypt_cipher_encrypt(c.get(), buf, buf + 4, 8), CRYPT_OVERLAPPED_DATA);
    EXPECT_EQ(crypt_cipher_encrypt(c.get(), nullptr, buf, 8), CRYPT_BAD_ARGS);
    EXPECT_EQ(crypt_cipher_encrypt_inplace(c.get(), buf, 16), CRYPT_OK);
    // Final ends the operation, and a new init is needed before more data is taken.
    crypt_cipher_encrypt_final(c.get());
    EXPECT_EQ(crypt_cipher_encrypt(c.get(), buf, buf + 16, 8), CRYPT_NOT_INITIALIZED);
}

TEST(CipherContext, FailedReinitialisationLeavesTheContextIdle)
{
    Context ctx;
    for (unsigned id : {CRYPT_ALG_GOST89_A, CRYPT_ALG_MAGMA, CRYPT_ALG_KUZNYECHIK}) {
        SCOPED_TRACE(id);
        auto c = newCipher(ctx, id);
        // CBC accepts this 16-byte IV for all three ciphers, though it is two blocks long for GOST
        // 28147-89 and Magma.
        Bytes iv(16, 1);
        Bytes longIv(32, 1);
        auto good = modeParams(CRYPT_MODE_CBC, iv);
        auto bad = modeParams(CRYPT_MODE_CTR, longIv);  // CTR takes half a block of IV
        uint8_t buf[32] = {};
        ASSERT_EQ(crypt_cipher_encrypt_init(c.get(), kKey.data(), 32, &good), CRYPT_OK);
        ASSERT_EQ(crypt_cipher_encrypt_inplace(c.get(), buf, 16), CRYPT_OK);
        // The context is in use when this init fails. It must not fall back to the earlier key and
        // IV, or a caller that missed the error would go on encrypting under the old parameters.
        EXPECT_EQ(crypt_cipher_encrypt_init(c.get(), kKey.data(), 32, &bad), CRYPT_BAD_ARGS);
        EXPECT_EQ(crypt_cipher_encrypt_inplace(c.get(), buf, 16), CRYPT_NOT_INITIALIZED);
        // A failed init leaves the context usable: a correct one opens it again, here in the other
        // direction. The same rule is then checked for decryption.
        ASSERT_EQ(crypt_cipher_decrypt_init(c.get(), kKey.data(), 32, &good), CRYPT_OK);
        EXPECT_EQ(crypt_cipher_decrypt_init(c.get(), kKey.data(), 32, &bad), CRYPT_BAD_ARGS);
        EXPECT_EQ(crypt_cipher_decrypt_inplace(c.get(), buf, 16), CRYPT_NOT_INITIALIZED);
    }
}

TEST(CipherContext, MeshingChangesKeyAfterEachSectionWhateverTheCallSizes)
{
    Context ctx;
    Bytes iv(8, 3);
    // One section of 1024 bytes plus one 8-byte block, so the end of the data is encrypted after
    // the key change.
    Bytes data = pseudoRandom(1024 + 8, 4);
    auto p = modeParams(CRYPT_MODE_CFB, iv);
    std::vector<size_t> everyByte;
    for (size_t i = 1; i < 1024; ++i) {
        everyByte.push_back(i);
    }
    EXPECT_EQ(runCipher(ctx, CRYPT_ALG_GOST89_Z, true, kKey, p, data),
              runCipher(ctx, CRYPT_ALG_GOST89_Z, true, kKey, p, data, everyByte));
    auto c = newCipher(ctx, CRYPT_ALG_GOST89_Z);
    ASSERT_EQ(crypt_cipher_encrypt_init(c.get(), kKey.data(), 32, &p), CRYPT_OK);
    Bytes out(1024);
    // After 1023 bytes the first key is still in use. The next single byte completes the section
    // and the counter moves at once, without waiting for data of the following section.
    ASSERT_EQ(crypt_cipher_encrypt(c.get(), data.data(), out.data(), 1023), CRYPT_OK);
    EXPECT_EQ(c->keyingCounter, 0u);
    ASSERT_EQ(crypt_cipher_encrypt(c.get(), data.data(), out.data(), 1), CRYPT_OK);
    EXPECT_EQ(c->keyingCounter, 1u);
}

TEST(CipherContext, AcpkmDefaultSections)
{
    Context ctx;
    // No section size is given, so the ciphers' own defaults apply: 4096 bytes for Kuznyechik and
    // 1024 for Magma. The IV is half a block in both cases.
    for (auto [id, section, ivLen] : {std::tuple{CRYPT_ALG_KUZNYECHIK, 4096u, 8u}, std::tuple{CRYPT_ALG_MAGMA, 1024u, 4u}}) {
        auto c = newCipher(ctx, id);
        Bytes iv(ivLen, 5);
        auto p = modeParams(CRYPT_MODE_CTR, iv, CRYPT_KEY_CHANGE_ACPKM);
        ASSERT_EQ(crypt_cipher_encrypt_init(c.get(), kKey.data(), 32, &p), CRYPT_OK);
        // One byte short of the section, 4095 or 1023, so that the single byte after it has to
        // trigger the key change.
        Bytes data(section - 1), out(section - 1);
        ASSERT_EQ(crypt_cipher_encrypt(c.get(), data.data(), out.data(), data.size()), CRYPT_OK);
        EXPECT_EQ(c->keyingCounter, 0u);
        ASSERT_EQ(crypt_cipher_encrypt(c.get(), data.data(), out.data(), 1), CRYPT_OK);
        EXPECT_EQ(c->keyingCounter, 1u);
    }
}

TEST(CipherContext, MgmTagRules)
{
    Context ctx;
    Bytes nonce(16, 0x11);
    auto p = modeParams(CRYPT_MODE_MGM, nonce);
    // Forty bytes are two full blocks and a half one, so the tag also covers a partial last block.
    Bytes plain = pseudoRandom(40, 6);
    auto e = newCipher(ctx, CRYPT_ALG_KUZNYECHIK);
    ASSERT_EQ(crypt_cipher_encrypt_init(e.get(), kKey.data(), 32, &p), CRYPT_OK);
    Bytes ct(plain.size());
    ASSERT_EQ(crypt_cipher_encrypt(e.get(), plain.data(), ct.data(), ct.size()), CRYPT_OK);
    // A null tag pointer only asks for the length. Neither this call nor the one with too small a
    // length ends the operation, since the third call still gets the tag.
    size_t tagLen = 0;
    EXPECT_EQ(crypt_cipher_encrypt_final_tag(e.get(), nullptr, &tagLen), CRYPT_OK);
    EXPECT_EQ(tagLen, 16u);
    uint8_t tag[16];
    tagLen = 3;
    EXPECT_EQ(crypt_cipher_encrypt_final_tag(e.get(), tag, &tagLen), CRYPT_INVALID_LENGTH);
    // A length above the tag size is accepted and cut down to the 16 bytes written.
    tagLen = 100;
    ASSERT_EQ(crypt_cipher_encrypt_final_tag(e.get(), tag, &tagLen), CRYPT_OK);
    EXPECT_EQ(tagLen, 16u);
    EXPECT_EQ(e->state, 0);

    auto d = newCipher(ctx, CRYPT_ALG_KUZNYECHIK);
    ASSERT_EQ(crypt_cipher_decrypt_init(d.get(), kKey.data(), 32, &p), CRYPT_OK);
    Bytes back(ct.size());
    ASSERT_EQ(crypt_cipher_decrypt(d.get(), ct.data(), back.data(), ct.size()), CRYPT_OK);
    // A length that can't be valid is a caller's mistake and leaves the decryption open, so the
    // call can be repeated. A wrong tag closes it, which allows one real check per decryption.
    EXPECT_EQ(crypt_cipher_decrypt_final_tag(d.get(), tag, 3), CRYPT_INVALID_LENGTH);
    EXPECT_EQ(d->state, 5);  // still open
    tag[0] ^= 1;
    EXPECT_EQ(crypt_cipher_decrypt_final_tag(d.get(), tag, 16), CRYPT_INVALID_SIGNATURE);
    EXPECT_EQ(d->state, 0);
    // The plaintext was written before the tag was checked, and it is complete even though the
    // check failed. Callers must hold it back until the final call returns CRYPT_OK.
    EXPECT_EQ(back, plain);
}

// The tag check compares every byte of the given length and nothing beyond it: a change at either
// end is refused, a cut tag is taken on its leading bytes only, whatever follows them in the buffer.
TEST(CipherContext, MgmTagCheckComparesExactlyTheGivenBytes)
{
    Context ctx;
    for (unsigned id : {CRYPT_ALG_KUZNYECHIK, CRYPT_ALG_MAGMA}) {
        const size_t n = id == CRYPT_ALG_MAGMA ? 8 : 16;
        Bytes nonce = pseudoRandom(n, 31);
        // Clears the top bit, which MGM doesn't allow in a nonce.
        nonce[0] &= 0x7F;
        // Neither 21 nor 45 is a multiple of 8 or 16, so both the associated data and the text end
        // in partial blocks for either cipher.
        const Bytes aad = pseudoRandom(21, 32), plain = pseudoRandom(45, 33);
        auto p = modeParams(CRYPT_MODE_MGM, nonce);
        p.aad = aad.data();
        p.aad_len = aad.size();
        auto e = newCipher(ctx, id);
        ASSERT_EQ(crypt_cipher_encrypt_init(e.get(), kKey.data(), 32, &p), CRYPT_OK);
        Bytes ct(plain.size()), tag(n);
        ASSERT_EQ(crypt_cipher_encrypt(e.get(), plain.data(), ct.data(), ct.size()), CRYPT_OK);
        size_t tagLen = n;
        ASSERT_EQ(crypt_cipher_encrypt_final_tag(e.get(), tag.data(), &tagLen), CRYPT_OK);
        // Each row gives the tag length passed and the byte changed first. With n = 8, the row for
        // the last byte of a tag cut to n - 1 passes 7 bytes and changes index 6, the last one
        // compared; changing index 7 instead must go unnoticed.
        const struct {
            const char* what;
            size_t length;
            size_t flipAt;  // n: nothing flipped
            uint8_t flip;
            int expected;
        } kCases[] = {
            {"whole tag", n, n, 0, CRYPT_OK},
            {"first byte", n, 0, 0x01, CRYPT_INVALID_SIGNATURE},
            {"last byte", n, n - 1, 0x01, CRYPT_INVALID_SIGNATURE},
            {"top bit of the last byte", n, n - 1, 0x80, CRYPT_INVALID_SIGNATURE},
            {"cut to 4", 4, n, 0, CRYPT_OK},
            {"cut to 4, the byte after it wrong", 4, 4, 0xFF, CRYPT_OK},
            {"cut to 4, its last byte", 4, 3, 0x01, CRYPT_INVALID_SIGNATURE},
            {"cut to n - 1, its first byte", n - 1, 0, 0x10, CRYPT_INVALID_SIGNATURE},
            {"cut to n - 1, its last byte", n - 1, n - 2, 0x01, CRYPT_INVALID_SIGNATURE},
            {"cut to n - 1, the byte after it wrong", n - 1, n - 1, 0x01, CRYPT_OK},
        };
        for (const auto& c : kCases) {
            SCOPED_TRACE(testing::Message() << "id " << id << ": " << c.what);
            // The change is made in a copy, so the next case starts from the correct tag. The copy
            // keeps all n bytes even when fewer are passed, so wrong bytes really do follow a cut
            // tag.
            Bytes given = tag;
            if (c.flipAt < n)
                given[c.flipAt] ^= c.flip;
            // Each case needs its own decryption, because the final call closes the context
            // whether the tag matches or not.
            auto d = newCipher(ctx, id);
            ASSERT_EQ(crypt_cipher_decrypt_init(d.get(), kKey.data(), 32, &p), CRYPT_OK);
            Bytes back(ct.size());
            ASSERT_EQ(crypt_cipher_decrypt(d.get(), ct.data(), back.data(), ct.size()), CRYPT_OK);
            EXPECT_EQ(crypt_cipher_decrypt_final_tag(d.get(), given.data(), c.length), c.expected);
            EXPECT_EQ(d->state, 0);
        }
    }
}

TEST(CipherContext, MgmPortableAndCarryLessProductsAgree)
{
    Context withClmul, portable;
    // Done before any cipher is created from this context, so every MGM computation in it takes
    // the portable path.
    disableClmul(portable);
    for (unsigned id : {CRYPT_ALG_KUZNYECHIK, CRYPT_ALG_MAGMA}) {
        size_t n = id == CRYPT_ALG_MAGMA ? 8 : 16;
        for (uint32_t seed = 0; seed < 20; ++seed) {
            Bytes nonce = pseudoRandom(n, seed);
            nonce[0] &= 0x7F;
            // The lengths vary with the seed and include zero: seed 0 has neither associated data
            // nor text, and seed 11 has 143 % 70 = 3 and 319 % 300 = 19 bytes.
            Bytes aad = pseudoRandom(seed * 13 % 70, seed + 1);
            Bytes plain = pseudoRandom(seed * 29 % 300, seed + 2);
            auto p = modeParams(CRYPT_MODE_MGM, nonce);
            p.aad = aad.data();
            p.aad_len = aad.size();
            // Returns the ciphertext followed by the tag, so a difference in either one shows.
            // Magma fills only 8 of the 16 tag bytes; the rest stay zero in both results and don't
            // affect the comparison.
            auto tagOf = [&](crypt_ctx* ctx) {
                auto c = newCipher(ctx, id);
                EXPECT_EQ(crypt_cipher_encrypt_init(c.get(), kKey.data(), 32, &p), CRYPT_OK);
                Bytes out(plain.size() + 16);
                // With an empty text the data call is left out, which takes the context straight
                // from init to the final tag.
                if (!plain.empty()) {
                    EXPECT_EQ(crypt_cipher_encrypt(c.get(), plain.data(), out.data(), plain.size()), CRYPT_OK);
                }
                size_t len = 16;
                EXPECT_EQ(crypt_cipher_encrypt_final_tag(c.get(), out.data() + plain.size(), &len), CRYPT_OK);
                return out;
            };
            EXPECT_EQ(tagOf(withClmul), tagOf(portable));
        }
    }
}

TEST(MacContext, ImitAndOmacRules)
{
    Context ctx;
    crypt_mac_params p{};
    Bytes zeroBlocks(16, 0);
    // The GOST 28147-89 MAC runs over at least two blocks, filling up with zeros. An empty message
    // therefore has the same MAC as 16 zero bytes, and one block the same as that block followed
    // by 8 zeros.
    EXPECT_EQ(runMac(ctx, CRYPT_ALG_GOST89_C, kKey, p, {}), runMac(ctx, CRYPT_ALG_GOST89_C, kKey, p, zeroBlocks));
    Bytes oneBlock = pseudoRandom(8, 7), withZero = oneBlock;
    withZero.resize(16, 0);
    EXPECT_EQ(runMac(ctx, CRYPT_ALG_GOST89_C, kKey, p, oneBlock), runMac(ctx, CRYPT_ALG_GOST89_C, kKey, p, withZero));
    auto c = newCipher(ctx, CRYPT_ALG_GOST89_A);
    Bytes iv4(4, 1);
    // The MAC's IV is a full 8-byte block, so 4 bytes are refused. The context then stays idle, as
    // the final and update calls below confirm.
    crypt_mac_params shortIv{};
    shortIv.iv = iv4.data();
    shortIv.iv_len = 4;
    EXPECT_EQ(crypt_mac_init(c.get(), kKey.data(), 32, &shortIv), CRYPT_BAD_ARGS);
    uint8_t out[8];
    size_t len = 8;
    EXPECT_EQ(crypt_mac_final(c.get(), out, &len), CRYPT_NOT_INITIALIZED);
    EXPECT_EQ(crypt_mac_update(c.get(), out, 1), CRYPT_NOT_INITIALIZED);

    auto k = newCipher(ctx, CRYPT_ALG_KUZNYECHIK);
    crypt_mac_params master{};
    master.key_change = CRYPT_KEY_CHANGE_ACPKM_MASTER;
    master.section_size = 32;
    // 1000 isn't a whole number of 16-byte blocks, while 768 is 48 of them.
    master.master_section_size = 1000;
    EXPECT_EQ(crypt_mac_init(k.get(), kKey.data(), 32, &master), CRYPT_BAD_ARGS);
    master.master_section_size = 768;
    EXPECT_EQ(crypt_mac_init(k.get(), kKey.data(), 32, &master), CRYPT_OK);
    // A MAC takes ACPKM only in the form with a master key; the plain form is for encryption.
    crypt_mac_params refused{};
    refused.key_change = CRYPT_KEY_CHANGE_ACPKM;
    EXPECT_EQ(crypt_mac_init(k.get(), kKey.data(), 32, &refused), CRYPT_BAD_ARGS);
    // A length of 0 with a real buffer is an error, but the needed 16 is still reported. Nothing
    // may be written, as the buffer holds only 8 bytes. The operation stays open, so the length
    // query after it succeeds.
    len = 0;
    ASSERT_EQ(crypt_mac_init(k.get(), kKey.data(), 32, &p), CRYPT_OK);
    EXPECT_EQ(crypt_mac_final(k.get(), out, &len), CRYPT_INVALID_LENGTH);
    EXPECT_EQ(len, 16u);
    EXPECT_EQ(crypt_mac_final(k.get(), nullptr, &len), CRYPT_OK);
}

TEST(CipherContext, DuplicateCarriesKeyMasksAndMaster)
{
    Context ctx;
    auto c = newCipher(ctx, CRYPT_ALG_MAGMA);
    crypt_mac_params master{};
    master.key_change = CRYPT_KEY_CHANGE_ACPKM_MASTER;
    master.section_size = 16;
    master.master_section_size = 80;
    ASSERT_EQ(crypt_mac_init(c.get(), kKey.data(), 32, &master), CRYPT_OK);
    Bytes msg = pseudoRandom(100, 8);
    // Fifty bytes stop in the middle of things: 48 of them fill three 16-byte sections and 2 begin
    // a new block. The copy has to take over the partial block and the place in the section as
    // well as the keys.
    ASSERT_EQ(crypt_mac_update(c.get(), msg.data(), 50), CRYPT_OK);
    crypt_cipher* copy = nullptr;
    ASSERT_EQ(crypt_cipher_dup(c.get(), &copy), CRYPT_OK);
    // Takes ownership at once, so the copy is freed even if a later assertion leaves the test
    // early.
    CipherPtr copied(copy);
    // Both contexts get the same second half in turn. If they shared any state, the first update
    // would spoil the second.
    for (crypt_cipher* x : {c.get(), copy}) {
        ASSERT_EQ(crypt_mac_update(x, msg.data() + 50, 50), CRYPT_OK);
    }
    uint8_t a[8], b[8];
    size_t la = 8, lb = 8;
    ASSERT_EQ(crypt_mac_final(c.get(), a, &la), CRYPT_OK);
    ASSERT_EQ(crypt_mac_final(copy, b, &lb), CRYPT_OK);
    EXPECT_EQ(toHex(a, 8), toHex(b, 8));
    // Comparing with a MAC made in one go rules out that both contexts are wrong in the same way.
    EXPECT_EQ(toHex(a, 8), toHex(runMac(ctx, CRYPT_ALG_MAGMA, kKey, master, msg)));
}

TEST(CipherContext, MasksDifferBetweenContextsAndRefreshEveryEighthKeyChange)
{
    // The two contexts are built with different numbers, while key, IV and cipher are the same, so
    // a difference can come only from the masks.
    Context first(1), second(2);
    auto a = newCipher(first, CRYPT_ALG_GOST89_Z);
    auto b = newCipher(second, CRYPT_ALG_GOST89_Z);
    Bytes iv(8, 0);
    auto p = modeParams(CRYPT_MODE_CNT, iv);
    ASSERT_EQ(crypt_cipher_encrypt_init(a.get(), kKey.data(), 32, &p), CRYPT_OK);
    ASSERT_EQ(crypt_cipher_encrypt_init(b.get(), kKey.data(), 32, &p), CRYPT_OK);
    EXPECT_NE(a->core.g89.key.maskM[0], b->core.g89.key.maskM[0]);
    uint32_t mask = a->core.g89.key.maskM[0];
    Bytes data(1024), out(1024);
    // Each call encrypts exactly one section of 1024 bytes and so causes one key change. The mask
    // must stay the same through changes 1 to 7 and be new after the eighth.
    for (uint32_t change = 1; change <= 8; ++change) {
        ASSERT_EQ(crypt_cipher_encrypt(a.get(), data.data(), out.data(), 1024), CRYPT_OK);
        EXPECT_EQ(a->core.g89.key.maskM[0] == mask, change < 8) << change;
    }
}

namespace {

// Allocator that checks every released block was wiped to zeros.
bool releasedWiped = true;
void* plainAllocate(size_t size)
{
    return std::malloc(size);
}
void checkWipedRelease(void* block)
{
    // the context itself is released last, after its own wipe; objects are wiped by destroy
    size_t size = malloc_usable_size(block);
    auto* bytes = static_cast<uint8_t*>(block);
    // Looks at no more than the first 256 bytes of a block, and must do so before free, after
    // which the memory can't be read.
    for (size_t i = 0; i < size && i < 256; ++i) {
        releasedWiped = releasedWiped && bytes[i] == 0;
    }
    std::free(block);
}

}  // namespace

TEST(Cleanup, FreeingWithoutFinalWipesKeyState)
{
    crypt_ctx* ctx = newContextAllocatingWith(plainAllocate, checkWipedRelease);
    // Set after the context is created, so releases during its creation don't count.
    releasedWiped = true;
    crypt_cipher* c = nullptr;
    ASSERT_EQ(crypt_cipher_new(ctx, CRYPT_ALG_KUZNYECHIK, &c), CRYPT_OK);
    Bytes iv(8, 1);
    auto p = modeParams(CRYPT_MODE_CTR, iv);
    ASSERT_EQ(crypt_cipher_encrypt_init(c, kKey.data(), 32, &p), CRYPT_OK);
    // Freed in the middle of an operation, without a final call, so the free itself has to wipe
    // the key state.
    crypt_cipher_free(c);
    EXPECT_TRUE(releasedWiped);
    crypt_free(ctx);
    EXPECT_TRUE(releasedWiped);
}

TEST(CipherAllocation, EveryFailureGivesNoMemoryWithoutLeaks)
{
    int made = checkEveryAllocationFailure(
        [](crypt_ctx* ctx, void** out) {
            crypt_cipher* c = nullptr;
            int rc = crypt_cipher_new(ctx, CRYPT_ALG_KUZNYECHIK, &c);
            // Nothing has been created yet, so there is nothing to free on this path.
            if (rc != CRYPT_OK) {
                return rc;
            }
            crypt_mac_params master{};
            master.key_change = CRYPT_KEY_CHANGE_ACPKM_MASTER;
            master.master_section_size = 96;
            rc = crypt_mac_init(c, kKey.data(), 32, &master);
            // Stays null unless the duplication succeeds, so after a failure the caller receives
            // no object to free.
            crypt_cipher* copy = nullptr;
            if (rc == CRYPT_OK) {
                rc = crypt_cipher_dup(c, &copy);
            }
            // Runs whether or not the steps above succeeded, so the original can't leak. On
            // success the copy alone is handed out and the second lambda frees it.
            crypt_cipher_free(c);
            *out = copy;
            return rc;
        },
        [](void* c) { crypt_cipher_free(static_cast<crypt_cipher*>(c)); });
    // Fixes the number of allocations in the whole sequence. A change that adds or removes one in
    // creation, MAC init or duplication needs this number updated.
    EXPECT_EQ(made, 4);
}

TEST(BlockCores, MagmaIsParamZWithReversedWordsAndBlocks)
{
    Context ctx;
    auto ecb = modeParams(CRYPT_MODE_ECB, {}, CRYPT_KEY_CHANGE_NONE);
    for (uint32_t seed = 0; seed < 8; ++seed) {
        Bytes key = pseudoRandom(32, seed), block = pseudoRandom(8, seed + 40);
        Bytes wordsReversed = key;
        for (size_t w = 0; w < 32; w += 4) {
            // Reverses the bytes inside each 4-byte word and keeps the words in place: 00 01 02 03
            // 04 05 06 07 becomes 03 02 01 00 07 06 05 04.
            std::reverse(wordsReversed.begin() + w, wordsReversed.begin() + w + 4);
        }
        // The block is reversed as a whole, all 8 bytes, and the result has to be reversed back
        // before it equals Magma's.
        Bytes reversedBlock(block.rbegin(), block.rend());
        Bytes viaGost89 = runCipher(ctx, CRYPT_ALG_GOST89_Z, true, wordsReversed, ecb, reversedBlock);
        EXPECT_EQ(runCipher(ctx, CRYPT_ALG_MAGMA, true, key, ecb, block), Bytes(viaGost89.rbegin(), viaGost89.rend()));
    }
}
