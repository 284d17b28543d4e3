#include "gost94.h"

#include "memory.h"

#include <cstring>

namespace gost::gost94 {
namespace {

// A: (y4 || y3 || y2 || y1) -> ((y1 ^ y2) || y4 || y3 || y2), 64-bit blocks, y1 at bytes 0-7.
void transformA(uint8_t* y)
{
    uint8_t y1[8];
    std::memcpy(y1, y, 8);
    std::memmove(y, y + 8, 24);
    for (int i = 0; i < 8; ++i) {
        y[24 + i] = y1[i] ^ y[i];
    }
}

// P: byte φ(i + 1 + 4(k - 1)) = 8i + k of the standard, i = 0..3, k = 1..8.
void transformP(const uint8_t* w, uint8_t* key)
{
    for (int i = 0; i < 4; ++i) {
        for (int k = 0; k < 8; ++k) {
            key[i + 4 * k] = w[8 * i + k];
        }
    }
}

// ψ over sixteen 16-bit words: the new top word is the XOR of words 1, 2, 3, 4, 13 and 16.
void transformPsi(uint8_t* y)
{
    uint8_t lo = y[0] ^ y[2] ^ y[4] ^ y[6] ^ y[24] ^ y[30];
    uint8_t hi = y[1] ^ y[3] ^ y[5] ^ y[7] ^ y[25] ^ y[31];
    std::memmove(y, y + 2, 30);
    y[30] = lo;
    y[31] = hi;
}

void xorInto(uint8_t* out, const uint8_t* a, const uint8_t* b)
{
    for (int i = 0; i < 32; ++i) {
        out[i] = a[i] ^ b[i];
    }
}

// C3 of the standard, as a little-endian byte string.
constexpr uint8_t kC3[32] = {
    0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00,
    0x00, 0xFF, 0xFF, 0x00, 0xFF, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0xFF,
};

void encryptWithKey(const g89::Expanded& table, const uint8_t* key, const uint8_t* in, uint8_t* out)
{
    uint32_t k[8];
    for (int i = 0; i < 8; ++i) {
        k[i] = g89::loadLittle(key + 4 * i);
    }
    uint32_t n1 = g89::loadLittle(in), n2 = g89::loadLittle(in + 4);
    g89::encryptPlain(table, k, n1, n2);
    g89::storeLittle(out, n1);
    g89::storeLittle(out + 4, n2);
    wipe(k, sizeof(k));
}

void step(const g89::Expanded& table, uint8_t* h, const uint8_t* m)
{
    uint8_t u[32], v[32], w[32], key[32], s[32];
    std::memcpy(u, h, 32);
    std::memcpy(v, m, 32);
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            transformA(u);
            if (i == 2) {
                xorInto(u, u, kC3);
            }
            transformA(v);
            transformA(v);
        }
        xorInto(w, u, v);
        transformP(w, key);
        encryptWithKey(table, key, h + 8 * i, s + 8 * i);
    }
    for (int i = 0; i < 12; ++i) {
        transformPsi(s);
    }
    xorInto(s, s, m);
    transformPsi(s);
    xorInto(s, s, h);
    for (int i = 0; i < 61; ++i) {
        transformPsi(s);
    }
    std::memcpy(h, s, 32);
    wipe(u, sizeof(u));
    wipe(v, sizeof(v));
    wipe(w, sizeof(w));
    wipe(key, sizeof(key));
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
