#include "gost94.h"

#include "memory.h"

#include <cstring>

namespace gost::gost94 {
namespace {

// 256-bit values as four little-endian 64-bit blocks, y1 (bytes 0-7) first.
struct Value {
    uint64_t y[4];
};

uint64_t loadLittle64(const uint8_t* p)
{
    return uint64_t(g89::loadLittle(p)) | uint64_t(g89::loadLittle(p + 4)) << 32;
}

Value load(const uint8_t* p)
{
    return {{loadLittle64(p), loadLittle64(p + 8), loadLittle64(p + 16), loadLittle64(p + 24)}};
}

Value operator^(const Value& a, const Value& b)
{
    return {{a.y[0] ^ b.y[0], a.y[1] ^ b.y[1], a.y[2] ^ b.y[2], a.y[3] ^ b.y[3]}};
}

// A: (y4 || y3 || y2 || y1) -> ((y1 ^ y2) || y4 || y3 || y2).
Value transformA(const Value& v)
{
    return {{v.y[1], v.y[2], v.y[3], v.y[0] ^ v.y[1]}};
}

// Spreads the four bytes (two 16-bit halves) of a 32-bit value to every other byte (half) of 64 bits.
constexpr uint64_t spreadBytes(uint64_t x)
{
    x = (x | x << 16) & 0x0000FFFF0000FFFFull;
    return (x | x << 8) & 0x00FF00FF00FF00FFull;
}

constexpr uint64_t spreadHalves(uint64_t x)
{
    return (x | x << 16) & 0x0000FFFF0000FFFFull;
}

// P: byte φ(i + 1 + 4(k - 1)) = 8i + k of the standard, i = 0..3, k = 1..8, read as the eight
// little-endian key words: byte i of key word k is byte k of block i, a transposition of the 4 x 8
// bytes done by interleaving blocks 0 and 1, 2 and 3, then the two pairs.
void transformP(const Value& w, uint32_t* key)
{
    for (int half = 0; half < 2; ++half) {
        const int shift = 32 * half;
        auto bytesOf = [&w, shift](int i) { return spreadBytes(uint32_t(w.y[i] >> shift)); };
        // 16-bit unit j holds byte 4 half + j of block 0 (of block 2) with that of block 1 (3) above it
        const uint64_t low = bytesOf(0) | bytesOf(1) << 8;
        const uint64_t high = bytesOf(2) | bytesOf(3) << 8;
        for (int pair = 0; pair < 2; ++pair) {
            const uint64_t words =
                spreadHalves(uint32_t(low >> 32 * pair)) | spreadHalves(uint32_t(high >> 32 * pair)) << 16;
            key[4 * half + 2 * pair] = uint32_t(words);
            key[4 * half + 2 * pair + 1] = uint32_t(words >> 32);
        }
    }
}

// C3 of the standard.
constexpr Value kC3 = {{0xFF00FF00FF00FF00ull, 0x00FF00FF00FF00FFull, 0xFF0000FF00FFFF00ull, 0xFF00FFFF000000FFull}};

// ψ over sixteen 16-bit words (word 0 at the bottom) drops word 0 and makes the new top word from
// words 0, 1, 2, 3, 12 and 15. It is linear, word by word: each word of ψ^k(x) is the XOR of some
// words of x, recorded as a 16-bit set per word.
struct WordMap {
    uint16_t sources[16];
};

constexpr WordMap psiPower(int k)
{
    WordMap map{};
    for (int i = 0; i < 16; ++i) {
        map.sources[i] = static_cast<uint16_t>(1u << i);
    }
    for (; k > 0; --k) {
        const uint16_t* w = map.sources;
        const auto top = static_cast<uint16_t>(w[0] ^ w[1] ^ w[2] ^ w[3] ^ w[12] ^ w[15]);
        for (int i = 0; i < 15; ++i) {
            map.sources[i] = map.sources[i + 1];
        }
        map.sources[15] = top;
    }
    return map;
}

// The new h, ψ^61(h ^ ψ(m ^ ψ^12(s))), is ψ^61(h) ^ ψ^62(m) ^ ψ^74(s): sums of words fixed in
// advance, with no chain of ψ steps waiting on one another.
constexpr WordMap kPsi61 = psiPower(61);
constexpr WordMap kPsi62 = psiPower(62);
constexpr WordMap kPsi74 = psiPower(74);

// XORs into each word of out the words of x that `map` names. The sets are constants, so the
// unrolled selections fold into plain XORs.
inline void addMapped(const WordMap& map, const uint16_t* x, uint16_t* out)
{
#pragma GCC unroll 16
    for (int i = 0; i < 16; ++i) {
        uint16_t sum = 0;
#pragma GCC unroll 16
        for (int j = 0; j < 16; ++j) {
            sum ^= static_cast<uint16_t>(x[j] & (0u - ((map.sources[i] >> j) & 1u)));
        }
        out[i] ^= sum;
    }
}

void mixOutput(const uint8_t* s, const uint8_t* m, uint8_t* h)
{
    uint16_t words[3][16], out[16] = {};
    std::memcpy(words[0], s, 32);
    std::memcpy(words[1], m, 32);
    std::memcpy(words[2], h, 32);
    addMapped(kPsi74, words[0], out);
    addMapped(kPsi62, words[1], out);
    addMapped(kPsi61, words[2], out);
    std::memcpy(h, out, 32);
    wipe(words, sizeof(words));
    wipe(out, sizeof(out));
}

void step(const g89::Expanded& table, uint8_t* h, const uint8_t* m)
{
    Value u = load(h), v = load(m);
    uint32_t keys[4][8], n1[4], n2[4];
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            u = transformA(u);
            if (i == 2) {
                u = u ^ kC3;
            }
            v = transformA(transformA(v));
        }
        transformP(u ^ v, keys[i]);
        n1[i] = g89::loadLittle(h + 8 * i);
        n2[i] = g89::loadLittle(h + 8 * i + 4);
    }
    // The four encryptions of a step depend on h and m alone, not on one another.
    g89::encryptPlain4(table, keys, n1, n2);
    uint8_t s[32];
    for (int i = 0; i < 4; ++i) {
        g89::storeLittle(s + 8 * i, n1[i]);
        g89::storeLittle(s + 8 * i + 4, n2[i]);
    }
    mixOutput(s, m, h);
    wipe(u);
    wipe(v);
    wipe(keys, sizeof(keys));
    wipe(n1, sizeof(n1));
    wipe(n2, sizeof(n2));
    wipe(s, sizeof(s));
}

// a = a + b mod 2^256, in four 64-bit limbs.
void add256(uint8_t* a, const uint8_t* b)
{
    uint64_t carry = 0;
    for (int i = 0; i < 32; i += 8) {
        const uint64_t x = loadLittle64(a + i), y = loadLittle64(b + i);
        const uint64_t sum = x + y + carry;
        // carry out of x + y + carry, computed without a branch
        carry = ((x & y) | ((x | y) & ~sum)) >> 63;
        g89::storeLittle(a + i, uint32_t(sum));
        g89::storeLittle(a + i + 4, uint32_t(sum >> 32));
    }
}

void processBlock(State& s, const uint8_t* block)
{
    step(s.table, s.h, block);
    add256(s.sigma, block);
}

}  // namespace

void start(State& s, g89::SboxSet set)
{
    std::memset(&s, 0, sizeof(s));
    g89::expand(g89::sbox(set), s.table);
}

void absorb(State& s, const uint8_t* data, size_t len)
{
    s.length += len;
    if (s.buffered) {
        size_t take = 32 - s.buffered < len ? 32 - s.buffered : len;
        std::memcpy(s.buffer + s.buffered, data, take);
        s.buffered += take;
        data += take;
        len -= take;
        if (s.buffered < 32) {
            return;
        }
        processBlock(s, s.buffer);
        s.buffered = 0;
    }
    for (; len >= 32; data += 32, len -= 32) {
        processBlock(s, data);
    }
    std::memcpy(s.buffer, data, len);
    s.buffered = len;
}

void finish(State& s, uint8_t* out)
{
    if (s.buffered) {
        std::memset(s.buffer + s.buffered, 0, 32 - s.buffered);
        processBlock(s, s.buffer);
    }
    uint8_t bits[32] = {};
    uint64_t low = s.length << 3;
    uint64_t high = s.length >> 61;
    std::memcpy(bits, &low, 8);
    std::memcpy(bits + 8, &high, 8);
    step(s.table, s.h, bits);
    step(s.table, s.h, s.sigma);
    std::memcpy(out, s.h, 32);
    wipe(s);
}

}  // namespace gost::gost94
