// Fixed-width limb arithmetic inlined into the field and point routines; N is the limb count.
// The loops are unrolled so that the accumulators stay in registers.
#pragma once

#include "mp.h"

#include <immintrin.h>

namespace gost::mp::fixed {

using wide_t = unsigned __int128;

template <std::size_t N> [[gnu::always_inline]] inline limb_t add(limb_t* r, const limb_t* a, const limb_t* b)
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

template <std::size_t N> [[gnu::always_inline]] inline limb_t sub(limb_t* r, const limb_t* a, const limb_t* b)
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

// Swaps a and b when mask is all ones.
template <std::size_t N> [[gnu::always_inline]] inline void conditionalSwap(limb_t* a, limb_t* b, limb_t mask)
{
#pragma GCC unroll 16
    for (std::size_t i = 0; i < N; ++i) {
        const limb_t t = (a[i] ^ b[i]) & mask;
        a[i] ^= t;
        b[i] ^= t;
    }
}

// r = mask ? a : b, with mask all ones or zero.
template <std::size_t N> [[gnu::always_inline]] inline void select(limb_t* r, limb_t mask, const limb_t* a, const limb_t* b)
{
    #pragma GCC unroll 16
    for (std::size_t i = 0; i < N; ++i)
        r[i] = (a[i] & mask) | (b[i] & ~mask);
}

template <std::size_t N> [[gnu::always_inline]] inline bool isZero(const limb_t* a)
{
    limb_t acc = 0;
    #pragma GCC unroll 16
    for (std::size_t i = 0; i < N; ++i)
        acc |= a[i];
    return acc == 0;
}

// r = a + b mod m and a - b mod m for a, b below m, without branches on the values.
template <std::size_t N> [[gnu::always_inline]] inline void modAdd(limb_t* r, const limb_t* a, const limb_t* b, const limb_t* m)
{
    limb_t sum[N], reduced[N];
    const limb_t carry = add<N>(sum, a, b);
    const limb_t borrow = sub<N>(reduced, sum, m);
    select<N>(r, 0 - (carry | (borrow ^ 1)), reduced, sum);
}

template <std::size_t N> [[gnu::always_inline]] inline void modSub(limb_t* r, const limb_t* a, const limb_t* b, const limb_t* m)
{
    const limb_t mask = 0 - sub<N>(r, a, b);
    limb_t correction[N];
    #pragma GCC unroll 16
    for (std::size_t i = 0; i < N; ++i)
        correction[i] = m[i] & mask;
    add<N>(r, r, correction);
}

// Three-limb column accumulator of product scanning.
struct Accumulator {
    limb_t c0 = 0, c1 = 0, c2 = 0;

    [[gnu::always_inline]] void addProduct(limb_t a, limb_t b)
    {
#if defined(__x86_64__)
        // One multiply and a three-limb carry chain; compilers keep the carry in memory otherwise.
        limb_t high;
        asm("mulq %[b]\n\taddq %%rax, %[c0]\n\tadcq %%rdx, %[c1]\n\tadcq $0, %[c2]"
            : [c0] "+r"(c0), [c1] "+r"(c1), [c2] "+r"(c2), "+a"(a), "=d"(high)
            : [b] "rm"(b)
            : "cc");
#else
        const wide_t p = static_cast<wide_t>(a) * b;
        const wide_t low = static_cast<wide_t>(c0) + static_cast<limb_t>(p);
        c0 = static_cast<limb_t>(low);
        const wide_t high = static_cast<wide_t>(c1) + static_cast<limb_t>(p >> 64) + static_cast<limb_t>(low >> 64);
        c1 = static_cast<limb_t>(high);
        c2 += static_cast<limb_t>(high >> 64);
#endif
    }

    [[gnu::always_inline]] limb_t shiftOut()
    {
        const limb_t out = c0;
        c0 = c1;
        c1 = c2;
        c2 = 0;
        return out;
    }
};

// r (2N limbs) = a * b by product scanning.
template <std::size_t N> [[gnu::always_inline]] inline void mulWide(limb_t* r, const limb_t* a, const limb_t* b)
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
    r[2 * N - 1] = acc.c0;
}

// r (2N limbs) = a^2: the cross products once, doubled, then the squares on the diagonal.
template <std::size_t N> [[gnu::always_inline]] inline void sqrWide(limb_t* r, const limb_t* a)
{
    Accumulator acc;
    r[0] = 0;
    #pragma GCC unroll 16
    for (std::size_t k = 1; k < 2 * N - 2; ++k) {
        const std::size_t first = k < N ? 0 : k - N + 1;
        #pragma GCC unroll 16
        for (std::size_t i = first; i < k - i; ++i)
            acc.addProduct(a[i], a[k - i]);
        r[k] = acc.shiftOut();
    }
    r[2 * N - 2] = acc.c0;
    r[2 * N - 1] = acc.c1;
    limb_t top = 0;
    #pragma GCC unroll 16
    for (std::size_t i = 0; i < 2 * N; ++i) {
        const limb_t next = r[i] >> 63;
        r[i] = (r[i] << 1) | top;
        top = next;
    }
    unsigned char carry = 0;
    #pragma GCC unroll 16
    for (std::size_t i = 0; i < N; ++i) {
        const wide_t sq = static_cast<wide_t>(a[i]) * a[i];
        unsigned long long low, high;
        carry = _addcarry_u64(carry, r[2 * i], static_cast<limb_t>(sq), &low);
        carry = _addcarry_u64(carry, r[2 * i + 1], static_cast<limb_t>(sq >> 64), &high);
        r[2 * i] = low;
        r[2 * i + 1] = high;
    }
}

} // namespace gost::mp::fixed
