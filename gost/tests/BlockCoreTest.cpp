// The block cores against the published transformations and examples of their standards.

#include "CryptTest.h"
#include "counter.h"
#include "kuznyechik.h"
#include "memory.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace CryptTest;

namespace {

// Returns the first vector whose name begins with the prefix, so a prefix shared by several
// vectors reaches only the earliest one. Passing position 0 to rfind limits the match to the start
// of the name. A missing vector throws, so a test can't pass by checking nothing.
const nlohmann::json& namedCase(const std::string& algorithm, const std::string& prefix)
{
    for (const auto& c : vectors(algorithm)) {
        if (c.at("name").get<std::string>().rfind(prefix, 0) == 0) {
            return c;
        }
    }
    throw std::runtime_error("no vector " + prefix);
}

// The transform works in place, so the buffer that held the input is compared with the expected
// output.
void checkTransformation(const std::string& prefix, void (*transform)(uint8_t*))
{
    for (const auto& c : namedCase("kuznyechik", prefix).at("cases")) {
        Bytes b = hex(c.at("input").get<std::string>());
        transform(b.data());
        EXPECT_EQ(toHex(b), c.at("output").get<std::string>());
    }
}

// Encrypts a batch in frames below the caller's, where a later call finds what it left behind.
[[gnu::noinline]] void encryptBatch(const gost::kuz::MaskedKey& key)
{
    gost::kuz::Block blocks[64] = {};
    gost::kuz::encryptBlocks(key, blocks, blocks, 64);
    // The empty asm makes the compiler assume the array is read, so the encryption results can't
    // be optimised away.
    asm volatile("" : : "r"(blocks) : "memory");
}

// Zeroes the stack below the caller, so that what a later call finds there is its own.
[[gnu::noinline]] void clearStackBelow()
{
    // Has the same size as the area that stackHoldsRoundKey scans, so leftovers of the key
    // schedules can't be taken for those of the batch.
    uint8_t area[16384];
    gost::wipe(area, sizeof area);
    asm volatile("" : : "r"(area) : "memory");
}

// Whether the stack below the caller still holds one of the round keys K3..K10.
[[gnu::noinline]] bool stackHoldsRoundKey(const gost::kuz::PlainKey& plain)
{
    // Left uninitialised on purpose, since its old contents are what is examined. The asm makes
    // the compiler treat them as written, so the reads below really happen.
    uint8_t area[16384];
    asm volatile("" : : "r"(area) : "memory");
    for (size_t offset = 0; offset + 16 <= sizeof area; offset += 8) {
        // Index 2 is K3. K1 and K2 are the two halves of the cipher key itself, so the derived
        // keys start here.
        for (size_t r = 2; r < gost::kuz::kRounds; ++r) {
            if (std::memcmp(area + offset, plain.rk[r].w, 16) == 0) {
                return true;
            }
        }
    }
    return false;
}

}  // namespace

TEST(KuznyechikCore, BatchEncryptionLeavesNoPlainRoundKeyBehind)
{
    Bytes key = pseudoRandom(32, 7);
    gost::kuz::PlainKey plain;
    gost::kuz::setPlainKey(plain, key.data());
    gost::kuz::MaskedKey masked;
    gost::kuz::setMaskedKey(masked, key.data(), pseudoRandom(gost::kuz::kMaskBytes, 8).data());
    // The order matters: clear, encrypt, then search, with no other call between the last two,
    // because it could overwrite what the batch left.
    clearStackBelow(); // the key schedules above ran there
    encryptBatch(masked);
    EXPECT_FALSE(stackHoldsRoundKey(plain));
}

TEST(KuznyechikCore, TransformationsMatchTheStandard)
{
    checkTransformation("transformation S", gost::kuz::transformS);
    checkTransformation("transformation L", gost::kuz::transformL);
    // Swapping input and output of the same cases tests the inverse without vectors of its own.
    for (const auto& c : namedCase("kuznyechik", "transformation L").at("cases")) {
        Bytes b = hex(c.at("output").get<std::string>());
        gost::kuz::transformLInverse(b.data());
        EXPECT_EQ(toHex(b), c.at("input").get<std::string>());
    }
}

TEST(KuznyechikCore, PlainAndMaskedKeysEncryptTheExample)
{
    const auto& enc = namedCase("kuznyechik", "encryption");
    Bytes key = hex(enc.at("key").get<std::string>());
    Bytes plain = hex(enc.at("plaintext").get<std::string>());
    std::string expected = enc.at("ciphertext").get<std::string>();

    gost::kuz::PlainKey plainKey;
    gost::kuz::setPlainKey(plainKey, key.data());
    uint8_t out[16];
    gost::kuz::encryptPlain(plainKey, plain.data(), out);
    EXPECT_EQ(toHex(out, 16), expected);

    const auto& roundKeys = namedCase("kuznyechik", "key schedule").at("round_keys");
    for (size_t i = 0; i < roundKeys.size(); ++i) {
        EXPECT_EQ(toHex(reinterpret_cast<const uint8_t*>(plainKey.rk[i].w), 16), roundKeys[i].get<std::string>());
    }

    // Two mask sets must give the same ciphertext, which shows that the masks cancel out
    // completely.
    for (uint32_t seed : {1u, 2u}) {
        Bytes masks = pseudoRandom(gost::kuz::kMaskBytes, seed);
        gost::kuz::MaskedKey masked;
        gost::kuz::setMaskedKey(masked, key.data(), masks.data());
        gost::kuz::encrypt(masked, plain.data(), out);
        EXPECT_EQ(toHex(out, 16), expected);
        gost::kuz::decrypt(masked, out, out);
        EXPECT_EQ(toHex(out, 16), toHex(plain));
        // Five equal blocks, encrypted in place, must all give the example's ciphertext, whatever
        // their position in the batch.
        gost::kuz::Block blocks[5];
        for (auto& b : blocks) {
            b = gost::kuz::Block::load(plain.data());
        }
        gost::kuz::encryptBlocks(masked, blocks, blocks, 5);
        for (auto& b : blocks) {
            EXPECT_EQ(toHex(reinterpret_cast<const uint8_t*>(b.w), 16), expected);
        }
    }
}

// The counters of the modes and of the generator carry through every byte and wrap at the top.
TEST(BigEndianCounter, carriesThroughEveryByte)
{
    // In 00ffffff three bytes turn to 00 and the carry makes the top byte 01, while 12ffff00
    // changes its last byte alone.
    const std::pair<const char*, const char*> cases[] = {
        {"00000000", "00000001"}, {"000000ff", "00000100"}, {"00ffffff", "01000000"},
        {"12ffff00", "12ffff01"}, {"ffffffff", "00000000"}, {"7fffffffffffffff", "8000000000000000"},
    };
    for (const auto& [before, after] : cases) {
        Bytes value = hex(before);
        gost::incrementBigEndian(value.data(), value.size());
        EXPECT_EQ(toHex(value), after) << before;
    }
}
