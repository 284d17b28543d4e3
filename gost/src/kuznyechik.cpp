#include "kuznyechik.h"

#include "kuznyechik_vector.h"
#include "memory.h"
#include "secret_lookup.h"

#include <array>

namespace gost {

// π of GOST R 34.12-2015 section 4.1.1 (GOST R 34.11-2012 uses the same substitution).
const uint8_t kPi[256] = {
    252, 238, 221, 17,  207, 110, 49,  22,  251, 196, 250, 218, 35,  197, 4,   77,
    233, 119, 240, 219, 147, 46,  153, 186, 23,  54,  241, 187, 20,  205, 95,  193,
    249, 24,  101, 90,  226, 92,  239, 33,  129, 28,  60,  66,  139, 1,   142, 79,
    5,   132, 2,   174, 227, 106, 143, 160, 6,   11,  237, 152, 127, 212, 211, 31,
    235, 52,  44,  81,  234, 200, 72,  171, 242, 42,  104, 162, 253, 58,  206, 204,
    181, 112, 14,  86,  8,   12,  118, 18,  191, 114, 19,  71,  156, 183, 93,  135,
    21,  161, 150, 41,  16,  123, 154, 199, 243, 145, 120, 111, 157, 158, 178, 177,
    50,  117, 25,  61,  255, 53,  138, 126, 109, 84,  198, 128, 195, 189, 13,  87,
    223, 245, 36,  169, 62,  168, 67,  201, 215, 121, 214, 246, 124, 34,  185, 3,
    224, 15,  236, 222, 122, 148, 176, 188, 220, 232, 40,  80,  78,  51,  10,  74,
    167, 151, 96,  115, 30,  0,   98,  68,  26,  184, 56,  130, 100, 159, 38,  65,
    173, 69,  70,  146, 39,  94,  85,  47,  140, 163, 165, 125, 105, 213, 149, 59,
    7,   88,  179, 64,  134, 172, 29,  247, 48,  55,  107, 228, 136, 217, 231, 137,
    225, 27,  131, 73,  76,  63,  248, 254, 141, 83,  170, 144, 202, 216, 133, 97,
    32,  113, 103, 164, 45,  43,  9,   91,  203, 155, 37,  208, 190, 229, 108, 82,
    89,  166, 116, 210, 230, 244, 180, 192, 209, 102, 175, 194, 57,  75,  99,  182,
};

namespace kuz {
namespace {

// Coefficients of the linear map l, by byte position (position 0 is the first byte, a15).
constexpr uint8_t kLinear[16] = {148, 32, 133, 16, 194, 192, 1, 251, 1, 192, 194, 16, 133, 32, 148, 1};

// Multiplication in GF(2^8) modulo x^8 + x^7 + x^6 + x + 1.
constexpr uint8_t gfMul(uint8_t a, uint8_t b)
{
    uint8_t r = 0;
    while (b) {
        if (b & 1) {
            r ^= a;
        }
        a = static_cast<uint8_t>((a << 1) ^ ((a & 0x80) ? 0xC3 : 0));
        b >>= 1;
    }
    return r;
}

uint8_t linearCombination(const uint8_t* a)
{
    uint8_t r = 0;
    for (int i = 0; i < 16; ++i) {
        r ^= gfMul(a[i], kLinear[i]);
    }
    return r;
}

void stepR(uint8_t* a)
{
    uint8_t t = linearCombination(a);
    std::memmove(a + 1, a, 15);
    a[0] = t;
}

void stepRInverse(uint8_t* a)
{
    uint8_t first = a[0];
    std::memmove(a, a + 1, 15);
    a[15] = first;
    // l over (old a[1..15], old a[0]) is l over the rotated block
    uint8_t t = linearCombination(a);
    a[15] = t;
}

// Encryption entry [i][v] = L(π(v) at position i); decryption entry [i][v] = L^-1(π^-1(v) at position i).
struct Tables {
    Block enc[16][256];
    Block dec[16][256];
    uint8_t piInv[256];
    Block constants[32];  // C_i = L(Vec128(i)), the key-schedule constants
};

// The images under `transform` (L or L^-1) of every byte value at one position of a block. Both are
// linear over GF(2), so the eight single bits are transformed and every other value is the XOR of
// the images of its bits: transforming all 4096 one-byte blocks cost every process that loads the
// library some 190 million instructions at start.
void linearImages(int position, void (*transform)(uint8_t*), Block (&images)[256])
{
    images[0] = Block{};
    for (int bit = 0; bit < 8; ++bit) {
        uint8_t b[16] = {};
        b[position] = static_cast<uint8_t>(1u << bit);
        transform(b);
        images[1 << bit] = Block::load(b);
    }
    for (int v = 3; v < 256; ++v) {
        const int lowest = v & -v;
        if (v != lowest) {
            images[v] = images[lowest] ^ images[v ^ lowest];
        }
    }
}

Tables buildTables()
{
    Tables t{};
    for (int v = 0; v < 256; ++v) {
        t.piInv[kPi[v]] = static_cast<uint8_t>(v);
    }
    Block images[256];
    for (int i = 0; i < 16; ++i) {
        linearImages(i, transformL, images);
        for (int v = 0; v < 256; ++v) {
            t.enc[i][v] = images[kPi[v]];
        }
        linearImages(i, transformLInverse, images);
        for (int v = 0; v < 256; ++v) {
            t.dec[i][v] = images[t.piInv[v]];
        }
    }
    for (int i = 0; i < 32; ++i) {
        uint8_t b[16] = {};
        b[15] = static_cast<uint8_t>(i + 1);
        transformL(b);
        t.constants[i] = Block::load(b);
    }
    return t;
}

const Tables kTables = buildTables();

// x ^= K for the round key K held as masked ^ mask. The barrier between the two XORs keeps the
// compiler from folding masked ^ mask into the plain key, once per round, as a shared subexpression.
inline void addMaskedKey(Block& x, const Block& masked, const Block& mask)
{
    x ^= masked;
    asm("" : "+r"(x.w[0]), "+r"(x.w[1]));
    x ^= mask;
}

inline uint8_t byteAt(const Block& x, int i)
{
    return static_cast<uint8_t>(x.w[i >> 3] >> ((i & 7) * 8));
}

// Entry v of a table row, v secret (see secret_lookup.h).
inline Block entry(const Block (&row)[256], size_t v)
{
#ifdef GOST_TAINT_LOOKUPS
    Block r{{0, 0}};
    for (size_t i = 0; i < 256; ++i) {
        const uint64_t mask = equalMask(i, v);
        r.w[0] |= row[i].w[0] & mask;
        r.w[1] |= row[i].w[1] & mask;
    }
    return r;
#else
    return row[v];
#endif
}

// One LS step (substitution then linear map) through the encryption tables.
inline Block lookup(const Block (&table)[16][256], const Block& x)
{
    Block r = entry(table[0], byteAt(x, 0));
    for (int i = 1; i < 16; ++i) {
        r ^= entry(table[i], byteAt(x, i));
    }
    return r;
}

inline Block substitute(const uint8_t (&box)[256], const Block& x)
{
    uint8_t b[16];
    x.store(b);
    for (auto& v : b) {
        v = secretEntry(box, v);
    }
    return Block::load(b);
}

// L^-1 through the decryption tables: they apply π^-1 first, so π goes in front.
Block inverseLinear(Block x)
{
#ifdef GOST_VECTOR_CODE
    if (cores::vectorChosen()) {
        return vector::inverseLinear(x);
    }
#endif
    return lookup(kTables.dec, substitute(kPi, x));
}

// LS of the key schedule.
Block substituteLinear(const Block& x)
{
#ifdef GOST_VECTOR_CODE
    if (cores::vectorChosen()) {
        return vector::substituteLinear(x);
    }
#endif
    return lookup(kTables.enc, x);
}

// The key schedule; the running pair is kept XOR-masked with s0 and s1 between steps.
void expand(const uint8_t* key32, const Block& s0, const Block& s1, Block* rk)
{
    Block a1 = Block::load(key32) ^ s0;
    Block a0 = Block::load(key32 + 16) ^ s1;
    rk[0] = a1 ^ s0;
    rk[1] = a0 ^ s1;
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 8; ++j) {
            Block next = substituteLinear(a1 ^ s0 ^ kTables.constants[8 * i + j]) ^ a0 ^ s1 ^ s0;
            a0 = a1 ^ s0 ^ s1;
            a1 = next;
        }
        rk[2 * i + 2] = a1 ^ s0;
        rk[2 * i + 3] = a0 ^ s1;
    }
    wipe(a1);
    wipe(a0);
}

}  // namespace

void transformS(uint8_t* block)
{
    for (int i = 0; i < 16; ++i) {
        block[i] = kPi[block[i]];
    }
}

void transformL(uint8_t* block)
{
    for (int i = 0; i < 16; ++i) {
        stepR(block);
    }
}

void transformLInverse(uint8_t* block)
{
    for (int i = 0; i < 16; ++i) {
        stepRInverse(block);
    }
}

void setPlainKey(PlainKey& key, const uint8_t* key32)
{
    expand(key32, Block{}, Block{}, key.rk);
}

void encryptPlain(const PlainKey& key, const uint8_t* in, uint8_t* out)
{
#ifdef GOST_VECTOR_CODE
    if (cores::vectorChosen()) {
        vector::encryptPlain(key, in, out);
        return;
    }
#endif
    Block x = Block::load(in);
    for (size_t r = 0; r < kRounds - 1; ++r) {
        x = lookup(kTables.enc, x ^ key.rk[r]);
    }
    (x ^ key.rk[kRounds - 1]).store(out);
}

void setMaskedKey(MaskedKey& key, const uint8_t* key32, const uint8_t* freshMasks)
{
    Block s0{}, s1{};
    if (freshMasks) {
        for (size_t i = 0; i < kRounds; ++i) {
            key.em[i] = Block::load(freshMasks + 16 * i);
            key.dm[i] = inverseLinear(key.em[i]);
        }
        s0 = Block::load(freshMasks + 160);
        s1 = Block::load(freshMasks + 176);
    }
    Block rk[kRounds];
    expand(key32, s0, s1, rk);
    for (size_t i = 0; i < kRounds; ++i) {
        key.ek[i] = rk[i] ^ key.em[i];
        key.dk[i] = inverseLinear(key.ek[i]);
    }
    wipe(rk, sizeof(rk));
    wipe(s0);
    wipe(s1);
}

void encrypt(const MaskedKey& key, const uint8_t* in, uint8_t* out)
{
#ifdef GOST_VECTOR_CODE
    if (cores::vectorChosen()) {
        vector::encrypt(key, in, out);
        return;
    }
#endif
    Block x = Block::load(in);
    for (size_t r = 0; r < kRounds - 1; ++r) {
        addMaskedKey(x, key.ek[r], key.em[r]);
        x = lookup(kTables.enc, x);
    }
    addMaskedKey(x, key.ek[kRounds - 1], key.em[kRounds - 1]);
    x.store(out);
}

void encryptBlocks(const MaskedKey& key, const Block* in, Block* out, size_t count)
{
#ifdef GOST_VECTOR_CODE
    if (cores::vectorChosen()) {
        vector::encryptBlocks(key, in, out, count);
        return;
    }
#endif
    constexpr size_t kLanes = 4;
    size_t done = 0;
    for (; done + kLanes <= count; done += kLanes) {
        Block x[kLanes];
        for (size_t l = 0; l < kLanes; ++l) {
            x[l] = in[done + l];
        }
        for (size_t r = 0; r < kRounds - 1; ++r) {
            for (size_t l = 0; l < kLanes; ++l) {
                addMaskedKey(x[l], key.ek[r], key.em[r]);
                x[l] = lookup(kTables.enc, x[l]);
            }
        }
        for (size_t l = 0; l < kLanes; ++l) {
            addMaskedKey(x[l], key.ek[kRounds - 1], key.em[kRounds - 1]);
            out[done + l] = x[l];
        }
    }
    for (; done < count; ++done) {
        uint8_t b[16];
        in[done].store(b);
        encrypt(key, b, b);
        out[done] = Block::load(b);
    }
}

void decrypt(const MaskedKey& key, const uint8_t* in, uint8_t* out)
{
#ifdef GOST_VECTOR_CODE
    if (cores::vectorChosen()) {
        vector::decrypt(key, in, out);
        return;
    }
#endif
    // With b = L^-1(state), every inverse round S^-1 L^-1 X[K] is one pass of the decryption
    // tables over b ^ L^-1(K); π first makes the first pass yield L^-1 of the input.
    Block b = lookup(kTables.dec, substitute(kPi, Block::load(in)));
    for (size_t r = kRounds - 1; r >= 2; --r) {
        addMaskedKey(b, key.dk[r], key.dm[r]);
        b = lookup(kTables.dec, b);
    }
    addMaskedKey(b, key.dk[1], key.dm[1]);
    b = substitute(kTables.piInv, b);
    addMaskedKey(b, key.ek[0], key.em[0]);
    b.store(out);
}

void decryptBlocks(const MaskedKey& key, const Block* in, Block* out, size_t count)
{
#ifdef GOST_VECTOR_CODE
    if (cores::vectorChosen()) {
        vector::decryptBlocks(key, in, out, count);
        return;
    }
#endif
    for (size_t i = 0; i < count; ++i) {
        uint8_t b[16];
        in[i].store(b);
        decrypt(key, b, b);
        out[i] = Block::load(b);
    }
}

}  // namespace kuz
}  // namespace gost
