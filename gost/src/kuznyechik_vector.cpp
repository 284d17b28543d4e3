// Kuznyechik in AVX-512 registers. No memory access here takes its address from the key, the masks
// or the data: π and π^-1 are 256-byte tables held whole in four registers and looked up with
// VPERMI2B, where a secret byte selects a register lane, never an address; the linear maps L and
// L^-1 are fixed 16x16 matrices over GF(2^8), applied as sixteen byte broadcasts (VPSHUFB with
// constant indices) times the matrix's constant columns (GF2P8MULB). Every load and store is of a
// constant table or of the caller's blocks and keys, at addresses fixed by the call.
//
// GF2P8MULB multiplies modulo x^8 + x^4 + x^3 + x + 1, Kuznyechik's field is x^8 + x^7 + x^6 + x + 1.
// The state therefore goes through the rounds as its image under the isomorphism φ between the two
// fields (a GF(2)-linear byte map, applied by GF2P8AFFINEQB to blocks at entry and exit and to the
// round keys), and π, L and L^-1 are carried over by φ once at start-up.

#include "kuznyechik_vector.h"

#ifdef GOST_VECTOR_CODE

#include <immintrin.h>

namespace gost::kuz::vector {
namespace {

// Multiplication modulo x^8 + x^4 + x^3 + x + 1.
constexpr uint8_t mulTarget(uint8_t a, uint8_t b)
{
    uint8_t r = 0;
    for (; b; b >>= 1) {
        if (b & 1) {
            r ^= a;
        }
        a = static_cast<uint8_t>((a << 1) ^ ((a & 0x80) ? 0x1B : 0));
    }
    return r;
}

// φ takes x to a root β of x^8 + x^7 + x^6 + x + 1 in the target field, so the sum of v_i x^i
// goes to the sum of v_i β^i.
struct FieldMap {
    uint8_t to[256];
    uint8_t from[256];
};

FieldMap buildFieldMap()
{
    uint8_t powers[9] = {1};
    for (unsigned beta = 2; beta < 256; ++beta) {
        for (unsigned i = 1; i < 9; ++i) {
            powers[i] = mulTarget(powers[i - 1], static_cast<uint8_t>(beta));
        }
        if ((powers[8] ^ powers[7] ^ powers[6] ^ powers[1] ^ powers[0]) == 0) {
            break;
        }
    }
    FieldMap map{};
    for (unsigned v = 0; v < 256; ++v) {
        uint8_t image = 0;
        for (unsigned i = 0; i < 8; ++i) {
            if (v >> i & 1) {
                image ^= powers[i];
            }
        }
        map.to[v] = image;
        map.from[image] = static_cast<uint8_t>(v);
    }
    return map;
}

// A linear byte map in the layout of GF2P8AFFINEQB: byte 7 - i holds the input bits of output bit i.
uint64_t affineMatrix(const uint8_t (&map)[256])
{
    uint64_t matrix = 0;
    for (unsigned j = 0; j < 8; ++j) {
        for (unsigned i = 0; i < 8; ++i) {
            if (map[1u << j] >> i & 1) {
                matrix |= uint64_t(1) << (8 * (7 - i) + j);
            }
        }
    }
    return matrix;
}

// One direction of the cipher, carried over by φ: its substitution and the columns of its linear map
// (column j, byte k: the factor of input byte j in output byte k), each repeated in the four lanes.
// For one block held in all four lanes, `stacked` has column 4q + l in lane l of row q and `pick`
// the index that spreads byte 4q + l over lane l.
struct alignas(64) Direction {
    uint8_t box[256];
    uint8_t column[16][64];
    uint8_t stacked[4][64];
    uint8_t pick[4][64];
};

struct Constants {
    Direction forward;   // π and L
    Direction backward;  // π^-1 and L^-1
    uint64_t toField;
    uint64_t fromField;
};

void fillColumns(Direction& d, const FieldMap& map, void (*transform)(uint8_t*))
{
    for (unsigned j = 0; j < 16; ++j) {
        uint8_t unit[16] = {};
        unit[j] = 1;
        transform(unit);
        for (unsigned k = 0; k < 64; ++k) {
            d.column[j][k] = map.to[unit[k % 16]];
        }
        for (unsigned k = 0; k < 16; ++k) {
            d.stacked[j / 4][16 * (j % 4) + k] = map.to[unit[k]];
            d.pick[j / 4][16 * (j % 4) + k] = static_cast<uint8_t>(j);
        }
    }
}

Constants buildConstants()
{
    const FieldMap map = buildFieldMap();
    Constants c{};
    for (unsigned v = 0; v < 256; ++v) {
        c.forward.box[map.to[v]] = map.to[kPi[v]];
        c.backward.box[map.to[kPi[v]]] = map.to[v];
    }
    fillColumns(c.forward, map, transformL);
    fillColumns(c.backward, map, transformLInverse);
    c.toField = affineMatrix(map.to);
    c.fromField = affineMatrix(map.from);
    return c;
}

const Constants kConstants = buildConstants();

GOST_VECTOR_TARGET inline __m512i toField(__m512i x)
{
    return _mm512_gf2p8affine_epi64_epi8(x, _mm512_set1_epi64(static_cast<long long>(kConstants.toField)), 0);
}

GOST_VECTOR_TARGET inline __m512i fromField(__m512i x)
{
    return _mm512_gf2p8affine_epi64_epi8(x, _mm512_set1_epi64(static_cast<long long>(kConstants.fromField)), 0);
}

// Every byte through the direction's substitution: the low seven bits pick a byte of two registers,
// the top bit picks the pair.
GOST_VECTOR_TARGET inline __m512i substitute(const Direction& d, __m512i x)
{
    const __m512i low = _mm512_permutex2var_epi8(_mm512_load_si512(d.box), x, _mm512_load_si512(d.box + 64));
    const __m512i high = _mm512_permutex2var_epi8(_mm512_load_si512(d.box + 128), x, _mm512_load_si512(d.box + 192));
    return _mm512_mask_blend_epi8(_mm512_movepi8_mask(x), low, high);
}

GOST_VECTOR_TARGET inline __m512i xor3(__m512i a, __m512i b, __m512i c)
{
    return _mm512_ternarylogic_epi64(a, b, c, 0x96);
}

// The direction's linear map on each lane: the sum over j of byte j, spread over the lane, times column j.
GOST_VECTOR_TARGET inline __m512i multiply(const Direction& d, __m512i x)
{
    __m512i p[16];
    for (int j = 0; j < 16; ++j) {
        const __m512i spread = _mm512_shuffle_epi8(x, _mm512_set1_epi8(static_cast<char>(j)));
        p[j] = _mm512_gf2p8mul_epi8(spread, _mm512_load_si512(d.column[j]));
    }
    const __m512i a = xor3(xor3(p[0], p[1], p[2]), xor3(p[3], p[4], p[5]), xor3(p[6], p[7], p[8]));
    const __m512i b = xor3(xor3(p[9], p[10], p[11]), xor3(p[12], p[13], p[14]), p[15]);
    return _mm512_xor_si512(a, b);
}

// The same map on one block held in all four lanes: lane l takes the bytes 4q + l, and the four lane
// sums are added across lanes, which leaves the result in all four again.
GOST_VECTOR_TARGET inline __m512i multiplyOne(const Direction& d, __m512i x)
{
    __m512i p[4];
    for (int q = 0; q < 4; ++q) {
        const __m512i spread = _mm512_shuffle_epi8(x, _mm512_load_si512(d.pick[q]));
        p[q] = _mm512_gf2p8mul_epi8(spread, _mm512_load_si512(d.stacked[q]));
    }
    __m512i sum = _mm512_xor_si512(xor3(p[0], p[1], p[2]), p[3]);
    sum = _mm512_xor_si512(sum, _mm512_maskz_shuffle_i64x2(0xFF, sum, sum, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm512_xor_si512(sum, _mm512_maskz_shuffle_i64x2(0xFF, sum, sum, _MM_SHUFFLE(1, 0, 3, 2)));
}

GOST_VECTOR_TARGET inline __m512i spreadBlock(const Block& b)
{
    return toField(_mm512_maskz_broadcast_i32x4(0xFFFF, _mm_loadu_si128(reinterpret_cast<const __m128i*>(b.w))));
}

// The round keys as the rounds take them, images under φ in all four lanes, read from the key state
// round by round so that they stay in registers.
struct MaskedRoundKeys {
    const MaskedKey& key;

    // x ^= K_r for K_r held as masked key ^ mask; the barrier keeps the compiler from joining the two
    // into the plain key.
    GOST_VECTOR_TARGET void add(__m512i& x, size_t r) const
    {
        x = _mm512_xor_si512(x, spreadBlock(key.ek[r]));
        asm("" : "+v"(x));
        x = _mm512_xor_si512(x, spreadBlock(key.em[r]));
    }
};

struct PlainRoundKeys {
    const PlainKey& key;

    GOST_VECTOR_TARGET void add(__m512i& x, size_t r) const { x = _mm512_xor_si512(x, spreadBlock(key.rk[r])); }
};

// Spreading bytes over the lanes: each lane its own block, or one block in every lane.
struct SeparateLanes {
    GOST_VECTOR_TARGET static __m512i apply(const Direction& d, __m512i x) { return multiply(d, x); }
};

struct SameBlockInLanes {
    GOST_VECTOR_TARGET static __m512i apply(const Direction& d, __m512i x) { return multiplyOne(d, x); }
};

template <class Linear, class Keys, size_t N>
GOST_VECTOR_TARGET inline void encryptLanes(const Keys& k, __m512i (&x)[N])
{
    const Direction& d = kConstants.forward;
    for (size_t r = 0; r < kRounds - 1; ++r) {
        for (auto& v : x) {
            k.add(v, r);
            v = Linear::apply(d, substitute(d, v));
        }
    }
    for (auto& v : x) {
        k.add(v, kRounds - 1);
    }
}

template <class Linear, class Keys, size_t N>
GOST_VECTOR_TARGET inline void decryptLanes(const Keys& k, __m512i (&x)[N])
{
    const Direction& d = kConstants.backward;
    for (auto& v : x) {
        k.add(v, kRounds - 1);
    }
    for (size_t r = kRounds - 1; r-- > 0;) {
        for (auto& v : x) {
            v = substitute(d, Linear::apply(d, v));
            k.add(v, r);
        }
    }
}

// Both directions as types, for the multi-block loop.
struct Encryption {
    template <size_t N>
    GOST_VECTOR_TARGET static void run(const MaskedRoundKeys& k, __m512i (&x)[N])
    {
        encryptLanes<SeparateLanes>(k, x);
    }
};

struct Decryption {
    template <size_t N>
    GOST_VECTOR_TARGET static void run(const MaskedRoundKeys& k, __m512i (&x)[N])
    {
        decryptLanes<SeparateLanes>(k, x);
    }
};

// Sixteen blocks (four registers) at a time, then four at a time, the last group by masked loads.
template <class Pass>
GOST_VECTOR_TARGET void runBlocks(const MaskedKey& key, const Block* in, Block* out, size_t count)
{
    const MaskedRoundKeys k{key};
    size_t done = 0;
    for (; done + 16 <= count; done += 16) {
        __m512i x[4];
        for (size_t l = 0; l < 4; ++l) {
            x[l] = toField(_mm512_loadu_si512(in + done + 4 * l));
        }
        Pass::run(k, x);
        for (size_t l = 0; l < 4; ++l) {
            _mm512_storeu_si512(out + done + 4 * l, fromField(x[l]));
        }
    }
    for (; done < count; done += 4) {
        const size_t blocks = count - done < 4 ? count - done : 4;
        const auto words = static_cast<__mmask8>((1u << (2 * blocks)) - 1);
        __m512i x[1] = {toField(_mm512_maskz_loadu_epi64(words, in + done))};
        Pass::run(k, x);
        _mm512_mask_storeu_epi64(out + done, words, fromField(x[0]));
    }
}

// One block, in all four lanes.
GOST_VECTOR_TARGET inline __m512i loadOne(const uint8_t* p)
{
    return toField(_mm512_maskz_broadcast_i32x4(0xFFFF, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p))));
}

GOST_VECTOR_TARGET inline void storeOne(uint8_t* p, __m512i x)
{
    _mm512_mask_storeu_epi64(p, 0x03, fromField(x));
}

template <class Keys>
GOST_VECTOR_TARGET void encryptOne(const Keys& keys, const uint8_t* in, uint8_t* out)
{
    __m512i x[1] = {loadOne(in)};
    encryptLanes<SameBlockInLanes>(keys, x);
    storeOne(out, x[0]);
}

}  // namespace

GOST_VECTOR_TARGET Block substituteLinear(const Block& x)
{
    const Direction& d = kConstants.forward;
    Block r;
    storeOne(reinterpret_cast<uint8_t*>(r.w), multiplyOne(d, substitute(d, loadOne(reinterpret_cast<const uint8_t*>(x.w)))));
    return r;
}

GOST_VECTOR_TARGET Block inverseLinear(const Block& x)
{
    Block r;
    storeOne(reinterpret_cast<uint8_t*>(r.w), multiplyOne(kConstants.backward, loadOne(reinterpret_cast<const uint8_t*>(x.w))));
    return r;
}

GOST_VECTOR_TARGET void encryptPlain(const PlainKey& key, const uint8_t* in, uint8_t* out)
{
    encryptOne(PlainRoundKeys{key}, in, out);
}

GOST_VECTOR_TARGET void encrypt(const MaskedKey& key, const uint8_t* in, uint8_t* out)
{
    encryptOne(MaskedRoundKeys{key}, in, out);
}

GOST_VECTOR_TARGET void decrypt(const MaskedKey& key, const uint8_t* in, uint8_t* out)
{
    __m512i x[1] = {loadOne(in)};
    decryptLanes<SameBlockInLanes>(MaskedRoundKeys{key}, x);
    storeOne(out, x[0]);
}

GOST_VECTOR_TARGET void encryptBlocks(const MaskedKey& key, const Block* in, Block* out, size_t count)
{
    runBlocks<Encryption>(key, in, out, count);
}

GOST_VECTOR_TARGET void decryptBlocks(const MaskedKey& key, const Block* in, Block* out, size_t count)
{
    runBlocks<Decryption>(key, in, out, count);
}

}  // namespace gost::kuz::vector

#endif
