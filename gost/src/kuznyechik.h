#pragma once
// Kuznyechik (GOST R 34.12-2015) block core: blocks and keys are byte strings in the order the
// standard prints them (first byte most significant), held as two 64-bit words loaded from memory.

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace gost {

// The byte substitution π shared by Kuznyechik and Streebog.
extern const uint8_t kPi[256];

namespace kuz {

struct Block {
    uint64_t w[2];

    static Block load(const uint8_t* p)
    {
        Block b;
        std::memcpy(b.w, p, 16);
        return b;
    }
    void store(uint8_t* p) const { std::memcpy(p, w, 16); }
    Block operator^(const Block& o) const { return {{w[0] ^ o.w[0], w[1] ^ o.w[1]}}; }
    Block& operator^=(const Block& o)
    {
        w[0] ^= o.w[0];
        w[1] ^= o.w[1];
        return *this;
    }
};

constexpr size_t kBlockSize = 16;
constexpr size_t kKeySize = 32;
constexpr size_t kRounds = 10;

// Ten plain round keys: only the library's random generator holds its key this way.
struct PlainKey {
    Block rk[kRounds];
};

// Round keys XOR-masked with random masks, for both directions; never the plain keys.
struct MaskedKey {
    Block ek[kRounds];  // K_i ^ em_i
    Block em[kRounds];
    Block dk[kRounds];  // L^-1(K_i) ^ dm_i
    Block dm[kRounds];
};

// Bytes drawn per mask refresh: ten round-key masks and eight masks of the schedule's values.
constexpr size_t kMaskBytes = 160 + 128;

void setPlainKey(PlainKey& key, const uint8_t* key32);
void encryptPlain(const PlainKey& key, const uint8_t* in, uint8_t* out);

// With fresh masks (kMaskBytes random bytes) the masks are replaced; with null they are kept.
void setMaskedKey(MaskedKey& key, const uint8_t* key32, const uint8_t* freshMasks);
void encrypt(const MaskedKey& key, const uint8_t* in, uint8_t* out);
void decrypt(const MaskedKey& key, const uint8_t* in, uint8_t* out);
// Encrypts count independent blocks (the counter modes keep several in flight).
void encryptBlocks(const MaskedKey& key, const Block* in, Block* out, size_t count);
void decryptBlocks(const MaskedKey& key, const Block* in, Block* out, size_t count);

// The standard's transformations, exposed for their published test vectors.
void transformS(uint8_t* block);
void transformL(uint8_t* block);
void transformLInverse(uint8_t* block);

}  // namespace kuz
}  // namespace gost
