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

// P: byte φ(i + 1 + 4(k - 1)) = 8i + k of the standard, i = 0..3, k = 1..8, read as the eight
// little-endian key words: byte i of key word k is byte k of block i.
void transformP(const Value& w, uint32_t* key)
{
    for (int k = 0; k < 8; ++k) {
        uint32_t word = 0;
        for (int i = 0; i < 4; ++i) {
            word |= uint32_t(w.y[i] >> (8 * k) & 0xFF) << (8 * i);
        }
        key[k] = word;
    }
}

// C3 of the standard.
constexpr Value kC3 = {{0xFF00FF00FF00FF00ull, 0x00FF00FF00FF00FFull, 0xFF0000FF00FFFF00ull, 0xFF00FFFF000000FFull}};

// The output transformation ψ^61(h ^ ψ(m ^ ψ^12(s))), ψ over sixteen 16-bit words (word 1 at the
// bottom) making the new top word from words 1, 2, 3, 4, 13 and 16. Applied again and again the
// words form a linear recurrence, so each ψ^k is the window k words further along the sequence.
void mixOutput(const uint8_t* s, const uint8_t* m, uint8_t* h)
{
    constexpr int kSteps = 12 + 1 + 61;
    uint16_t x[16 + kSteps], words[16];
    std::memcpy(x, s, 32);
    auto extend = [&x](int from, int to) {
        for (int j = from; j < to; ++j) {
            x[16 + j] = x[j] ^ x[j + 1] ^ x[j + 2] ^ x[j + 3] ^ x[j + 12] ^ x[j + 15];
        }
    };
    extend(0, 12);
    std::memcpy(words, m, 32);
    for (int i = 0; i < 16; ++i) {
        x[12 + i] ^= words[i];
    }
    extend(12, 13);
    std::memcpy(words, h, 32);
    for (int i = 0; i < 16; ++i) {
        x[13 + i] ^= words[i];
    }
    extend(13, kSteps);
    std::memcpy(h, x + kSteps, 32);
    wipe(x, sizeof(x));
    wipe(words, sizeof(words));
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

void add256(uint8_t* a, const uint8_t* b)
{
    unsigned carry = 0;
    for (int i = 0; i < 32; ++i) {
        unsigned sum = unsigned(a[i]) + b[i] + carry;
        a[i] = uint8_t(sum);
        carry = sum >> 8;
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
