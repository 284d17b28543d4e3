/*
 * Turns an S-box and a key into ready-made round data, then runs 32 Feistel rounds per block, or
 * 16 for the MAC. The tables from expand must be filled before a cipher call, and so must the
 * schedules from setMaskedKey, except for encryptPlain4, which takes plain key words. Encryption
 * and decryption share one round loop and differ only in the schedule they read. Each cipher entry
 * point first asks whether the vector core is chosen and otherwise works through the tables here.
 */
#include "gost89.h"

#include "gost89_vector.h"
#include "memory.h"

#include <cstring>

namespace gost::g89 {
namespace {

inline uint32_t rotl11(uint32_t x)
{
    return x << 11 | x >> 21;
}

// Key word used by encryption round r: K1..K8 three times, then K8..K1.
constexpr int encryptionKeyIndex(int r)
{
    // Round 9 gives index 1 (K2), round 24 gives 7 (K8) and round 31 gives 0 (K1).
    return r < 24 ? r % 8 : 7 - r % 8;
}

// Decryption runs the encryption rounds backwards.
constexpr int decryptionKeyIndex(int r)
{
    // Rounds 0 to 7 give K1..K8 and the rest K8..K1 three times: r = 8 mirrors encryption round
    // 23, index 7.
    return encryptionKeyIndex(31 - r);
}

inline uint32_t maskedSum(uint32_t n, const MaskedRound& r)
{
    // With sel = ~0 the shares add up to -K, and ~(~n - K) = n + K: for n = 5 and K = 3, ~5 = -6,
    // -6 - 3 = -9, ~(-9) = 8. The shares join the data one after the other, so the bare key is not
    // formed as an operand.
    return ((n ^ r.sel) + r.a + r.m) ^ r.sel;
}

// Halves are never exchanged; the rounds update b and a in turn, two per pass, so Rounds must be
// even. A 32-round caller has to store the results crosswise.
template <int Rounds, class Sum>
inline void feistel(const Expanded& e, uint32_t& n1, uint32_t& n2, Sum sum)
{
    uint32_t a = n1, b = n2;
    for (int r = 0; r < Rounds; r += 2) {
        b ^= substitute(e, sum(a, r));
        a ^= substitute(e, sum(b, r + 1));
    }
    n1 = a;
    n2 = b;
}

}  // namespace

void expand(const Sbox& box, Expanded& out)
{
    for (int j = 0; j < 4; ++j) {
        for (int v = 0; v < 256; ++v) {
            // Row 2j serves the upper nibble of the byte. Rotating here saves it in every round:
            // for j = 3 a pair 0xAB is stored as 0xAB << 11 = 0x55800.
            uint32_t pair = uint32_t(box.rows[2 * j][v >> 4]) << 4 | box.rows[2 * j + 1][v & 15];
            out.t[j][v] = rotl11(pair << (8 * (3 - j)));
        }
        for (int v = 0; v < 16; ++v) {
            // These tables count bytes from the bottom, so j = 0, the top byte, fills entries 48
            // to 63. They stay unrotated because the vector round rotates after its lookup.
            out.low[16 * (3 - j) + v] = box.rows[2 * j + 1][v];
            out.high[16 * (3 - j) + v] = static_cast<uint8_t>(box.rows[2 * j][v] << 4);
        }
    }
}

// The four encryptions run side by side on either core: four lanes of one vector register, or four
// interleaved table rounds, so that a step waits on one round latency chain, not on four.
void encryptPlain4(const Expanded& e, const uint32_t (*keys)[8], uint32_t* n1, uint32_t* n2)
{
#ifdef GOST_VECTOR_CODE
    if (cores::vectorChosen()) {
        vector::encryptPlain4(e, keys, n1, n2);
        return;
    }
#endif
    uint32_t a[4] = {n1[0], n1[1], n1[2], n1[3]};
    uint32_t b[4] = {n2[0], n2[1], n2[2], n2[3]};
    for (int r = 0; r < 32; r += 2) {
        const int even = encryptionKeyIndex(r), odd = encryptionKeyIndex(r + 1);
        for (int l = 0; l < 4; ++l) {
            b[l] ^= substitute(e, a[l] + keys[l][even]);
        }
        for (int l = 0; l < 4; ++l) {
            a[l] ^= substitute(e, b[l] + keys[l][odd]);
        }
    }
    // the last round does not swap the halves
    for (int l = 0; l < 4; ++l) {
        n1[l] = b[l];
        n2[l] = a[l];
    }
}

void setMaskedKey(MaskedKey& key, const uint32_t* words, const uint8_t* freshMasks)
{
    // Bytes 0-3 are the selectors, 4-35 maskM and 36-67 maskN. With null, the masks already in key
    // are used, so an earlier call must have set them.
    if (freshMasks) {
        key.selectors = loadLittle(freshMasks);
        for (int i = 0; i < 8; ++i) {
            key.maskM[i] = loadLittle(freshMasks + 4 + 4 * i);
            key.maskN[i] = loadLittle(freshMasks + 36 + 4 * i);
        }
    }
    auto build = [&](MaskedRound* rounds, int (*index)(int)) {
        for (int r = 0; r < 32; ++r) {
            int i = index(r);
            // The selectors are random and secret: masks choose the representation, not branches.
            uint32_t sel = 0u - (key.selectors >> r & 1);
            uint32_t a = words[i] - key.maskM[i];     // A_i = K_i - M_i
            uint32_t b = ~words[i] - key.maskN[i];    // B_i = NOT K_i - N_i
            rounds[r].sel = sel;
            rounds[r].a = (b & sel) | (a & ~sel);
            // The extra 1 makes the shares sum to ~K + 1 = -K: for K = 3 and N = 10, a = -14 and m
            // = 11 give -3.
            rounds[r].m = ((key.maskN[i] + 1) & sel) | (key.maskM[i] & ~sel);
        }
    };
    build(key.enc, [](int r) { return encryptionKeyIndex(r); });
    build(key.dec, [](int r) { return decryptionKeyIndex(r); });
}

void encryptWords(const Expanded& e, const MaskedKey& key, uint32_t& n1, uint32_t& n2)
{
#ifdef GOST_VECTOR_CODE
    if (cores::vectorChosen()) {
        vector::encryptWords(e, key, n1, n2);
        return;
    }
#endif
    uint32_t a = n1, b = n2;
    feistel<32>(e, a, b, [&key](uint32_t n, int r) { return maskedSum(n, key.enc[r]); });
    // Storing crosswise lets decryption round 0 form the same sum as encryption round 31 and
    // cancel its XOR.
    n1 = b;
    n2 = a;
}

namespace {

// Four independent blocks at once, their rounds interleaved.
void encryptWords4(const Expanded& e, const MaskedKey& key, uint32_t* n1, uint32_t* n2)
{
    uint32_t a[4] = {n1[0], n1[1], n1[2], n1[3]};
    uint32_t b[4] = {n2[0], n2[1], n2[2], n2[3]};
    for (int r = 0; r < 32; r += 2) {
        const MaskedRound& even = key.enc[r];
        const MaskedRound& odd = key.enc[r + 1];
        for (int l = 0; l < 4; ++l) {
            b[l] ^= substitute(e, maskedSum(a[l], even));
        }
        for (int l = 0; l < 4; ++l) {
            a[l] ^= substitute(e, maskedSum(b[l], odd));
        }
    }
    for (int l = 0; l < 4; ++l) {
        n1[l] = b[l];
        n2[l] = a[l];
    }
}

}  // namespace

void encryptBlocks(const Expanded& e, const MaskedKey& key, uint32_t* n1, uint32_t* n2, size_t count)
{
#ifdef GOST_VECTOR_CODE
    if (cores::vectorChosen()) {
        vector::encryptBlocks(e, key, n1, n2, count);
        return;
    }
#endif
    // Ten blocks run as two groups of four and two single ones; zero blocks leave the arrays
    // untouched. Writing done + 4 <= count avoids the wrap of count - 4 for small counts.
    size_t done = 0;
    for (; done + 4 <= count; done += 4) {
        encryptWords4(e, key, n1 + done, n2 + done);
    }
    for (; done < count; ++done) {
        encryptWords(e, key, n1[done], n2[done]);
    }
}

void decryptBlocks(const Expanded& e, const MaskedKey& key, uint32_t* n1, uint32_t* n2, size_t count)
{
#ifdef GOST_VECTOR_CODE
    if (cores::vectorChosen()) {
        vector::decryptBlocks(e, key, n1, n2, count);
        return;
    }
#endif
    for (size_t i = 0; i < count; ++i) {
        decryptWords(e, key, n1[i], n2[i]);
    }
}

void decryptWords(const Expanded& e, const MaskedKey& key, uint32_t& n1, uint32_t& n2)
{
#ifdef GOST_VECTOR_CODE
    if (cores::vectorChosen()) {
        vector::decryptWords(e, key, n1, n2);
        return;
    }
#endif
    uint32_t a = n1, b = n2;
    feistel<32>(e, a, b, [&key](uint32_t n, int r) { return maskedSum(n, key.dec[r]); });
    n1 = b;
    n2 = a;
}

void macWords(const Expanded& e, const MaskedKey& key, uint32_t& n1, uint32_t& n2)
{
#ifdef GOST_VECTOR_CODE
    if (cores::vectorChosen()) {
        vector::macWords(e, key, n1, n2);
        return;
    }
#endif
    // The first 16 encryption rounds already are K1..K8 twice, so no schedule of its own is
    // needed.
    feistel<16>(e, n1, n2, [&key](uint32_t n, int r) { return maskedSum(n, key.enc[r]); });
}

}  // namespace gost::g89
