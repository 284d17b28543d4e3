// The point routines of the curve arithmetic as templates over the field F (ec_field.h) and the
// doubling formula, from which each curve's routine table is built. Internal to the crypt library.
#pragma once

#include "ec_field.h"
#include "ec_point.h"
#include "forced_inline.h"
#include "memory.h"

namespace gost::ec::detail {

// The temporaries of one point operation, wiped when it ends since points may be secret.
template <std::size_t N> struct Scratch {
    limb_t t[8][N];
    ~Scratch() { wipe(t, sizeof t); }
};

template <std::size_t N> void copyPoint(JPoint& r, const JPoint& a)
{
    mp::fixed::copy<N>(r.x, a.x);
    mp::fixed::copy<N>(r.y, a.y);
    mp::fixed::copy<N>(r.z, a.z);
}

template <std::size_t N> void conditionalSwapPoints(JPoint& a, JPoint& b, limb_t mask)
{
    mp::fixed::conditionalSwap<N>(a.x, b.x, mask);
    mp::fixed::conditionalSwap<N>(a.y, b.y, mask);
    mp::fixed::conditionalSwap<N>(a.z, b.z, mask);
}

template <class F> void setInfinityOf(JPoint& r)
{
    mp::setLimb(r.x, F::limbs, 1);
    mp::setLimb(r.y, F::limbs, 1);
    mp::setZero(r.z, F::limbs);
}

// The doubling terms S = 4 X E and L = 8 E^2 for E = Y^2, shared by the Jacobian doubling and the
// co-Z ladder's start.
template <class F>
GOST_FORCE_INLINE inline void doublingTerms(const Curve& c, limb_t* sv, limb_t* l8, const limb_t* x, const limb_t* e)
{
    F::mul(c, sv, x, e);
    F::add(c, sv, sv, sv);
    F::add(c, sv, sv, sv);
    F::sqr(c, l8, e);
    F::add(c, l8, l8, l8);
    F::add(c, l8, l8, l8);
    F::add(c, l8, l8, l8);
}

// X3 = M^2 - 2S, Y3 = M (S - X3) - L from the doubling terms; sv is overwritten.
template <class F>
GOST_FORCE_INLINE inline void doublingResult(const Curve& c, limb_t* x3, limb_t* y3, const limb_t* m, limb_t* sv,
                                                  const limb_t* l8)
{
    F::sqr(c, x3, m);
    F::sub(c, x3, x3, sv);
    F::sub(c, x3, x3, sv);
    F::sub(c, sv, sv, x3);
    F::mul(c, y3, m, sv);
    F::sub(c, y3, y3, l8);
}

// Doubling (dbl-2007-bl) with ZZ = Z^2, YY = Y^2 and M = 3 X^2 + a Z^4, which for a = -3 is
// 3 (X - ZZ)(X + ZZ): S = 4 X YY, X3 = M^2 - 2S, Y3 = M (S - X3) - 8 YY^2, Z3 = (Y + Z)^2 - YY - ZZ.
// Z = 0 gives Z3 = 0.
template <class F, Doubling D> void doublePoint(const Curve& c, JPoint& r, const JPoint& a)
{
    Scratch<F::limbs> s;
    limb_t* zz = s.t[0];
    limb_t* yy = s.t[1];
    limb_t* m = s.t[2];
    limb_t* t = s.t[3];
    limb_t* sv = s.t[4];
    limb_t* yyyy8 = s.t[5];
    limb_t* z3 = s.t[6];
    F::sqr(c, zz, a.z);
    F::sqr(c, yy, a.y);
    if constexpr (D == Doubling::aMinus3) {
        F::sub(c, m, a.x, zz);
        F::add(c, t, a.x, zz);
        F::mul(c, m, m, t);
        F::add(c, t, m, m);
        F::add(c, m, m, t);
    } else {
        F::sqr(c, t, zz);
        F::mul(c, t, t, c.a);
        F::sqr(c, m, a.x);
        F::add(c, t, t, m);
        F::add(c, t, t, m);
        F::add(c, m, m, t);
    }
    doublingTerms<F>(c, sv, yyyy8, a.x, yy);
    // Z3 before r, which may alias a, is written.
    F::add(c, z3, a.y, a.z);
    F::sqr(c, z3, z3);
    F::sub(c, z3, z3, yy);
    F::sub(c, z3, z3, zz);
    mp::fixed::copy<F::limbs>(r.z, z3);
    doublingResult<F>(c, r.x, r.y, m, sv, yyyy8);
}

// X3 = R^2 - J - 2V, Y3 = R (V - X3) - 2 Y1 J, the end of both additions; t is scratch.
template <class F>
GOST_FORCE_INLINE inline void additionResult(const Curve& c, JPoint& r, const limb_t* rr, const limb_t* j,
                                                  const limb_t* v, const limb_t* y1, limb_t* t)
{
    F::sqr(c, r.x, rr);
    F::sub(c, r.x, r.x, j);
    F::sub(c, r.x, r.x, v);
    F::sub(c, r.x, r.x, v);
    F::sub(c, t, v, r.x);
    F::mul(c, r.y, rr, t);
    F::mul(c, t, y1, j);
    F::add(c, t, t, t);
    F::sub(c, r.y, r.y, t);
}

// add-2007-bl for a and b not at infinity: U1 = X1 Z2^2, U2 = X2 Z1^2, S1 = Y1 Z2^3, S2 = Y2 Z1^3,
// H = U2 - U1, R = 2 (S2 - S1). Where a = -b or a = b, H = 0 gives Z3 = 0; s.t[5] then holds R, zero
// only for a = b. r may alias a or b.
template <class F>
void addFormulas(const Curve& c, JPoint& r, const JPoint& a, const JPoint& b, Scratch<F::limbs>& s)
{
    limb_t* z1z1 = s.t[0];
    limb_t* z2z2 = s.t[1];
    limb_t* u1 = s.t[2];
    limb_t* h = s.t[3];
    limb_t* s1 = s.t[4];
    limb_t* rr = s.t[5];
    limb_t* i = s.t[6];
    limb_t* v = s.t[7];
    F::sqr(c, z1z1, a.z);
    F::sqr(c, z2z2, b.z);
    F::mul(c, u1, a.x, z2z2);
    F::mul(c, h, b.x, z1z1);
    F::sub(c, h, h, u1);
    F::mul(c, s1, a.y, b.z);
    F::mul(c, s1, s1, z2z2);
    F::mul(c, rr, b.y, a.z);
    F::mul(c, rr, rr, z1z1);
    F::sub(c, rr, rr, s1);
    F::add(c, rr, rr, rr);
    F::add(c, i, h, h);
    F::sqr(c, i, i);
    F::mul(c, v, u1, i);
    F::mul(c, i, h, i); // J = H I
    // Z3 = ((Z1 + Z2)^2 - Z1Z1 - Z2Z2) H, before r, which may alias a or b, is written.
    F::add(c, u1, a.z, b.z);
    F::sqr(c, u1, u1);
    F::sub(c, u1, u1, z1z1);
    F::sub(c, u1, u1, z2z2);
    F::mul(c, r.z, u1, h);
    additionResult<F>(c, r, rr, i, v, s1, u1);
}

// r = a + b for any a and b, branching on the special cases: for public points only.
template <class F, Doubling D> void addPoints(const Curve& c, JPoint& r, const JPoint& a, const JPoint& b)
{
    constexpr std::size_t N = F::limbs;
    if (F::isZero(a.z)) {
        copyPoint<N>(r, b);
        return;
    }
    if (F::isZero(b.z)) {
        copyPoint<N>(r, a);
        return;
    }
    Scratch<N> s;
    JPoint sum;
    addFormulas<F>(c, sum, a, b, s);
    if (F::isZero(sum.z)) {
        if (F::isZero(s.t[5]))
            doublePoint<F, D>(c, r, a);
        else
            setInfinityOf<F>(r);
        return;
    }
    copyPoint<N>(r, sum);
}

template <std::size_t N> void selectPoint(JPoint& r, limb_t mask, const JPoint& a, const JPoint& b)
{
    mp::fixed::select<N>(r.x, mask, a.x, b.x);
    mp::fixed::select<N>(r.y, mask, a.y, b.y);
    mp::fixed::select<N>(r.z, mask, a.z, b.z);
}

template <class F> limb_t infinityMask(const JPoint& a)
{
    return 0 - static_cast<limb_t>(F::isZero(a.z));
}

// r = a + b for the ladder's registers, whose difference is a finite point: they are never equal, and
// opposite registers give Z = 0 from the formulas. A register at infinity is handled by masked
// selection, so the operations do not depend on the registers. r may alias a or b.
template <class F> void addInLadder(const Curve& c, JPoint& r, const JPoint& a, const JPoint& b)
{
    constexpr std::size_t N = F::limbs;
    const limb_t aAtInfinity = infinityMask<F>(a);
    const limb_t bAtInfinity = infinityMask<F>(b);
    Scratch<N> s;
    JPoint sum;
    addFormulas<F>(c, sum, a, b, s);
    selectPoint<N>(sum, aAtInfinity, b, sum);
    selectPoint<N>(r, bAtInfinity, a, sum);
    wipe(sum);
}

// A bit of k selects which register is doubled: a 1 bit sets R0 = R0 + R1, R1 = 2 R1, a 0 bit
// R1 = R0 + R1, R0 = 2 R0. The swaps and the branch-free addition keep the sequence of operations
// independent of k and of P.
template <class F, Doubling D>
void ladder(const Curve& c, JPoint& r, const limb_t* k, const limb_t* px, const limb_t* py)
{
    constexpr std::size_t N = F::limbs;
    JPoint reg[2];
    setInfinityOf<F>(reg[0]);
    mp::copy(reg[1].x, px, N);
    mp::copy(reg[1].y, py, N);
    mp::setLimb(reg[1].z, N, 1);
    for (std::size_t i = c.q_bits; i-- > 0;) {
        const limb_t mask = 0 - static_cast<limb_t>(mp::bit(k, i));
        conditionalSwapPoints<N>(reg[0], reg[1], mask);
        addInLadder<F>(c, reg[1], reg[0], reg[1]);
        doublePoint<F, D>(c, reg[0], reg[0]);
        conditionalSwapPoints<N>(reg[0], reg[1], mask);
    }
    copyPoint<N>(r, reg[0]);
    wipe(reg, sizeof reg);
}

// Two points with a common Z, and the difference of the registers after the last conjugate addition.
template <std::size_t N> struct CoZPair {
    limb_t x[2][N];
    limb_t y[2][N];
    limb_t z[N];
    limb_t diffX[N];
    limb_t diffY[N];
};

// X3 = dy^2 - W1 - W2, Y3 = dy (W1 - X3) - A1, the two results of the co-Z addition; t is scratch.
template <class F>
GOST_FORCE_INLINE inline void coZSum(const Curve& c, limb_t* x3, limb_t* y3, const limb_t* dy, const limb_t* w1,
                                          const limb_t* w2, const limb_t* a1, limb_t* t)
{
    F::sqr(c, x3, dy);
    F::sub(c, x3, x3, w1);
    F::sub(c, x3, x3, w2);
    F::sub(c, t, w1, x3);
    F::mul(c, y3, dy, t);
    F::sub(c, y3, y3, a1);
}

// Co-Z addition (Goundar, Joye, Miyaji, Rivain, Venelli): with P = (x[i], y[i]) and Q = (x[j], y[j])
// sharing Z, puts P + Q in register j and, for `conjugate`, P - Q in register i, else P rescaled
// to the new Z, which is Z d for the d = x[i] - x[j] left in `d`. Records in `degenerate` whether P
// and Q had the same x, where the formulas fail.
template <class F, bool conjugate>
void coZAdd(const Curve& c, CoZPair<F::limbs>& pair, int i, int j, limb_t* d, limb_t& degenerate,
            Scratch<F::limbs>& s)
{
    limb_t* w1 = s.t[1];
    limb_t* w2 = s.t[2];
    limb_t* a1 = s.t[3];
    limb_t* dy = s.t[4];
    limb_t* sy = s.t[5];
    limb_t* t = s.t[6];
    F::sub(c, d, pair.x[i], pair.x[j]);
    degenerate |= F::isZero(d);
    F::sqr(c, t, d);
    F::mul(c, w1, pair.x[i], t);
    F::mul(c, w2, pair.x[j], t);
    F::sub(c, t, w1, w2);
    F::mul(c, a1, pair.y[i], t);
    F::sub(c, dy, pair.y[i], pair.y[j]);
    if constexpr (conjugate)
        F::add(c, sy, pair.y[i], pair.y[j]);
    // P + Q: X3 = (Y1 - Y2)^2 - W1 - W2, Y3 = (Y1 - Y2)(W1 - X3) - A1.
    coZSum<F>(c, pair.x[j], pair.y[j], dy, w1, w2, a1, t);
    if constexpr (conjugate) {
        // P - Q: the same with Y1 + Y2.
        coZSum<F>(c, pair.x[i], pair.y[i], sy, w1, w2, a1, t);
    } else {
        mp::fixed::copy<F::limbs>(pair.x[i], w1);
        mp::fixed::copy<F::limbs>(pair.y[i], a1);
    }
}

// Sets the Z of register 0 after the last ladder step, in which `mask` was the bit, d the factor of the
// final addition: the difference R1 - R0 was (x_P Z^2, y_P Z^3), so Z = num / den with
// num = x_P Y d, den = y_P X, and register 0 becomes (X den^2, Y den^3) with Z = num.
template <class F>
void recoverZ(const Curve& c, CoZPair<F::limbs>& pair, const limb_t* d, limb_t mask, const limb_t* px,
              const limb_t* py, Scratch<F::limbs>& s)
{
    constexpr std::size_t N = F::limbs;
    limb_t* negated = s.t[1];
    limb_t* den = s.t[2];
    limb_t* power = s.t[3];
    // The difference was R_b - R_1-b: P for b = 1, -P for b = 0.
    limb_t zero[N] = {};
    F::sub(c, negated, zero, pair.diffY);
    mp::fixed::select<N>(pair.diffY, mask, pair.diffY, negated);
    F::mul(c, pair.z, px, pair.diffY);
    F::mul(c, pair.z, pair.z, d);
    F::mul(c, den, py, pair.diffX);
    F::sqr(c, power, den);
    F::mul(c, pair.x[0], pair.x[0], power);
    F::mul(c, power, power, den);
    F::mul(c, pair.y[0], pair.y[0], power);
}

// The ladder in co-Z form: R0 = P, R1 = 2P from the top bit, then per bit b the conjugate addition
// (R_b - R_1-b, R_b + R_1-b) followed by the plain one, which leaves R_b doubled and R_1-b the sum.
// The common Z is kept only for x_P = 0: otherwise, after the last conjugate addition the difference
// R1 - R0 is P itself, (x_P Z^2, y_P Z^3), so Z = x_P Y / (y_P X) there, times the d of the addition
// that follows. Whether Z is kept depends on P alone, never on k.
template <class F>
bool coZLadder(const Curve& c, JPoint& r, const limb_t* k, std::size_t bits, const limb_t* px, const limb_t* py)
{
    constexpr std::size_t N = F::limbs;
    CoZPair<N> pair;
    Scratch<N> s;
    limb_t degenerate = F::isZero(py);
    const bool keepZ = F::isZero(px);
    {
        // (P, 2P) with the common Z = 2y: B = x^2, E = y^2, L = E^2, S = 4 x E, M = 3B + a,
        // 2P = (M^2 - 2S, M (S - X) - 8L), P = (S, 8L).
        limb_t* e = s.t[0];
        limb_t* l8 = s.t[1];
        limb_t* sv = s.t[2];
        limb_t* m = s.t[3];
        F::sqr(c, m, px);
        F::add(c, s.t[4], m, m);
        F::add(c, m, m, s.t[4]);
        F::add(c, m, m, c.a);
        F::sqr(c, e, py);
        doublingTerms<F>(c, sv, l8, px, e);
        F::add(c, pair.z, py, py);
        mp::copy(pair.x[0], sv, N);
        mp::copy(pair.y[0], l8, N);
        doublingResult<F>(c, pair.x[1], pair.y[1], m, sv, l8);
    }
    limb_t* d = s.t[0];
    limb_t mask = 0;
    for (std::size_t i = bits; i-- > 0;) {
        mask = 0 - static_cast<limb_t>(mp::bit(k, i));
        mp::fixed::conditionalSwap<N>(pair.x[0], pair.x[1], mask);
        mp::fixed::conditionalSwap<N>(pair.y[0], pair.y[1], mask);
        coZAdd<F, true>(c, pair, 0, 1, d, degenerate, s);
        if (keepZ)
            F::mul(c, pair.z, pair.z, d);
        // Register 0 holds R_b - R_1-b, which is P for b = 1 and -P for b = 0.
        mp::fixed::copy<N>(pair.diffX, pair.x[0]);
        mp::fixed::copy<N>(pair.diffY, pair.y[0]);
        coZAdd<F, false>(c, pair, 1, 0, d, degenerate, s);
        if (keepZ)
            F::mul(c, pair.z, pair.z, d);
        mp::fixed::conditionalSwap<N>(pair.x[0], pair.x[1], mask);
        mp::fixed::conditionalSwap<N>(pair.y[0], pair.y[1], mask);
    }
    if (!keepZ)
        recoverZ<F>(c, pair, d, mask, px, py, s);
    mp::copy(r.x, pair.x[0], N);
    mp::copy(r.y, pair.y[0], N);
    mp::copy(r.z, pair.z, N);
    wipe(pair);
    return degenerate == 0;
}

// Fixed-base multiplication over the table of the curve: entry (w, j - 1) holds the affine point
// j 16^w G for j = 1..15, so k G is the sum over the 4-bit digits k_w of k of the entries (w, k_w - 1).
inline constexpr std::size_t kBaseWindowBits = 4;
inline constexpr std::size_t kBaseEntries = 15;

template <std::size_t N> constexpr std::size_t baseWindows()
{
    return 64 * N / kBaseWindowBits;
}

// The table of multiples of the curve's base point, built on first use.
const limb_t* baseTable(const Curve& c);

// r = a + (x, y) for an affine point (x, y), with a not at infinity and not equal to +-(x, y)
// (madd-2007-bl). r must not alias a.
template <class F>
void addAffine(const Curve& c, JPoint& r, const JPoint& a, const limb_t* x, const limb_t* y, Scratch<F::limbs>& s)
{
    limb_t* z1z1 = s.t[0];
    limb_t* h = s.t[1];
    limb_t* hh = s.t[2];
    limb_t* i = s.t[3];
    limb_t* rr = s.t[4];
    limb_t* v = s.t[5];
    limb_t* t = s.t[6];
    F::sqr(c, z1z1, a.z);
    F::mul(c, h, x, z1z1);
    F::sub(c, h, h, a.x);
    F::mul(c, rr, a.z, z1z1);
    F::mul(c, rr, y, rr);
    F::sub(c, rr, rr, a.y);
    F::add(c, rr, rr, rr);
    F::sqr(c, hh, h);
    F::add(c, i, hh, hh);
    F::add(c, i, i, i);
    F::mul(c, v, a.x, i);
    F::mul(c, i, h, i); // J = H I
    F::add(c, r.z, a.z, h);
    F::sqr(c, r.z, r.z);
    F::sub(c, r.z, r.z, z1z1);
    F::sub(c, r.z, r.z, hh);
    additionResult<F>(c, r, rr, i, v, a.y, t);
}

// k G for k below q, one table entry per digit. The partial sum before digit w is below 16^w and the
// entry added is a multiple of 16^w at most k, so for k below q the two are never equal or opposite
// and the sum never returns to infinity: the mixed addition always applies. A zero digit adds nothing
// and the first non-zero digit starts the sum; both are masked selections. Every entry of a window is
// read for every digit, so neither the operations nor the memory reads depend on k.
template <class F> void mulBaseFixed(const Curve& c, JPoint& r, const limb_t* k)
{
    constexpr std::size_t N = F::limbs;
    const limb_t* entry = baseTable(c);
    Scratch<N> s;
    JPoint acc, sum;
    limb_t x[N], y[N], one[N] = {1};
    setInfinityOf<F>(acc);
    limb_t accAtInfinity = ~limb_t{0};
    for (std::size_t w = 0; w < baseWindows<N>(); ++w) {
        const std::size_t bit = kBaseWindowBits * w;
        const limb_t digit = (k[bit / 64] >> (bit % 64)) & ((limb_t{1} << kBaseWindowBits) - 1);
        mp::setZero(x, N);
        mp::setZero(y, N);
        for (std::size_t j = 1; j <= kBaseEntries; ++j, entry += 2 * N) {
            // All ones when the digit is j: (digit ^ j) - 1 wraps only for zero.
            const limb_t match = 0 - (((digit ^ j) - 1) >> 63);
            #pragma GCC unroll 16
            for (std::size_t l = 0; l < N; ++l) {
                x[l] |= entry[l] & match;
                y[l] |= entry[N + l] & match;
            }
        }
        addAffine<F>(c, sum, acc, x, y, s);
        mp::fixed::select<N>(sum.x, accAtInfinity, x, sum.x);
        mp::fixed::select<N>(sum.y, accAtInfinity, y, sum.y);
        mp::fixed::select<N>(sum.z, accAtInfinity, one, sum.z);
        // All ones for a non-zero digit (below 16).
        const limb_t take = 0 - ((digit + 15) >> 4);
        selectPoint<N>(acc, take, sum, acc);
        accAtInfinity &= ~take;
    }
    copyPoint<N>(r, acc);
    wipe(acc);
    wipe(sum);
    wipe(x, sizeof x);
    wipe(y, sizeof y);
}

// Shamir's trick over the bits of both scalars: one doubling per bit, then G, Q or G + Q added.
template <class F, Doubling D>
void mulDoubleOf(const Curve& c, JPoint& r, const limb_t* u, const limb_t* v, const limb_t* qx, const limb_t* qy)
{
    constexpr std::size_t N = F::limbs;
    JPoint table[3];
    fromAffine(c, table[0], c.gx, c.gy);
    fromAffine(c, table[1], qx, qy);
    addPoints<F, D>(c, table[2], table[0], table[1]);
    const std::size_t bitsU = mp::bitLength(u, N);
    const std::size_t bitsV = mp::bitLength(v, N);
    setInfinityOf<F>(r);
    for (std::size_t i = bitsU > bitsV ? bitsU : bitsV; i-- > 0;) {
        doublePoint<F, D>(c, r, r);
        const unsigned index = mp::bit(u, i) | mp::bit(v, i) << 1;
        if (index != 0)
            addPoints<F, D>(c, r, r, table[index - 1]);
    }
}

template <class F, Doubling D> constexpr CurveOps opsFor()
{
    return {F::reduce,       F::mul,       F::sqr,       F::invert,        doublePoint<F, D>,
            addPoints<F, D>, ladder<F, D>, coZLadder<F>, mulBaseFixed<F>, mulDoubleOf<F, D>};
}

} // namespace gost::ec::detail
