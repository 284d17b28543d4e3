// GOST 28147-89 and Magma in AVX-512 registers, sixteen blocks to a register (one 32-bit half per
// lane). No memory access here takes its address from the key, the masks or the data: the eight
// 4-bit S-boxes are 64-byte tables held whole in two registers and looked up with VPERMB, where a
// nibble of the secret sum (with its byte position) selects a register byte, never an address. Every
// load and store is of the context's tables, its key state or the caller's blocks, at addresses fixed
// by the call.

#include "gost89_vector.h"

#ifdef GOST_VECTOR_CODE

#include <immintrin.h>

namespace gost::g89::vector {
namespace {

struct Boxes {
    __m512i low;
    __m512i high;
};

GOST_VECTOR_TARGET inline Boxes loadBoxes(const Expanded& e)
{
    return {_mm512_loadu_si512(e.low), _mm512_loadu_si512(e.high)};
}

// The zero-masking forms below keep every lane: the plain ones read an undefined value, which GCC
// reports as uninitialised.
constexpr __mmask16 kAll = 0xFFFF;

// other ^ f(x), f the round function of the sum x: every nibble substituted, then the rotation by 11.
// The index of a nibble is the nibble with the byte's position in its word above it: (x & 0x0F) | 16p
// per byte. The two substituted halves are rotated apart and ORed into the XOR.
GOST_VECTOR_TARGET inline __m512i round(const Boxes& boxes, __m512i other, __m512i x)
{
    const __m512i nibbles = _mm512_set1_epi8(0x0F);
    const __m512i positions = _mm512_set1_epi32(0x30201000);
    const __m512i lowIndex = _mm512_ternarylogic_epi32(x, nibbles, positions, 0xEA);
    const __m512i highIndex = _mm512_ternarylogic_epi32(_mm512_maskz_srli_epi32(kAll, x, 4), nibbles, positions, 0xEA);
    const __m512i low = _mm512_maskz_permutexvar_epi8(~__mmask64{0}, lowIndex, boxes.low);
    const __m512i high = _mm512_maskz_permutexvar_epi8(~__mmask64{0}, highIndex, boxes.high);
    // A ^ (B | C)
    return _mm512_ternarylogic_epi32(other, _mm512_maskz_rol_epi32(kAll, low, 11), _mm512_maskz_rol_epi32(kAll, high, 11), 0x1E);
}

GOST_VECTOR_TARGET inline __m512i spread(uint32_t v)
{
    return _mm512_set1_epi32(static_cast<int>(v));
}

// The masked sum ((N ^ sel) + a + m) ^ sel of each round, formed as N + s·a + s·m with s = 1 for
// sel = 0 and s = -1 for sel = ~0 (~(~N + y) = N - y), so that only two additions lie on the path of
// the data; s·v = (v ^ sel) - sel. The barrier keeps the compiler from adding the two shares into
// the key first.
struct MaskedSums {
    const MaskedRound* rounds;

    GOST_VECTOR_TARGET static __m512i withSign(uint32_t v, __m512i sel)
    {
        return _mm512_sub_epi32(_mm512_xor_si512(spread(v), sel), sel);
    }

    GOST_VECTOR_TARGET __m512i operator()(__m512i n, int r) const
    {
        const __m512i sel = spread(rounds[r].sel);
        __m512i x = _mm512_add_epi32(n, withSign(rounds[r].a, sel));
        asm("" : "+v"(x));
        return _mm512_add_epi32(x, withSign(rounds[r].m, sel));
    }
};

// N + K for four blocks, one to a lane, each under its own plain key (the four encryptions of a
// GOST R 34.11-94 step side by side): lane l of word i holds keys[l][i], K1..K8 three times and
// K8..K1 once. The other lanes add zero and are never stored.
struct PlainSums4 {
    __m512i words[8];

    GOST_VECTOR_TARGET explicit PlainSums4(const uint32_t (*keys)[8])
    {
        for (int i = 0; i < 8; ++i) {
            words[i] = _mm512_maskz_set1_epi32(0x1, static_cast<int>(keys[0][i]));
            for (int l = 1; l < 4; ++l) {
                words[i] = _mm512_mask_set1_epi32(words[i], static_cast<__mmask16>(1u << l), static_cast<int>(keys[l][i]));
            }
        }
    }

    GOST_VECTOR_TARGET __m512i operator()(__m512i n, int r) const
    {
        return _mm512_add_epi32(n, words[r < 24 ? r % 8 : 7 - r % 8]);
    }
};

template <int Rounds, class Sums, size_t N>
GOST_VECTOR_TARGET inline void feistel(const Boxes& boxes, const Sums& sum, __m512i (&a)[N], __m512i (&b)[N])
{
    for (int r = 0; r < Rounds; r += 2) {
        for (size_t l = 0; l < N; ++l) {
            b[l] = round(boxes, b[l], sum(a[l], r));
        }
        for (size_t l = 0; l < N; ++l) {
            a[l] = round(boxes, a[l], sum(b[l], r + 1));
        }
    }
}

GOST_VECTOR_TARGET inline uint32_t lane0(__m512i x)
{
    uint32_t v;
    _mm512_mask_storeu_epi32(&v, 1, x);
    return v;
}

// One block in every lane; `swap` is the full cipher's last round, which leaves the halves in place.
template <int Rounds, class Sums>
GOST_VECTOR_TARGET inline void oneBlock(const Expanded& e, const Sums& sum, uint32_t& n1, uint32_t& n2, bool swap)
{
    __m512i a[1] = {spread(n1)}, b[1] = {spread(n2)};
    feistel<Rounds>(loadBoxes(e), sum, a, b);
    n1 = lane0(swap ? b[0] : a[0]);
    n2 = lane0(swap ? a[0] : b[0]);
}

// Thirty-two blocks (two registers a half) at a time, then sixteen at a time, the last group by
// masked loads.
GOST_VECTOR_TARGET void runBlocks(const Expanded& e, const MaskedSums& sum, uint32_t* n1, uint32_t* n2, size_t count)
{
    const Boxes boxes = loadBoxes(e);
    size_t done = 0;
    for (; done + 32 <= count; done += 32) {
        __m512i a[2] = {_mm512_loadu_si512(n1 + done), _mm512_loadu_si512(n1 + done + 16)};
        __m512i b[2] = {_mm512_loadu_si512(n2 + done), _mm512_loadu_si512(n2 + done + 16)};
        feistel<32>(boxes, sum, a, b);
        for (size_t l = 0; l < 2; ++l) {
            _mm512_storeu_si512(n1 + done + 16 * l, b[l]);
            _mm512_storeu_si512(n2 + done + 16 * l, a[l]);
        }
    }
    for (; done < count; done += 16) {
        const size_t blocks = count - done < 16 ? count - done : 16;
        const auto lanes = static_cast<__mmask16>((1u << blocks) - 1);
        __m512i a[1] = {_mm512_maskz_loadu_epi32(lanes, n1 + done)};
        __m512i b[1] = {_mm512_maskz_loadu_epi32(lanes, n2 + done)};
        feistel<32>(boxes, sum, a, b);
        _mm512_mask_storeu_epi32(n1 + done, lanes, b[0]);
        _mm512_mask_storeu_epi32(n2 + done, lanes, a[0]);
    }
}

}  // namespace

GOST_VECTOR_TARGET void encryptPlain4(const Expanded& e, const uint32_t (*keys)[8], uint32_t* n1, uint32_t* n2)
{
    constexpr __mmask16 four = 0xF;
    __m512i a[1] = {_mm512_maskz_loadu_epi32(four, n1)};
    __m512i b[1] = {_mm512_maskz_loadu_epi32(four, n2)};
    feistel<32>(loadBoxes(e), PlainSums4(keys), a, b);
    // the last round does not swap the halves
    _mm512_mask_storeu_epi32(n1, four, b[0]);
    _mm512_mask_storeu_epi32(n2, four, a[0]);
}

GOST_VECTOR_TARGET void encryptWords(const Expanded& e, const MaskedKey& key, uint32_t& n1, uint32_t& n2)
{
    oneBlock<32>(e, MaskedSums{key.enc}, n1, n2, true);
}

GOST_VECTOR_TARGET void decryptWords(const Expanded& e, const MaskedKey& key, uint32_t& n1, uint32_t& n2)
{
    oneBlock<32>(e, MaskedSums{key.dec}, n1, n2, true);
}

GOST_VECTOR_TARGET void macWords(const Expanded& e, const MaskedKey& key, uint32_t& n1, uint32_t& n2)
{
    oneBlock<16>(e, MaskedSums{key.enc}, n1, n2, false);
}

GOST_VECTOR_TARGET void encryptBlocks(const Expanded& e, const MaskedKey& key, uint32_t* n1, uint32_t* n2, size_t count)
{
    runBlocks(e, MaskedSums{key.enc}, n1, n2, count);
}

GOST_VECTOR_TARGET void decryptBlocks(const Expanded& e, const MaskedKey& key, uint32_t* n1, uint32_t* n2, size_t count)
{
    runBlocks(e, MaskedSums{key.dec}, n1, n2, count);
}

}  // namespace gost::g89::vector

#endif
