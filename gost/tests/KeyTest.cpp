// Key export and import (RFC 7836 key wrap, R 1323565.1.017 KExp15) and key derivation
// (RFC 7836 KDF vectors, RFC 9189 TLSTREE vectors), with their argument rules.

#include "CipherTestSupport.h"
#include "gost/kdf.h"
#include "gost/keywrap.h"

#include <gcrypt.h>
#include <gtest/gtest.h>

#include <cstring>
#include <map>

using namespace CryptTest;

namespace {

// Checks key wrap, key export and key derivation against published vectors and against values the
// tests build step by step. Vector fields go through str and hex into bytes, then into the library
// call, and the result is compared as hex; wrapped and exported keys are also taken back and then
// damaged to see the refusal. The TLSTREE tests hold their trees in TreePtr, which must let go of
// them before the context is freed. The reset test replaces the context's allocator with one that
// records live blocks in a shared map, so it can search them for keys.
std::string str(const nlohmann::json& c, const char* field)
{
    return c.at(field).get<std::string>();
}

}  // namespace

TEST(KeyWrap, Rfc7836WrapAndUnwrap)
{
    Context ctx;
    for (const auto& c : vectors("gost28147_keywrap_rfc7836")) {
        Bytes kek = hex(str(c, "kek_derived")), cek = hex(str(c, "cek")), ukm = hex(str(c, "seed_ukm"));
        // the derived KEK itself comes from KDF_256 over label || 0x00 || seed
        Bytes message = hex(str(c, "label"));
        message.push_back(0);
        message.insert(message.end(), ukm.begin(), ukm.end());
        uint8_t derived[32];
        ASSERT_EQ(crypt_kdf_256(ctx, hex(str(c, "kek_e")).data(), 32, message.data(), message.size(), derived, 32),
                  CRYPT_OK);
        EXPECT_EQ(toHex(derived, 32), str(c, "kek_derived"));
        crypt_wrapped_key w{};
        ASSERT_EQ(crypt_key_wrap_gost89(ctx, CRYPT_ALG_GOST89_Z, kek.data(), 32, cek.data(), 32, ukm.data(),
                                        ukm.size(), &w),
                  CRYPT_OK);
        EXPECT_EQ(toHex(w.encrypted_key, 32), str(c, "cek_enc"));
        EXPECT_EQ(toHex(w.mac, 4), str(c, "cek_mac"));
        uint8_t back[32];
        ASSERT_EQ(crypt_key_unwrap_gost89(ctx, CRYPT_ALG_GOST89_Z, kek.data(), 32, &w, back, 32), CRYPT_OK);
        EXPECT_EQ(toHex(back, 32), str(c, "cek"));
        // Field 0 damages byte 7 of the encrypted key and field 1 damages byte 1 of the MAC;
        // either must make the unwrap fail.
        for (int field = 0; field < 2; ++field) {
            crypt_wrapped_key bad = w;
            (field ? bad.mac[1] : bad.encrypted_key[7]) ^= 0x10;
            EXPECT_EQ(crypt_key_unwrap_gost89(ctx, CRYPT_ALG_GOST89_Z, kek.data(), 32, &bad, back, 32),
                      CRYPT_INVALID_KEY);
            // The buffer held the right key from the successful unwrap, so 64 zero digits prove
            // that a failed unwrap clears its output.
            EXPECT_EQ(toHex(back, 32), std::string(64, '0'));
        }
    }
}

TEST(KeyWrap, CryptoProWrapDiversifiesWithCfbUnderTheKekItself)
{
    Context ctx;
    Bytes kek = pseudoRandom(32, 1), cek = pseudoRandom(32, 2), ukm = pseudoRandom(8, 3);
    // the diversification step by step with libgcrypt's CFB (no meshing)
    Bytes expected = kek;
    // There is one round for each UKM byte, and each round encrypts the key under itself, so the
    // result of one is both the key and the data of the next.
    for (int i = 0; i < 8; ++i) {
        uint32_t s1 = 0, s2 = 0;
        for (int j = 0; j < 8; ++j) {
            // The key is read as eight little-endian 32-bit words. Bit j of the UKM byte sends
            // word j to s1 when set and to s2 when clear: 0x05 puts words 0 and 2 in s1 and the
            // other six in s2. The sums wrap mod 2^32.
            uint32_t k = expected[4 * j] | expected[4 * j + 1] << 8 | expected[4 * j + 2] << 16 |
                         uint32_t(expected[4 * j + 3]) << 24;
            (ukm[i] >> j & 1 ? s1 : s2) += k;
        }
        uint8_t iv[8];
        // The IV is s1 followed by s2, each in little-endian order.
        for (int b = 0; b < 4; ++b) {
            iv[b] = uint8_t(s1 >> (8 * b));
            iv[4 + b] = uint8_t(s2 >> (8 * b));
        }
        gcry_cipher_hd_t hd;
        ASSERT_EQ(gcry_cipher_open(&hd, GCRY_CIPHER_GOST28147, GCRY_CIPHER_MODE_CFB, 0), 0u);
        gcry_cipher_setkey(hd, expected.data(), 32);
        // The S-box is selected by its OID and has to be the set behind CRYPT_ALG_GOST89_A, or the
        // two results could not agree.
        gcry_cipher_ctl(hd, GCRYCTL_SET_SBOX, const_cast<char*>("1.2.643.2.2.31.1"), 0);
        gcry_cipher_setiv(hd, iv, 8);
        // With a null input libgcrypt encrypts in place. Overwriting the key bytes does no harm,
        // as the handle has already taken the key.
        gcry_cipher_encrypt(hd, expected.data(), 32, nullptr, 0);
        gcry_cipher_close(hd);
    }
    // The library call also works in place, so it gets a copy and kek stays usable for the wrap
    // below.
    Bytes diversified = kek;
    ASSERT_EQ(crypt_key_diversify_cryptopro(ctx, CRYPT_ALG_GOST89_A, diversified.data(), 32, ukm.data(), 8), CRYPT_OK);
    EXPECT_EQ(diversified, expected);

    crypt_wrapped_key w{};
    ASSERT_EQ(crypt_key_wrap_4357(ctx, CRYPT_ALG_GOST89_A, kek.data(), 32, cek.data(), 32, ukm.data(), 8, &w), CRYPT_OK);
    crypt_wrapped_key direct{};
    // A plain wrap under the key diversified by hand must give the same encrypted key as the 4357
    // wrap under the original one.
    ASSERT_EQ(crypt_key_wrap_gost89(ctx, CRYPT_ALG_GOST89_A, expected.data(), 32, cek.data(), 32, ukm.data(), 8, &direct),
              CRYPT_OK);
    EXPECT_EQ(toHex(w.encrypted_key, 32), toHex(direct.encrypted_key, 32));
    uint8_t back[32];
    // Only the original KEK is passed in; the UKM needed to repeat the diversification comes from
    // the wrapped key structure.
    ASSERT_EQ(crypt_key_unwrap_4357(ctx, CRYPT_ALG_GOST89_A, kek.data(), 32, &w, back, 32), CRYPT_OK);
    EXPECT_EQ(Bytes(back, back + 32), cek);
}

TEST(KeyWrap, UkmLengthsAndArguments)
{
    Context ctx;
    Bytes kek = pseudoRandom(32, 4), cek = pseudoRandom(32, 5), ukm = pseudoRandom(12, 6);
    crypt_wrapped_key w{};
    ASSERT_EQ(crypt_key_wrap_gost89(ctx, CRYPT_ALG_GOST89_B, kek.data(), 32, cek.data(), 32, ukm.data(), 12, &w), CRYPT_OK);
    // The whole UKM is kept in the result, although only part of it enters the MAC.
    EXPECT_EQ(w.ukm_len, 12u);
    EXPECT_EQ(Bytes(w.ukm, w.ukm + 12), ukm);
    crypt_wrapped_key eight{};
    ASSERT_EQ(crypt_key_wrap_gost89(ctx, CRYPT_ALG_GOST89_B, kek.data(), 32, cek.data(), 32, ukm.data(), 8, &eight),
              CRYPT_OK);
    EXPECT_EQ(toHex(w.mac, 4), toHex(eight.mac, 4));  // the IMIT starts from the first 8 UKM bytes only
    uint8_t back[32];
    // Diversification works on exactly 8 UKM bytes, so a structure that carries 12 is refused here
    // even though the plain wrap accepted it.
    EXPECT_EQ(crypt_key_unwrap_4357(ctx, CRYPT_ALG_GOST89_B, kek.data(), 32, &w, back, 32), CRYPT_INVALID_LENGTH);
    EXPECT_EQ(crypt_key_wrap_gost89(ctx, CRYPT_ALG_MAGMA, kek.data(), 32, cek.data(), 32, ukm.data(), 8, &w),
              CRYPT_BAD_ALG);
    EXPECT_EQ(crypt_key_wrap_gost89(ctx, CRYPT_ALG_GOST89_B, kek.data(), 32, cek.data(), 32, ukm.data(), 7, &w),
              CRYPT_INVALID_LENGTH);
    EXPECT_EQ(crypt_key_unwrap_gost89(ctx, CRYPT_ALG_GOST89_B, kek.data(), 32, &eight, back, 31), CRYPT_INVALID_LENGTH);
}

TEST(KeyExport, KExp15AndKImp15)
{
    Context ctx;
    for (const auto& c : vectors("kexp15_r1323565_1_017")) {
        unsigned id = str(c, "cipher") == "magma" ? CRYPT_ALG_MAGMA : CRYPT_ALG_KUZNYECHIK;
        Bytes key = hex(str(c, "key_to_export")), mac = hex(str(c, "k_exp_mac")), enc = hex(str(c, "k_exp_enc"));
        Bytes iv = hex(str(c, "iv"));
        size_t len = 0;
        // A null output only asks for the size.
        ASSERT_EQ(crypt_kexp15(ctx, id, mac.data(), 32, enc.data(), 32, key.data(), 32, iv.data(), iv.size(), nullptr,
                               &len),
                  CRYPT_OK);
        // The export is the 32-byte key plus a MAC of one cipher block: 32 + 8 = 40 for Magma and
        // 32 + 16 = 48 for Kuznyechik.
        EXPECT_EQ(len, id == CRYPT_ALG_MAGMA ? 40u : 48u);
        Bytes out(len);
        // A separate variable takes the short length, so len keeps the full size for the real
        // call.
        size_t small = len - 1;
        EXPECT_EQ(crypt_kexp15(ctx, id, mac.data(), 32, enc.data(), 32, key.data(), 32, iv.data(), iv.size(),
                               out.data(), &small),
                  CRYPT_INVALID_LENGTH);
        ASSERT_EQ(crypt_kexp15(ctx, id, mac.data(), 32, enc.data(), 32, key.data(), 32, iv.data(), iv.size(),
                               out.data(), &len),
                  CRYPT_OK);
        EXPECT_EQ(toHex(out), str(c, "kexp15"));
        uint8_t back[32];
        ASSERT_EQ(crypt_kimp15(ctx, id, mac.data(), 32, enc.data(), 32, out.data(), out.size(), iv.data(), iv.size(),
                               back, 32),
                  CRYPT_OK);
        EXPECT_EQ(Bytes(back, back + 32), key);
        // Byte 3 lies in the encrypted key and the last byte in the encrypted MAC. Damage to
        // either gives the same error.
        for (size_t flip : {size_t(3), out.size() - 1}) {
            Bytes bad = out;
            bad[flip] ^= 1;
            EXPECT_EQ(crypt_kimp15(ctx, id, mac.data(), 32, enc.data(), 32, bad.data(), bad.size(), iv.data(),
                                   iv.size(), back, 32),
                      CRYPT_INVALID_KEY);
        }
        // This is the length that would be right for the other cipher, so the check has to depend
        // on the block size.
        Bytes wrongLength(id == CRYPT_ALG_MAGMA ? 48 : 40);
        EXPECT_EQ(crypt_kimp15(ctx, id, mac.data(), 32, enc.data(), 32, wrongLength.data(), wrongLength.size(),
                               iv.data(), iv.size(), back, 32),
                  CRYPT_INVALID_LENGTH);
        // The algorithm is checked even when only the size is asked for.
        EXPECT_EQ(crypt_kexp15(ctx, CRYPT_ALG_GOST89_Z, mac.data(), 32, enc.data(), 32, key.data(), 32, iv.data(),
                               iv.size(), nullptr, &len),
                  CRYPT_BAD_ALG);
    }
}

TEST(Kdf, Rfc7836Vectors)
{
    Context ctx;
    for (const auto& c : vectors("kdf_gostr3411_2012_256")) {
        Bytes message = hex(str(c, "label"));
        message.push_back(0);
        Bytes seed = hex(str(c, "seed"));
        message.insert(message.end(), seed.begin(), seed.end());
        uint8_t out[32];
        ASSERT_EQ(crypt_kdf_256(ctx, hex(str(c, "key")).data(), 32, message.data(), message.size(), out, 32), CRYPT_OK);
        EXPECT_EQ(toHex(out, 32), str(c, "output"));
        // The output length is fixed at 32 and a shorter one is refused, not filled with a
        // truncated key.
        EXPECT_EQ(crypt_kdf_256(ctx, hex(str(c, "key")).data(), 32, message.data(), message.size(), out, 31),
                  CRYPT_INVALID_LENGTH);
    }
    for (const auto& c : vectors("kdf_tree_gostr3411_2012_256")) {
        Bytes key = hex(str(c, "key"));
        Bytes message = hex(str(c, "label"));
        message.push_back(0);
        Bytes seed = hex(str(c, "seed"));
        message.insert(message.end(), seed.begin(), seed.end());
        // The vectors give the total length in bits, while the function takes bytes. The total is
        // part of what is hashed, so it must stay the same in the partial reads below.
        size_t l = c.at("L_bits").get<size_t>() / 8;
        size_t r = c.at("R_bytes");
        uint8_t out[64];
        ASSERT_EQ(crypt_kdf_tree(ctx, key.data(), 32, message.data(), message.size(), r, l, 0, 64, out), CRYPT_OK);
        EXPECT_EQ(toHex(out, 64), str(c, "k1") + str(c, "k2"));
        // Offset 32 starts at the second block, so k2 can be had without asking for k1.
        ASSERT_EQ(crypt_kdf_tree(ctx, key.data(), 32, message.data(), message.size(), r, l, 32, 32, out), CRYPT_OK);
        EXPECT_EQ(toHex(out, 32), str(c, "k2"));
        // This range crosses a block border: 12 bytes from the end of k1 and 18 from the start of
        // k2. In hex digits that is position 40, length 60.
        ASSERT_EQ(crypt_kdf_tree(ctx, key.data(), 32, message.data(), message.size(), r, l, 20, 30, out), CRYPT_OK);
        EXPECT_EQ(toHex(out, 30), (str(c, "k1") + str(c, "k2")).substr(40, 60));
        // A one-byte counter numbers at most 255 blocks of 32 bytes, which makes 8160 the largest
        // total; one byte more is refused.
        EXPECT_EQ(crypt_kdf_tree(ctx, key.data(), 32, message.data(), message.size(), 1, 8161, 0, 32, out),
                  CRYPT_INVALID_LENGTH);
        // The last block of the largest stream, at offset 8128, is still within reach.
        EXPECT_EQ(crypt_kdf_tree(ctx, key.data(), 32, message.data(), message.size(), 1, 8160, 8160 - 32, 32, out),
                  CRYPT_OK);
        // A counter of 5 bytes is outside the accepted range.
        EXPECT_EQ(crypt_kdf_tree(ctx, key.data(), 32, message.data(), message.size(), 5, 64, 0, 32, out), CRYPT_BAD_ARGS);
        // 40 + 32 = 72 runs past the declared total of 64.
        EXPECT_EQ(crypt_kdf_tree(ctx, key.data(), 32, message.data(), message.size(), 1, 64, 40, 32, out),
                  CRYPT_INVALID_LENGTH);
        EXPECT_EQ(crypt_kdf_tree(ctx, key.data(), 0, message.data(), message.size(), 1, 64, 0, 32, out),
                  CRYPT_INVALID_LENGTH);
    }
}

namespace {

struct TreeDeleter {
    void operator()(crypt_tlstree* t) const { crypt_tlstree_free(t); }
};
using TreePtr = std::unique_ptr<crypt_tlstree, TreeDeleter>;

// If creation fails, the pointer stays null and unique_ptr doesn't call the deleter, so the caller
// always gets an object it can let go of.
TreePtr newTree(crypt_ctx* ctx)
{
    crypt_tlstree* t = nullptr;
    EXPECT_EQ(crypt_tlstree_new(ctx, &t), CRYPT_OK);
    return TreePtr(t);
}

// The zero bits of a mask tell how many records share a key at that level. For Magma there are 38,
// 25 and 12, so the last level changes every 4096 records; for Kuznyechik there are 32, 19 and 6,
// so it changes every 64.
const crypt_tlstree_masks kMagmaMasks = {0xFFFFFFC000000000ull, 0xFFFFFFFFFE000000ull, 0xFFFFFFFFFFFFF000ull};
const crypt_tlstree_masks kKuznyechikMasks = {0xFFFFFFFF00000000ull, 0xFFFFFFFFFFF80000ull, 0xFFFFFFFFFFFFFFC0ull};

}  // namespace

TEST(TlsTree, Rfc9189VectorsInOrderAndFromScratch)
{
    Context ctx;
    for (auto [set, masks] : {std::pair{"tlstree_magma_ctr_omac", kMagmaMasks},
                              std::pair{"tlstree_kuznyechik_ctr_omac", kKuznyechikMasks}}) {
        // This tree lives through all vectors of a set, so keys it keeps from one sequence number
        // are put to the test at the next. The fresh tree below has nothing kept and must reach
        // the same result.
        auto running = newTree(ctx);
        bool keyed = false;
        for (const auto& c : vectors(set)) {
            uint64_t seq = c.at("seqnum");
            SCOPED_TRACE(std::string(set) + " " + std::to_string(seq));
            Bytes root = hex(str(c, "root_key"));
            // The key is set once, from the first vector, which requires all vectors of a set to
            // share one root key.
            if (!keyed) {
                ASSERT_EQ(crypt_tlstree_set_key(running.get(), root.data(), 32, &masks), CRYPT_OK);
                keyed = true;
            }
            uint8_t out[32];
            ASSERT_EQ(crypt_tlstree_derive(running.get(), seq, out, 32), CRYPT_OK);
            EXPECT_EQ(toHex(out, 32), str(c, "tlstree_key"));
            auto fresh = newTree(ctx);
            ASSERT_EQ(crypt_tlstree_set_key(fresh.get(), root.data(), 32, &masks), CRYPT_OK);
            ASSERT_EQ(crypt_tlstree_derive(fresh.get(), seq, out, 32), CRYPT_OK);
            EXPECT_EQ(toHex(out, 32), str(c, "tlstree_key"));
        }
    }
}

TEST(TlsTree, MasksStateAndCopies)
{
    Context ctx;
    auto t = newTree(ctx);
    uint8_t out[32];
    EXPECT_EQ(crypt_tlstree_derive(t.get(), 0, out, 32), CRYPT_NOT_INITIALIZED);
    Bytes root = pseudoRandom(32, 8);
    crypt_tlstree_masks allOnes = {~0ull, ~0ull, ~0ull};
    // The first mask has a hole in its run of ones, FF00FF, while the set after it swaps c1 and
    // c2, so that an upper level would change more often than the one below.
    crypt_tlstree_masks gap = {0xFF00FF0000000000ull, 0xFFFFFF0000000000ull, 0xFFFFFFFF00000000ull};
    crypt_tlstree_masks unordered = {kKuznyechikMasks.c2, kKuznyechikMasks.c1, kKuznyechikMasks.c3};
    for (const auto* bad : {&allOnes, &gap, &unordered}) {
        EXPECT_EQ(crypt_tlstree_set_key(t.get(), root.data(), 32, bad), CRYPT_BAD_ARGS);
    }
    EXPECT_EQ(crypt_tlstree_set_key(t.get(), root.data(), 31, &kMagmaMasks), CRYPT_INVALID_LENGTH);
    ASSERT_EQ(crypt_tlstree_set_key(t.get(), root.data(), 32, &kKuznyechikMasks), CRYPT_OK);
    uint8_t a[32], b[32];
    // Both numbers give 0x100 under the c3 mask, which clears the low six bits.
    ASSERT_EQ(crypt_tlstree_derive(t.get(), 0x100, a, 32), CRYPT_OK);
    ASSERT_EQ(crypt_tlstree_derive(t.get(), 0x13F, b, 32), CRYPT_OK);  // differs only below C3
    EXPECT_EQ(toHex(a, 32), toHex(b, 32));
    crypt_tlstree* copy = nullptr;
    ASSERT_EQ(crypt_tlstree_dup(t.get(), &copy), CRYPT_OK);
    TreePtr copied(copy);
    // Bit 40 lies within c1, so the first-level key has to be derived anew from the root. The copy
    // can only do that if it carries the root key and not just the current level keys.
    ASSERT_EQ(crypt_tlstree_derive(copy, 0x1ull << 40, a, 32), CRYPT_OK);
    ASSERT_EQ(crypt_tlstree_derive(t.get(), 0x1ull << 40, b, 32), CRYPT_OK);
    EXPECT_EQ(toHex(a, 32), toHex(b, 32));
    ASSERT_EQ(crypt_tlstree_reset(t.get()), CRYPT_OK);
    EXPECT_EQ(crypt_tlstree_derive(t.get(), 0, out, 32), CRYPT_NOT_INITIALIZED);
}

namespace {

// Live blocks of the recording allocator, to look for keys left in any object of a context.
std::map<void*, size_t>& liveBlocks()
{
    static std::map<void*, size_t> blocks;
    return blocks;
}

void* recordingAllocate(size_t size)
{
    void* block = std::malloc(size);
    liveBlocks()[block] = size;
    return block;
}

void recordingRelease(void* block)
{
    // The entry goes before the memory does, so a search never reads a block that has been
    // released.
    liveBlocks().erase(block);
    std::free(block);
}

bool anyBlockHolds(const Bytes& secret)
{
    for (const auto& [block, size] : liveBlocks()) {
        const auto* bytes = static_cast<const uint8_t*>(block);
        // Adding on the left avoids an unsigned wrap: for a block shorter than the secret, size
        // minus secret length would become a huge number.
        for (size_t i = 0; i + secret.size() <= size; ++i) {
            if (std::memcmp(bytes + i, secret.data(), secret.size()) == 0) {
                return true;
            }
        }
    }
    return false;
}

// KDF_j of RFC 9189 for a level key.
Bytes levelKey(crypt_ctx* ctx, const Bytes& key, char level, uint64_t x)
{
    // The message is the label "level1", "level2" or "level3", a zero byte, then the masked
    // sequence number as eight big-endian bytes.
    Bytes message = {'l', 'e', 'v', 'e', 'l', static_cast<uint8_t>(level), 0};
    for (int i = 7; i >= 0; --i) {
        message.push_back(static_cast<uint8_t>(x >> (8 * i)));
    }
    Bytes out(32);
    EXPECT_EQ(crypt_kdf_256(ctx, key.data(), key.size(), message.data(), message.size(), out.data(), 32), CRYPT_OK);
    return out;
}

}  // namespace

TEST(TlsTree, ResetLeavesNoLevelKeyInTheContext)
{
    crypt_ctx* ctx = newContextAllocatingWith(recordingAllocate, recordingRelease);
    {
        auto t = newTree(ctx);
        Bytes root = pseudoRandom(32, 5);
        // The value has set bits under every mask, so the levels get different inputs:
        // 0x123400000000, 0x123456780000 and 0x123456789A80.
        const uint64_t seq = 0x123456789ABCull;
        ASSERT_EQ(crypt_tlstree_set_key(t.get(), root.data(), 32, &kKuznyechikMasks), CRYPT_OK);
        Bytes k3(32);
        ASSERT_EQ(crypt_tlstree_derive(t.get(), seq, k3.data(), 32), CRYPT_OK);
        Bytes k1 = levelKey(ctx, root, '1', seq & kKuznyechikMasks.c1);
        Bytes k2 = levelKey(ctx, k1, '2', seq & kKuznyechikMasks.c2);
        // The chain built by hand must end in the key the tree gave. That proves k1 and k2 are the
        // real level keys, so searching for them means something.
        ASSERT_EQ(levelKey(ctx, k2, '3', seq & kKuznyechikMasks.c3), k3);
        ASSERT_EQ(crypt_tlstree_reset(t.get()), CRYPT_OK);
        // The test's own copies live in vectors outside the recording allocator, so a hit can only
        // come from memory of the context.
        for (const Bytes* secret : {&root, &k1, &k2, &k3}) {
            EXPECT_FALSE(anyBlockHolds(*secret));
        }
    }
    // The inner scope has already ended the tree, which has to go back through the allocator while
    // its context still exists.
    crypt_free(ctx);
}

TEST(KeyAllocation, TlsTreeEveryFailureGivesNoMemoryWithoutLeaks)
{
    EXPECT_EQ(checkEveryAllocationFailure(
                  [](crypt_ctx* ctx, void** out) {
                      crypt_tlstree* t = nullptr;
                      int rc = crypt_tlstree_new(ctx, &t);
                      crypt_tlstree* copy = nullptr;
                      if (rc == CRYPT_OK) {
                          rc = crypt_tlstree_dup(t, &copy);
                      }
                      // The original is freed on success and on failure alike; when creation
                      // itself failed, t is still null. Only the copy is handed out, and the
                      // second callback releases it.
                      crypt_tlstree_free(t);
                      *out = copy;
                      return rc;
                  },
                  [](void* t) { crypt_tlstree_free(static_cast<crypt_tlstree*>(t)); }),
              6);
}
