// Arithmetic in the prime fields of the curves, as templates over the limb count and the
// reduction, so that the point routines run on inlined fixed-width code.
#pragma once

#include "ec_curve.h"
#include "forced_inline.h"
#include "memory.h"
#include "mp_fixed.h"

#include <bit>

namespace gost::ec {

// s (N limbs, returned top limb) = low + m * high for a multiplier m below 2^32, with `extra` added at
// limb 0. The low halves of the products and their high halves go in two separate carry chains, which
// compilers keep in the flags; interleaved chains would be spilled.
template <std::size_t N>
GOST_FORCE_INLINE inline limb_t foldHigh(limb_t* s, const limb_t* low, const limb_t* high, limb_t m, limb_t extra)
{
    using mp::fixed::wide_t;
    limb_t productLow[N], productHigh[N + 1];
    productHigh[0] = extra;
    #pragma GCC unroll 16
    for (std::size_t i = 0; i < N; ++i) {
        const wide_t p = static_cast<wide_t>(high[i]) * m;
        productLow[i] = static_cast<limb_t>(p);
        productHigh[i + 1] = static_cast<limb_t>(p >> 64);
    }
    const limb_t carryLow = mp::fixed::add<N>(s, low, productLow);
    const limb_t carryHigh = mp::fixed::add<N>(s, s, productHigh);
    return productHigh[N] + carryLow + carryHigh;
}

// Modular addition and subtraction by the limbs of p, for any p.
struct AnyModulus {
    template <std::size_t N> GOST_FORCE_INLINE static void add(const Curve& curve, limb_t* r, const limb_t* a, const limb_t* b)
    {
        mp::fixed::modAdd<N>(r, a, b, curve.p);
    }

    template <std::size_t N> GOST_FORCE_INLINE static void sub(const Curve& curve, limb_t* r, const limb_t* a, const limb_t* b)
    {
        mp::fixed::modSub<N>(r, a, b, curve.p);
    }
};

// p = 2^w - c: 2^w = c (mod p), so the high half H folds into the low half L as L + c H.
struct PseudoMersenne {
    template <std::size_t N> GOST_FORCE_INLINE static void reduce(const Curve& curve, limb_t* r, const limb_t* t)
    {
        const limb_t c = curve.c;
        limb_t s[N];
        const limb_t top = foldHigh<N>(s, t, t + N, c, 0);
        // The fold of the top limb, s + top c, is at least p exactly when s + (top + 1) c carries out of
        // 2^w; that sum is then the reduced value (also when s + top c itself wrapped, leaving it tiny).
        const limb_t fold = top * c;
        limb_t sum[N], reduced[N];
        mp::fixed::addSmall<N>(sum, s, fold);
        const limb_t atLeastP = mp::fixed::addSmall<N>(reduced, s, fold + c);
        mp::fixed::select<N>(r, 0 - atLeastP, reduced, sum);
    }

    // Subtracting p is adding c modulo 2^w: a + b is at least p when it carries or a + b + c does.
    template <std::size_t N> GOST_FORCE_INLINE static void add(const Curve& curve, limb_t* r, const limb_t* a, const limb_t* b)
    {
        limb_t sum[N], reduced[N];
        const limb_t carry = mp::fixed::add<N>(sum, a, b);
        const limb_t atLeastP = carry | mp::fixed::addSmall<N>(reduced, sum, curve.c);
        mp::fixed::select<N>(r, 0 - atLeastP, reduced, sum);
    }

    // Adding p is subtracting c modulo 2^w; a wrapped difference is above c, so that never borrows.
    template <std::size_t N> GOST_FORCE_INLINE static void sub(const Curve& curve, limb_t* r, const limb_t* a, const limb_t* b)
    {
        const limb_t borrow = mp::fixed::sub<N>(r, a, b);
        mp::fixed::subSmall<N>(r, r, curve.c & (0 - borrow));
    }
};

// p = 2^(w-1) + c: 2^w = -2c (mod p), so the high half H folds as L - 2c H. Adding 4c p = 2c 2^w + 4c^2
// keeps it non-negative: L + 2c (2^w - 1 - H) + 2c + 4c^2, where 2^w - 1 - H is the complement of H.
struct HalfPlus : AnyModulus {
    template <std::size_t N> GOST_FORCE_INLINE static void reduce(const Curve& curve, limb_t* r, const limb_t* t)
    {
        const limb_t m = 2 * curve.c;
        limb_t complement[N];
        #pragma GCC unroll 16
        for (std::size_t i = 0; i < N; ++i)
            complement[i] = ~t[N + i];
        limb_t s[N];
        const limb_t top = foldHigh<N>(s, t, complement, m, m + m * m);
        // s + top 2^w = s - top 2c; a negative difference is small and gets p added, a non-negative one is
        // below 2^w = 2p - 2c and needs at most one subtraction of p.
        const limb_t negative = mp::fixed::subSmall<N>(s, s, top * m);
        limb_t correction[N];
        #pragma GCC unroll 16
        for (std::size_t i = 0; i < N; ++i)
            correction[i] = curve.p[i] & (0 - negative);
        mp::fixed::add<N>(s, s, correction);
        limb_t reduced[N];
        const limb_t belowP = mp::fixed::sub<N>(reduced, s, curve.p);
        mp::fixed::select<N>(r, belowP - 1, reduced, s);
    }
};

// r = t mod m for t of 2N limbs, m of N limbs with a non-zero top limb and the factor
// f = floor(2^(128 N) / m) (Barrett): the quotient estimate floor(floor(t / 2^(64 (N - 1))) f / 2^(64 (N + 1)))
// is at most two below floor(t / m), so t minus its multiple of m, taken mod 2^(64 (N + 1)), is below 3m and
// two masked subtractions finish it. No branch depends on t.
template <std::size_t N>
GOST_FORCE_INLINE inline void barrettReduce(limb_t* r, const limb_t* t, const limb_t* m, const limb_t* f)
{
    limb_t estimate[2 * N + 2];
    mp::fixed::mulScanning<N + 1>(estimate, t + N - 1, f);
    limb_t modulus[N + 1], multiple[2 * N + 2];
    mp::fixed::copy<N>(modulus, m);
    modulus[N] = 0;
    mp::fixed::mulScanning<N + 1>(multiple, estimate + N + 1, modulus);
    limb_t rest[N + 1];
    mp::fixed::sub<N + 1>(rest, t, multiple);
    #pragma GCC unroll 2
    for (int i = 0; i < 2; ++i) {
        limb_t reduced[N + 1];
        const limb_t borrow = mp::fixed::sub<N + 1>(reduced, rest, modulus);
        mp::fixed::select<N + 1>(rest, borrow - 1, reduced, rest);
    }
    mp::fixed::copy<N>(r, rest);
}

// No special form of p: Barrett's reduction.
struct Barrett : AnyModulus {
    template <std::size_t N> GOST_FORCE_INLINE static void reduce(const Curve& curve, limb_t* r, const limb_t* t)
    {
        barrettReduce<N>(r, t, curve.p, curve.pFactor);
    }
};

template <std::size_t N, class Reduction> struct Field {
    static constexpr std::size_t limbs = N;

    GOST_FORCE_INLINE static void reduce(const Curve& c, limb_t* r, const limb_t* t) { Reduction::template reduce<N>(c, r, t); }

    GOST_FORCE_INLINE static void mul(const Curve& c, limb_t* r, const limb_t* a, const limb_t* b)
    {
        if constexpr (outOfLine)
            mulOutOfLine(c, r, a, b);
        else
            mulInline(c, r, a, b);
    }

    GOST_FORCE_INLINE static void sqr(const Curve& c, limb_t* r, const limb_t* a)
    {
        if constexpr (outOfLine)
            sqrOutOfLine(c, r, a);
        else
            sqrInline(c, r, a);
    }

    // 4-limb products are inlined into the point routines; 8-limb ones run out of registers there and
    // are faster as calls.
    static constexpr bool outOfLine = N > 4;

    GOST_FORCE_INLINE static void mulInline(const Curve& c, limb_t* r, const limb_t* a, const limb_t* b)
    {
        limb_t t[2 * N];
        mp::fixed::mulWide<N>(t, a, b);
        reduce(c, r, t);
    }

    GOST_FORCE_INLINE static void sqrInline(const Curve& c, limb_t* r, const limb_t* a)
    {
        limb_t t[2 * N];
        mp::fixed::sqrWide<N>(t, a);
        reduce(c, r, t);
    }

    [[gnu::noinline]] static void mulOutOfLine(const Curve& c, limb_t* r, const limb_t* a, const limb_t* b)
    {
        mulInline(c, r, a, b);
    }

    [[gnu::noinline]] static void sqrOutOfLine(const Curve& c, limb_t* r, const limb_t* a) { sqrInline(c, r, a); }

    GOST_FORCE_INLINE static void add(const Curve& c, limb_t* r, const limb_t* a, const limb_t* b)
    {
        Reduction::template add<N>(c, r, a, b);
    }

    GOST_FORCE_INLINE static void sub(const Curve& c, limb_t* r, const limb_t* a, const limb_t* b)
    {
        Reduction::template sub<N>(c, r, a, b);
    }

    GOST_FORCE_INLINE static bool isZero(const limb_t* a) { return mp::fixed::isZero<N>(a); }

    // r = a^(p - 2) = a^-1 for non-zero a. The exponent is public, so the sequence of operations does
    // not depend on a: a^(2^n - 1) for its leading run of n ones by an addition chain on n (the bulk of
    // the exponent for p = 2^w - c), then the remaining bits one at a time when they are few, else in
    // 4-bit windows.
    [[gnu::noinline]] static void invert(const Curve& c, limb_t* r, const limb_t* a)
    {
        constexpr std::size_t bits = 64 * N;
        limb_t exponent[N];
        mp::fixed::subSmall<N>(exponent, c.p, 2);
        std::size_t run = 0;
        while (run < bits && mp::bit(exponent, bits - 1 - run))
            ++run;
        limb_t acc[N] = {1};
        if (run != 0)
            mp::copy(acc, a, N);
        std::size_t length = 1;
        for (std::size_t i = run == 0 ? 0 : std::bit_width(run) - 1; i-- > 0;) {
            limb_t doubled[N];
            mp::copy(doubled, acc, N);
            for (std::size_t j = 0; j < length; ++j)
                sqr(c, doubled, doubled);
            mul(c, acc, doubled, acc);
            length *= 2;
            if ((run >> i) & 1) {
                sqr(c, acc, acc);
                mul(c, acc, acc, a);
                ++length;
            }
            wipe(doubled, sizeof doubled);
        }
        const std::size_t rest = bits - run;
        const std::size_t windowBits = rest > 16 ? 4 : 1;
        limb_t powers[16][N] = {{1}};
        mp::copy(powers[1], a, N);
        for (std::size_t i = 2; i < (std::size_t{1} << windowBits); ++i)
            mul(c, powers[i], powers[i - 1], a);
        for (std::size_t end = rest; end > 0;) {
            const std::size_t size = end % windowBits == 0 ? windowBits : end % windowBits;
            std::size_t window = 0;
            for (std::size_t j = end; j-- > end - size;) {
                sqr(c, acc, acc);
                window = 2 * window + mp::bit(exponent, j);
            }
            if (window != 0)
                mul(c, acc, acc, powers[window]);
            end -= size;
        }
        mp::copy(r, acc, N);
        wipe(powers, sizeof powers);
        wipe(acc, sizeof acc);
    }
};

} // namespace gost::ec
