#pragma once
// GOST 28147-89 and Magma block core: the S-box sets, the expanded substitution tables and the
// key states (plain for the GOST R 34.11-94 step, masked for cipher contexts).

#include "secret_lookup.h"

#include <cstddef>
#include <cstdint>

namespace gost::g89 {

enum class SboxSet { Test94, CryptoProHash94, Z, A, B, C, D };

// Eight rows of sixteen 4-bit values; row 0 substitutes the most significant nibble.
struct Sbox {
    uint8_t rows[8][16];
};

const Sbox& sbox(SboxSet set);

// Four tables of 256 words: table j maps byte j (from the top) of the sum to its substituted
// nibble pair at that byte, rotated left by 11, so a round is four lookups ORed together.
// The vector path substitutes nibbles instead: entry 16p + v of `low` (`high`) is the substitute of
// the value v as the low (high, shifted up) nibble of byte p from the bottom of the sum.
struct Expanded {
    uint32_t t[4][256];
    uint8_t low[64];
    uint8_t high[64];
};

void expand(const Sbox& box, Expanded& out);

inline uint32_t substitute(const Expanded& e, uint32_t x)
{
    return secretEntry(e.t[0], x >> 24) | secretEntry(e.t[1], (x >> 16) & 0xFF) |
           secretEntry(e.t[2], (x >> 8) & 0xFF) | secretEntry(e.t[3], x & 0xFF);
}

// Four independent encryptions with eight plain key words each, lane l under its own keys[l], their
// rounds side by side on the chosen core; N1/N2 as the standard names them (GOST R 34.11-94 only).
void encryptPlain4(const Expanded& e, const uint32_t (*keys)[8], uint32_t* n1, uint32_t* n2);

// One round's key in masked form: sum = ((N ^ sel) + a + m) ^ sel equals N + K_i for either
// selector, while a and m are random shares of K_i (sel = 0) or of NOT K_i plus one (sel = ~0).
struct MaskedRound {
    uint32_t a;
    uint32_t m;
    uint32_t sel;
};

struct MaskedKey {
    uint32_t maskM[8];
    uint32_t maskN[8];
    uint32_t selectors;      // bit r chooses the representation of round r
    MaskedRound enc[32];     // K1..K8 three times, K8..K1 once
    MaskedRound dec[32];     // K1..K8 once, K8..K1 three times
};

// Random bytes per mask refresh: 4 selector bytes and 64 bytes of mask words.
constexpr size_t kMaskBytes = 68;

// Key words as numbers K1..K8 (the caller reads them in the family's byte order). With fresh
// masks (kMaskBytes bytes) they replace the old ones; with null the old masks are reused.
void setMaskedKey(MaskedKey& key, const uint32_t* words, const uint8_t* freshMasks);

void encryptWords(const Expanded& e, const MaskedKey& key, uint32_t& n1, uint32_t& n2);
void decryptWords(const Expanded& e, const MaskedKey& key, uint32_t& n1, uint32_t& n2);
// Encrypts count independent blocks, several at once, their rounds interleaved.
void encryptBlocks(const Expanded& e, const MaskedKey& key, uint32_t* n1, uint32_t* n2, size_t count);
void decryptBlocks(const Expanded& e, const MaskedKey& key, uint32_t* n1, uint32_t* n2, size_t count);
// The 16-round MAC transform (K1..K8 twice); halves are kept in place.
void macWords(const Expanded& e, const MaskedKey& key, uint32_t& n1, uint32_t& n2);

inline uint32_t loadLittle(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline void storeLittle(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

inline uint32_t loadBig(const uint8_t* p)
{
    return uint32_t(p[3]) | uint32_t(p[2]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[0]) << 24;
}

inline void storeBig(uint8_t* p, uint32_t v)
{
    p[3] = uint8_t(v);
    p[2] = uint8_t(v >> 8);
    p[1] = uint8_t(v >> 16);
    p[0] = uint8_t(v >> 24);
}

}  // namespace gost::g89
