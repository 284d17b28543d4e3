// The GOST R 34.10 kCurves of the crypt library and arithmetic in their prime fields.
// Internal to the crypt library.
#pragma once

#include "mp.h"

namespace gost::ec {

using mp::limb_t;
using mp::maxLimbs;

// Jacobian point (X, Y, Z) = affine (X/Z^2, Y/Z^3); Z = 0 is the point at infinity.
struct JPoint {
    limb_t x[maxLimbs];
    limb_t y[maxLimbs];
    limb_t z[maxLimbs];
};

struct Curve;

// The routines of one combination of limb count, reduction and doubling formula, compiled for it.
struct CurveOps {
    // r = t mod p for a product t of 2 * limbs limbs.
    void (*reduce)(const Curve& c, limb_t* r, const limb_t* t);
    void (*mul)(const Curve& c, limb_t* r, const limb_t* a, const limb_t* b);
    void (*sqr)(const Curve& c, limb_t* r, const limb_t* a);
    // r = a^-1 mod p for non-zero a, in constant time.
    void (*invert)(const Curve& c, limb_t* r, const limb_t* a);
    // Doubling; gives infinity for Z = 0. r may alias a.
    void (*dbl)(const Curve& c, JPoint& r, const JPoint& a);
    // r = a + b for any a and b; r may alias either.
    void (*add)(const Curve& c, JPoint& r, const JPoint& a, const JPoint& b);
    // r = k P by the ladder from R0 = infinity over the low q_bits bits of k, with the same
    // operations for every k and every point.
    void (*ladder)(const Curve& c, JPoint& r, const limb_t* k, const limb_t* px, const limb_t* py);
    // r = k P for k with its top bit at `bits` by the co-Z ladder; false where its formulas do not
    // apply (an intermediate sum of P and -P or P and P), which the plain ladder then handles.
    bool (*coZLadder)(const Curve& c, JPoint& r, const limb_t* k, std::size_t bits, const limb_t* px,
                      const limb_t* py);
    // r = k G for k below q from the curve's table of multiples of G, with the same operations for
    // every k.
    void (*mulBase)(const Curve& c, JPoint& r, const limb_t* k);
    // r = u G + v Q.
    void (*mulDouble)(const Curve& c, JPoint& r, const limb_t* u, const limb_t* v, const limb_t* qx,
                      const limb_t* qy);
};

enum class Reduction { pseudoMersenne, halfPlus, barrett };
enum class Doubling { aMinus3, general };

// Indexed by [limbs == 8][reduction][doubling].
extern const CurveOps kCurveOps[2][3][2];

// One constant record per parameter set; numbers are 8 limbs, of which `limbs` are used.
struct Curve {
    unsigned id;
    limb_t a[maxLimbs];
    limb_t b[maxLimbs];
    limb_t p[maxLimbs];
    limb_t q[maxLimbs];
    limb_t gx[maxLimbs];
    limb_t gy[maxLimbs];
    std::size_t bytes;
    std::size_t limbs;
    std::size_t q_bits;
    unsigned cofactor;
    // c of the special prime forms 2^w - c and 2^(w-1) + c; unused by Barrett's reduction.
    limb_t c;
    // floor(2^(128 limbs) / m) for Barrett's reductions mod p and mod q.
    limb_t pFactor[maxLimbs + 1];
    limb_t qFactor[maxLimbs + 1];
    // The order of the whole group of points, cofactor * q, and its bit length: adding a multiple of
    // it to a scalar changes k P for no point P of the curve.
    limb_t order[maxLimbs + 1];
    std::size_t orderBits;
    // The field reduction and doubling chosen for the curve, with the routines built on them.
    const CurveOps* ops;
};

// A curve record from the big-endian hex texts in which parameter sets are published.
struct CurveText {
    unsigned id;
    const char *p, *a, *b, *q, *gx, *gy;
    std::size_t bytes;
    std::size_t q_bits;
    unsigned cofactor;
    limb_t c;
    Reduction reduction;
    Doubling doubling;
};

constexpr unsigned hexDigit(char ch)
{
    return ch <= '9' ? static_cast<unsigned>(ch - '0') : static_cast<unsigned>((ch | 0x20) - 'a' + 10);
}

constexpr void parseHex(limb_t (&r)[maxLimbs], const char* text)
{
    std::size_t len = 0;
    while (text[len] != '\0')
        ++len;
    for (auto& limb : r)
        limb = 0;
    for (std::size_t i = 0; i < len; ++i) {
        const std::size_t nibble = len - 1 - i;
        r[nibble / 16] |= static_cast<limb_t>(hexDigit(text[i])) << (4 * (nibble % 16));
    }
}

// r (n + 1 limbs) = floor(2^(128 n) / m) for m of n limbs with a non-zero top limb, by binary long
// division.
constexpr void barrettFactor(limb_t (&r)[maxLimbs + 1], const limb_t* m, std::size_t n)
{
    limb_t rest[maxLimbs + 1] = {};
    for (auto& limb : r)
        limb = 0;
    for (std::size_t bit = 128 * n + 1; bit-- > 0;) {
        limb_t carry = bit == 128 * n ? 1 : 0;
        for (std::size_t i = 0; i <= n; ++i) {
            const limb_t next = rest[i] >> 63;
            rest[i] = (rest[i] << 1) | carry;
            carry = next;
        }
        bool atLeastM = true;
        for (std::size_t i = n + 1; i-- > 0;) {
            const limb_t mi = i < n ? m[i] : 0;
            if (rest[i] != mi) {
                atLeastM = rest[i] > mi;
                break;
            }
        }
        if (!atLeastM)
            continue;
        limb_t borrow = 0;
        for (std::size_t i = 0; i <= n; ++i) {
            const limb_t mi = i < n ? m[i] : 0;
            const limb_t d = rest[i] - mi - borrow;
            borrow = (rest[i] < mi || (rest[i] == mi && borrow)) ? 1 : 0;
            rest[i] = d;
        }
        r[bit / 64] |= limb_t{1} << (bit % 64);
    }
}

constexpr Curve makeCurve(const CurveText& t)
{
    Curve c{};
    c.id = t.id;
    parseHex(c.p, t.p);
    parseHex(c.a, t.a);
    parseHex(c.b, t.b);
    parseHex(c.q, t.q);
    parseHex(c.gx, t.gx);
    parseHex(c.gy, t.gy);
    c.bytes = t.bytes;
    c.limbs = t.bytes / 8;
    c.q_bits = t.q_bits;
    c.cofactor = t.cofactor;
    c.c = t.c;
    barrettFactor(c.pFactor, c.p, c.limbs);
    barrettFactor(c.qFactor, c.q, c.limbs);
    // cofactor * q for the cofactors 1 and 4.
    const unsigned shift = t.cofactor == 4 ? 2 : 0;
    for (std::size_t i = 0; i <= c.limbs; ++i) {
        const limb_t low = i < c.limbs ? c.q[i] << shift : 0;
        const limb_t high = i > 0 && shift != 0 ? c.q[i - 1] >> (64 - shift) : 0;
        c.order[i] = low | high;
    }
    c.orderBits = 0;
    for (std::size_t i = 0; i < 64 * (c.limbs + 1); ++i) {
        if ((c.order[i / 64] >> (i % 64)) & 1)
            c.orderBits = i + 1;
    }
    c.ops = &kCurveOps[t.bytes == 64][static_cast<int>(t.reduction)][static_cast<int>(t.doubling)];
    return c;
}

// The record of a curve id, or null for an unknown id.
const Curve* findCurve(unsigned id);
// The place of a curve among the curves of its limb count, from 0.
std::size_t curveIndex(const Curve& c);

// Field operations mod p for inputs below p.
inline void fmul(const Curve& c, limb_t* r, const limb_t* a, const limb_t* b)
{
    c.ops->mul(c, r, a, b);
}

inline void fsqr(const Curve& c, limb_t* r, const limb_t* a)
{
    c.ops->sqr(c, r, a);
}

inline void fadd(const Curve& c, limb_t* r, const limb_t* a, const limb_t* b)
{
    mp::modAdd(r, a, b, c.p, c.limbs);
}

inline void fsub(const Curve& c, limb_t* r, const limb_t* a, const limb_t* b)
{
    mp::modSub(r, a, b, c.p, c.limbs);
}

// Operations mod q, the order of the base point, with the same operations for every value: they
// run on secrets (private keys, nonces, their products).
// r = t mod q for t of tn limbs, tn at most 2 * limbs.
void scalarReduce(const Curve& c, limb_t* r, const limb_t* t, std::size_t tn);
// For a and b below q.
void scalarMul(const Curve& c, limb_t* r, const limb_t* a, const limb_t* b);
void scalarAdd(const Curve& c, limb_t* r, const limb_t* a, const limb_t* b);

} // namespace gost::ec
