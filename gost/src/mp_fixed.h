// Fixed-width limb arithmetic inlined into the field and point routines; N is the limb count.
// The loops are unrolled so that the accumulators stay in registers.
#pragma once

#include "forced_inline.h"
#include "mp.h"

#include <immintrin.h>

namespace gost::mp::fixed {

using wide_t = unsigned __int128;

template <std::size_t N> GOST_FORCE_INLINE inline limb_t add(limb_t* r, const limb_t* a, const limb_t* b)
{
    unsigned char carry = 0;
    #pragma GCC unroll 16
    for (std::size_t i = 0; i < N; ++i) {
        unsigned long long s;
        carry = _addcarry_u64(carry, a[i], b[i], &s);
        r[i] = s;
    }
    return carry;
}

template <std::size_t N> GOST_FORCE_INLINE inline limb_t sub(limb_t* r, const limb_t* a, const limb_t* b)
{
    unsigned char borrow = 0;
    #pragma GCC unroll 16
    for (std::size_t i = 0; i < N; ++i) {
        unsigned long long d;
        borrow = _subborrow_u64(borrow, a[i], b[i], &d);
        r[i] = d;
    }
    return borrow;
}

// r = a + b and a - b for a single limb b, with the carry (borrow) rippling through all N limbs.
template <std::size_t N> GOST_FORCE_INLINE inline limb_t addSmall(limb_t* r, const limb_t* a, limb_t b)
{
    unsigned long long s;
    unsigned char carry = _addcarry_u64(0, a[0], b, &s);
    r[0] = s;
    #pragma GCC unroll 16
    for (std::size_t i = 1; i < N; ++i) {
        carry = _addcarry_u64(carry, a[i], 0, &s);
        r[i] = s;
    }
    return carry;
}

template <std::size_t N> GOST_FORCE_INLINE inline limb_t subSmall(limb_t* r, const limb_t* a, limb_t b)
{
    unsigned long long d;
    unsigned char borrow = _subborrow_u64(0, a[0], b, &d);
    r[0] = d;
    #pragma GCC unroll 16
    for (std::size_t i = 1; i < N; ++i) {
        borrow = _subborrow_u64(borrow, a[i], 0, &d);
        r[i] = d;
    }
    return borrow;
}

// r = a for distinct r and a.
template <std::size_t N> GOST_FORCE_INLINE inline void copy(limb_t* r, const limb_t* a)
{
    #pragma GCC unroll 16
    for (std::size_t i = 0; i < N; ++i)
        r[i] = a[i];
}

// Swaps a and b when mask is all ones.
template <std::size_t N> GOST_FORCE_INLINE inline void conditionalSwap(limb_t* a, limb_t* b, limb_t mask)
{
#pragma GCC unroll 16
    for (std::size_t i = 0; i < N; ++i) {
        const limb_t t = (a[i] ^ b[i]) & mask;
        a[i] ^= t;
        b[i] ^= t;
    }
}

// r = mask ? a : b, with mask all ones or zero.
template <std::size_t N> GOST_FORCE_INLINE inline void select(limb_t* r, limb_t mask, const limb_t* a, const limb_t* b)
{
    #pragma GCC unroll 16
    for (std::size_t i = 0; i < N; ++i)
        r[i] = (a[i] & mask) | (b[i] & ~mask);
}

template <std::size_t N> GOST_FORCE_INLINE inline bool isZero(const limb_t* a)
{
    limb_t acc = 0;
    #pragma GCC unroll 16
    for (std::size_t i = 0; i < N; ++i)
        acc |= a[i];
    return acc == 0;
}

// r = a + b mod m and a - b mod m for a, b below m, without branches on the values.
template <std::size_t N> GOST_FORCE_INLINE inline void modAdd(limb_t* r, const limb_t* a, const limb_t* b, const limb_t* m)
{
    limb_t sum[N], reduced[N];
    const limb_t carry = add<N>(sum, a, b);
    const limb_t borrow = sub<N>(reduced, sum, m);
    select<N>(r, 0 - (carry | (borrow ^ 1)), reduced, sum);
}

template <std::size_t N> GOST_FORCE_INLINE inline void modSub(limb_t* r, const limb_t* a, const limb_t* b, const limb_t* m)
{
    const limb_t mask = 0 - sub<N>(r, a, b);
    limb_t correction[N];
    #pragma GCC unroll 16
    for (std::size_t i = 0; i < N; ++i)
        correction[i] = m[i] & mask;
    add<N>(r, r, correction);
}

// Column accumulator of product scanning: a 128-bit sum with a third limb for its carries.
// Compilers turn the carry test after the 128-bit addition into a single add-with-carry.
struct Accumulator {
    wide_t low = 0;
    limb_t high = 0;

    GOST_FORCE_INLINE void addProduct(limb_t a, limb_t b)
    {
        const wide_t p = static_cast<wide_t>(a) * b;
        low += p;
        high += low < p;
    }

    GOST_FORCE_INLINE limb_t shiftOut()
    {
        const limb_t out = static_cast<limb_t>(low);
        low = (low >> 64) | (static_cast<wide_t>(high) << 64);
        high = 0;
        return out;
    }
};

// r (2N limbs) = a * b by product scanning.
template <std::size_t N> GOST_FORCE_INLINE inline void mulScanning(limb_t* r, const limb_t* a, const limb_t* b)
{
    Accumulator acc;
    #pragma GCC unroll 16
    for (std::size_t k = 0; k < 2 * N - 1; ++k) {
        const std::size_t first = k < N ? 0 : k - N + 1;
        const std::size_t last = k < N ? k : N - 1;
        #pragma GCC unroll 16
        for (std::size_t i = first; i <= last; ++i)
            acc.addProduct(a[i], b[k - i]);
        r[k] = acc.shiftOut();
    }
    r[2 * N - 1] = acc.shiftOut();
}

// r = |a - b|; returns 1 when a < b.
template <std::size_t N> GOST_FORCE_INLINE inline limb_t absoluteDifference(limb_t* r, const limb_t* a, const limb_t* b)
{
    const limb_t borrow = sub<N>(r, a, b);
    const limb_t mask = 0 - borrow;
    // Negation of the wrapped difference when it borrowed: (r ^ mask) - mask.
    unsigned char carry = 0;
    #pragma GCC unroll 16
    for (std::size_t i = 0; i < N; ++i) {
        unsigned long long d;
        carry = _subborrow_u64(carry, r[i] ^ mask, mask, &d);
        r[i] = d;
    }
    return borrow;
}

// r (2N limbs) = a * b. Halves of H limbs, with B = 2^(64 H): a b = z0 + z1 B + z2 B^2 with z0 = a0 b0,
// z2 = a1 b1 and z1 = z0 + z2 + (a0 - a1)(b1 - b0) (Karatsuba), three products of H limbs instead of four.
template <std::size_t N> GOST_FORCE_INLINE inline void mulWide(limb_t* r, const limb_t* a, const limb_t* b)
{
    if constexpr (N < 8) {
        mulScanning<N>(r, a, b);
    } else {
        constexpr std::size_t H = N / 2;
        limb_t z0[N], z2[N], middle[N], da[H], db[H];
        mulScanning<H>(z0, a, b);
        mulScanning<H>(z2, a + H, b + H);
        const limb_t negative = absoluteDifference<H>(da, a, a + H) ^ absoluteDifference<H>(db, b + H, b);
        mulScanning<H>(middle, da, db);
        // z1 = z0 + z2 +/- middle in N + 1 limbs; the negative case adds the complement and 1.
        const limb_t mask = 0 - negative;
        limb_t z1[N + 1];
        z1[N] = add<N>(z1, z0, z2);
        unsigned char carry = static_cast<unsigned char>(negative);
        unsigned long long v;
        #pragma GCC unroll 16
        for (std::size_t i = 0; i < N; ++i) {
            carry = _addcarry_u64(carry, z1[i], middle[i] ^ mask, &v);
            z1[i] = v;
        }
        z1[N] += mask + carry;
        // r = z0 + z1 B + z2 B^2.
        copy<N>(r, z0);
        copy<N>(r + N, z2);
        carry = 0;
        #pragma GCC unroll 16
        for (std::size_t i = 0; i <= N; ++i) {
            carry = _addcarry_u64(carry, r[H + i], z1[i], &v);
            r[H + i] = v;
        }
        #pragma GCC unroll 16
        for (std::size_t i = N + H + 1; i < 2 * N; ++i) {
            carry = _addcarry_u64(carry, r[i], 0, &v);
            r[i] = v;
        }
    }
}

// r (2N limbs) = a^2: the cross products a_i a_j (i < j) once by product scanning, then that sum
// added twice and the squares a_i^2 on the diagonal, in two separate carry chains.
template <std::size_t N> GOST_FORCE_INLINE inline void sqrScanning(limb_t* r, const limb_t* a)
{
    Accumulator acc;
    limb_t cross[2 * N];
    cross[0] = 0;
    #pragma GCC unroll 16
    for (std::size_t k = 1; k < 2 * N - 2; ++k) {
        const std::size_t first = k < N ? 0 : k - N + 1;
        #pragma GCC unroll 16
        for (std::size_t i = first; i < k - i; ++i)
            acc.addProduct(a[i], a[k - i]);
        cross[k] = acc.shiftOut();
    }
    cross[2 * N - 2] = acc.shiftOut();
    cross[2 * N - 1] = 0;
    limb_t diagonal[2 * N];
    #pragma GCC unroll 16
    for (std::size_t i = 0; i < N; ++i) {
        const wide_t square = static_cast<wide_t>(a[i]) * a[i];
        diagonal[2 * i] = static_cast<limb_t>(square);
        diagonal[2 * i + 1] = static_cast<limb_t>(square >> 64);
    }
    add<2 * N>(r, cross, cross);
    add<2 * N>(r, r, diagonal);
}

// r (2N limbs) = a^2; from 8 limbs on by one Karatsuba step: with z0 = a0^2 and z2 = a1^2 of the
// halves, the middle term 2 a0 a1 is z0 + z2 - (a0 - a1)^2.
template <std::size_t N> GOST_FORCE_INLINE inline void sqrWide(limb_t* r, const limb_t* a)
{
    if constexpr (N < 8) {
        sqrScanning<N>(r, a);
    } else {
        constexpr std::size_t H = N / 2;
        limb_t z0[N], z2[N], middle[N], da[H];
        sqrScanning<H>(z0, a);
        sqrScanning<H>(z2, a + H);
        absoluteDifference<H>(da, a, a + H);
        sqrScanning<H>(middle, da);
        limb_t z1[N + 1];
        z1[N] = add<N>(z1, z0, z2);
        z1[N] -= sub<N>(z1, z1, middle);
        copy<N>(r, z0);
        copy<N>(r + N, z2);
        unsigned char carry = 0;
        unsigned long long v;
        #pragma GCC unroll 16
        for (std::size_t i = 0; i <= N; ++i) {
            carry = _addcarry_u64(carry, r[H + i], z1[i], &v);
            r[H + i] = v;
        }
        #pragma GCC unroll 16
        for (std::size_t i = N + H + 1; i < 2 * N; ++i) {
            carry = _addcarry_u64(carry, r[i], 0, &v);
            r[i] = v;
        }
    }
}

} // namespace gost::mp::fixed
