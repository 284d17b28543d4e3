// Arithmetic in the prime fields of the curves, as templates over the limb count and the
// reduction, so that the point routines run on inlined fixed-width code.
#pragma once

#include "ec_curve.h"
#include "mp_fixed.h"

namespace gost::ec {

// p = 2^w - c: 2^w = c (mod p), so the high half H folds into the low half L as L + c H.
struct PseudoMersenne {
    template <std::size_t N> [[gnu::always_inline]] static void reduce(const Curve& curve, limb_t* r, const limb_t* t)
    {
        using mp::fixed::wide_t;
        const limb_t c = curve.c;
        limb_t carry = 0;
        #pragma GCC unroll 16
        for (std::size_t i = 0; i < N; ++i) {
            const wide_t w = static_cast<wide_t>(t[N + i]) * c + t[i] + carry;
            r[i] = static_cast<limb_t>(w);
            carry = static_cast<limb_t>(w >> 64);
        }
        // The carry is at most c; folding it again overflows only when r is tiny, and then once more
        // adds c without overflow.
        limb_t fold[N] = {carry * c};
        const limb_t again = mp::fixed::add<N>(r, r, fold);
        r[0] += again * c;
        limb_t reduced[N];
        const limb_t borrow = mp::fixed::sub<N>(reduced, r, curve.p);
        mp::fixed::select<N>(r, borrow - 1, reduced, r);
    }
};

// p = 2^(w-1) + c: 2^w = -2c (mod p), so the high half H folds as L - 2c H.
struct HalfPlus {
    template <std::size_t N> [[gnu::always_inline]] static void reduce(const Curve& curve, limb_t* r, const limb_t* t)
    {
        using mp::fixed::wide_t;
        const limb_t m = 2 * curve.c;
        limb_t product[N];
        limb_t carry = 0;
        #pragma GCC unroll 16
        for (std::size_t i = 0; i < N; ++i) {
            const wide_t w = static_cast<wide_t>(t[N + i]) * m + carry;
            product[i] = static_cast<limb_t>(w);
            carry = static_cast<limb_t>(w >> 64);
        }
        const limb_t borrow = mp::fixed::sub<N>(r, t, product);
        // The value is r - top 2^w, which is r + top 2c (mod p).
        const limb_t top = carry + borrow;
        limb_t fold[N] = {top * m};
        const limb_t wrapped = mp::fixed::add<N>(r, r, fold);
        // On a wrap r is small and r + 2^w = r - 2c = r + (p - 2c) (mod p).
        limb_t correction[N];
        limb_t twoC[N] = {m};
        mp::fixed::sub<N>(correction, curve.p, twoC);
        #pragma GCC unroll 16
        for (auto& limb : correction)
            limb &= 0 - wrapped;
        mp::fixed::add<N>(r, r, correction);
        limb_t reduced[N];
        const limb_t below = mp::fixed::sub<N>(reduced, r, curve.p);
        mp::fixed::select<N>(r, below - 1, reduced, r);
    }
};

// No special form: long division.
struct Division {
    template <std::size_t N> [[gnu::always_inline]] static void reduce(const Curve& curve, limb_t* r, const limb_t* t)
    {
        mp::reduce(r, t, 2 * N, curve.p, N);
    }
};

template <std::size_t N, class Reduction> struct Field {
    static constexpr std::size_t limbs = N;

    [[gnu::always_inline]] static void reduce(const Curve& c, limb_t* r, const limb_t* t) { Reduction::template reduce<N>(c, r, t); }

    static void mul(const Curve& c, limb_t* r, const limb_t* a, const limb_t* b)
    {
        limb_t t[2 * N];
        mp::fixed::mulWide<N>(t, a, b);
        reduce(c, r, t);
    }

    static void sqr(const Curve& c, limb_t* r, const limb_t* a)
    {
        limb_t t[2 * N];
        mp::fixed::sqrWide<N>(t, a);
        reduce(c, r, t);
    }

    [[gnu::always_inline]] static void add(const Curve& c, limb_t* r, const limb_t* a, const limb_t* b)
    {
        mp::fixed::modAdd<N>(r, a, b, c.p);
    }

    [[gnu::always_inline]] static void sub(const Curve& c, limb_t* r, const limb_t* a, const limb_t* b)
    {
        mp::fixed::modSub<N>(r, a, b, c.p);
    }

    [[gnu::always_inline]] static bool isZero(const limb_t* a) { return mp::fixed::isZero<N>(a); }
};

} // namespace gost::ec
