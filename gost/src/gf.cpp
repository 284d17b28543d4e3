#include "gf.h"

#include <immintrin.h>

namespace gost::gf {
namespace {

constexpr uint64_t kReduce128 = 0x87;  // x^7 + x^2 + x + 1
constexpr uint64_t kReduce64 = 0x1B;   // x^4 + x^3 + x + 1

__attribute__((target("pclmul,sse4.1"))) inline U128 clmul(uint64_t a, uint64_t b)
{
    __m128i p = _mm_clmulepi64_si128(_mm_cvtsi64_si128(static_cast<long long>(a)),
                                     _mm_cvtsi64_si128(static_cast<long long>(b)), 0x00);
    return {static_cast<uint64_t>(_mm_extract_epi64(p, 1)), static_cast<uint64_t>(_mm_cvtsi128_si64(p))};
}

}  // namespace

// Horner's rule from the top bit of b, without branches on the data.
U128 mul128Portable(U128 a, U128 b)
{
    U128 r{0, 0};
    for (int i = 127; i >= 0; --i) {
        uint64_t carry = 0 - (r.hi >> 63);
        r.hi = r.hi << 1 | r.lo >> 63;
        r.lo = (r.lo << 1) ^ (carry & kReduce128);
        uint64_t bit = i >= 64 ? b.hi >> (i - 64) : b.lo >> i;
        uint64_t mask = 0 - (bit & 1);
        r.hi ^= a.hi & mask;
        r.lo ^= a.lo & mask;
    }
    return r;
}

uint64_t mul64Portable(uint64_t a, uint64_t b)
{
    uint64_t r = 0;
    for (int i = 63; i >= 0; --i) {
        uint64_t carry = 0 - (r >> 63);
        r = (r << 1) ^ (carry & kReduce64);
        r ^= a & (0 - (b >> i & 1));
    }
    return r;
}

__attribute__((target("pclmul,sse4.1"))) U128 mul128Clmul(U128 a, U128 b)
{
    U128 low = clmul(a.lo, b.lo);
    U128 high = clmul(a.hi, b.hi);
    U128 m1 = clmul(a.hi, b.lo);
    U128 m2 = clmul(a.lo, b.hi);
    // 256-bit product h3:h2:h1:h0
    uint64_t h0 = low.lo;
    uint64_t h1 = low.hi ^ m1.lo ^ m2.lo;
    uint64_t h2 = high.lo ^ m1.hi ^ m2.hi;
    uint64_t h3 = high.hi;
    // fold the top 128 bits in as (h3:h2) * (x^7 + x^2 + x + 1)
    U128 t2 = clmul(h2, kReduce128);
    U128 t3 = clmul(h3, kReduce128);
    uint64_t r0 = h0 ^ t2.lo;
    uint64_t r1 = h1 ^ t2.hi ^ t3.lo;
    U128 t4 = clmul(t3.hi, kReduce128);  // bits that t3 pushed above 2^128
    r0 ^= t4.lo;
    return {r1, r0};
}

__attribute__((target("pclmul,sse4.1"))) uint64_t mul64Clmul(uint64_t a, uint64_t b)
{
    U128 p = clmul(a, b);
    U128 t = clmul(p.hi, kReduce64);
    U128 u = clmul(t.hi, kReduce64);
    return p.lo ^ t.lo ^ u.lo;
}

}  // namespace gost::gf
