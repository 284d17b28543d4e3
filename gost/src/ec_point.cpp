#include "ec_point.h"

#include "ec_point_ops.h"

#include <mutex>

namespace gost::ec {

namespace {

template <std::size_t N, class R, Doubling D> constexpr CurveOps opsOf()
{
    return detail::opsFor<Field<N, R>, D>();
}

template <std::size_t N> constexpr CurveOps opsTable[3][2] = {
    {opsOf<N, PseudoMersenne, Doubling::aMinus3>(), opsOf<N, PseudoMersenne, Doubling::general>()},
    {opsOf<N, HalfPlus, Doubling::aMinus3>(), opsOf<N, HalfPlus, Doubling::general>()},
    {opsOf<N, Barrett, Doubling::aMinus3>(), opsOf<N, Barrett, Doubling::general>()},
};

// The tables of multiples of the base points of the curves of N limbs, each built once.
template <std::size_t N> struct BaseTables {
    struct Table {
        std::once_flag built;
        limb_t entries[detail::baseWindows<N>()][detail::kBaseEntries][2][N];
    };
    // The curve list holds four curves of 4 limbs and three of 8.
    static inline Table tables[N == 4 ? 4 : 3];
};

// Entries (w, j - 1) = j 16^w G, from sums of Jacobian points brought to affine form window by window
// with one inversion (Montgomery's simultaneous inversion). Only public points take part.
template <std::size_t N> void buildBaseTable(const Curve& c, limb_t (*entries)[detail::kBaseEntries][2][N])
{
    constexpr std::size_t count = detail::kBaseEntries;
    JPoint base, multiples[count];
    fromAffine(c, base, c.gx, c.gy);
    for (std::size_t w = 0; w < detail::baseWindows<N>(); ++w) {
        multiples[0] = base;
        for (std::size_t j = 1; j < count; ++j)
            pointAdd(c, multiples[j], multiples[j - 1], base);
        limb_t prefix[count][maxLimbs], inverse[maxLimbs], zInverse[maxLimbs], zz[maxLimbs];
        mp::copy(prefix[0], multiples[0].z, N);
        for (std::size_t j = 1; j < count; ++j)
            fmul(c, prefix[j], prefix[j - 1], multiples[j].z);
        c.ops->invert(c, inverse, prefix[count - 1]);
        for (std::size_t j = count; j-- > 0;) {
            if (j > 0) {
                fmul(c, zInverse, inverse, prefix[j - 1]);
                fmul(c, inverse, inverse, multiples[j].z);
            } else {
                mp::copy(zInverse, inverse, N);
            }
            fsqr(c, zz, zInverse);
            fmul(c, entries[w][j][0], multiples[j].x, zz);
            fmul(c, zz, zz, zInverse);
            fmul(c, entries[w][j][1], multiples[j].y, zz);
        }
        for (std::size_t d = 0; d < detail::kBaseWindowBits; ++d)
            c.ops->dbl(c, base, base);
    }
}

template <std::size_t N> const limb_t* baseTableOf(const Curve& c)
{
    auto& table = BaseTables<N>::tables[curveIndex(c)];
    std::call_once(table.built, [&] { buildBaseTable<N>(c, table.entries); });
    return &table.entries[0][0][0][0];
}

} // namespace

const CurveOps kCurveOps[2][3][2] = {
    {{opsTable<4>[0][0], opsTable<4>[0][1]}, {opsTable<4>[1][0], opsTable<4>[1][1]},
     {opsTable<4>[2][0], opsTable<4>[2][1]}},
    {{opsTable<8>[0][0], opsTable<8>[0][1]}, {opsTable<8>[1][0], opsTable<8>[1][1]},
     {opsTable<8>[2][0], opsTable<8>[2][1]}},
};

void pointAdd(const Curve& c, JPoint& r, const JPoint& a, const JPoint& b)
{
    c.ops->add(c, r, a, b);
}

void pointSub(const Curve& c, JPoint& r, const JPoint& a, const JPoint& b)
{
    JPoint minusB = b;
    limb_t zero[maxLimbs] = {};
    fsub(c, minusB.y, zero, b.y);
    pointAdd(c, r, a, minusB);
}

void setInfinity(const Curve& c, JPoint& r)
{
    mp::setLimb(r.x, c.limbs, 1);
    mp::setLimb(r.y, c.limbs, 1);
    mp::setZero(r.z, c.limbs);
}

bool isInfinity(const Curve& c, const JPoint& a)
{
    return mp::isZero(a.z, c.limbs);
}

void fromAffine(const Curve& c, JPoint& r, const limb_t* x, const limb_t* y)
{
    mp::copy(r.x, x, c.limbs);
    mp::copy(r.y, y, c.limbs);
    mp::setLimb(r.z, c.limbs, 1);
}

bool toAffine(const Curve& c, limb_t* x, limb_t* y, const JPoint& a)
{
    // A result at infinity is reported as a failure, so whether it is one is no secret.
    if (declassified(isInfinity(c, a)))
        return false;
    limb_t zinv[maxLimbs], zinv2[maxLimbs];
    c.ops->invert(c, zinv, a.z);
    fsqr(c, zinv2, zinv);
    fmul(c, x, a.x, zinv2);
    fmul(c, zinv2, zinv2, zinv);
    fmul(c, y, a.y, zinv2);
    wipe(zinv, sizeof zinv);
    wipe(zinv2, sizeof zinv2);
    return true;
}

const limb_t* detail::baseTable(const Curve& c)
{
    return c.limbs == 4 ? baseTableOf<4>(c) : baseTableOf<8>(c);
}

bool mulPoint(const Curve& c, limb_t* x, limb_t* y, const limb_t* k, const limb_t* px, const limb_t* py)
{
    // k + n, or k + 2n where k + n is still short, for the group order n has its top bit at the bit
    // length of n for every k below 2^q_bits and gives k P for every point P of the curve, so the
    // co-Z ladder runs over the same number of bits whatever k and P are.
    const std::size_t n = c.limbs + 1;
    limb_t lengthened[maxLimbs + 1] = {};
    mp::copy(lengthened, k, c.limbs);
    mp::add(lengthened, lengthened, c.order, n);
    const limb_t shortMask = 0 - static_cast<limb_t>(mp::bit(lengthened, c.orderBits) ^ 1);
    limb_t extra[maxLimbs + 1];
    for (std::size_t i = 0; i < n; ++i)
        extra[i] = c.order[i] & shortMask;
    mp::add(lengthened, lengthened, extra, n);
    JPoint r;
    // The formulas of the co-Z ladder fail only where the registers meet infinity or each other: for
    // points of order 2 or 4, and for the few scalars within 8 of a multiple of the order of P. The
    // plain ladder, which runs the same operations for every scalar, covers them.
    // For a point of the prime-order subgroup the fallback depends on the scalar only for those few
    // scalars, which are never drawn in practice; taking it is declared public rather than hidden.
    if (!declassified(c.ops->coZLadder(c, r, lengthened, c.orderBits, px, py)))
        c.ops->ladder(c, r, k, px, py);
    wipe(lengthened, sizeof lengthened);
    const bool finite = toAffine(c, x, y, r);
    wipe(r);
    return finite;
}

bool mulBase(const Curve& c, limb_t* x, limb_t* y, const limb_t* k)
{
    limb_t reduced[maxLimbs];
    scalarReduce(c, reduced, k, c.limbs);
    JPoint r;
    c.ops->mulBase(c, r, reduced);
    wipe(reduced, sizeof reduced);
    const bool finite = toAffine(c, x, y, r);
    wipe(r);
    return finite && onCurve(c, x, y);
}

bool mulDouble(const Curve& c, limb_t* x, limb_t* y, const limb_t* u, const limb_t* v, const limb_t* qx,
               const limb_t* qy)
{
    JPoint r;
    c.ops->mulDouble(c, r, u, v, qx, qy);
    return toAffine(c, x, y, r);
}

namespace {

// The same operations for every point, since the points checked include secret ones (a shared
// point, k G of a signature); only the verdict is revealed.
template <std::size_t N> bool onCurveOf(const Curve& c, const limb_t* x, const limb_t* y)
{
    limb_t lhs[N], rhs[N];
    const limb_t belowP = mp::fixed::sub<N>(lhs, x, c.p) & mp::fixed::sub<N>(rhs, y, c.p);
    fsqr(c, lhs, y);
    fsqr(c, rhs, x);
    mp::fixed::modAdd<N>(rhs, rhs, c.a, c.p);
    fmul(c, rhs, rhs, x);
    mp::fixed::modAdd<N>(rhs, rhs, c.b, c.p);
    const limb_t equal = mp::equal(lhs, rhs, N);
    wipe(lhs, sizeof lhs);
    wipe(rhs, sizeof rhs);
    return declassified(belowP & equal) != 0;
}

// Every point of a curve of cofactor 1 lies in the group of G; on the others q P must be infinity.
bool inPrimeSubgroup(const Curve& c, const limb_t* x, const limb_t* y)
{
    if (c.cofactor == 1)
        return true;
    limb_t rx[maxLimbs], ry[maxLimbs];
    return !mulPoint(c, rx, ry, c.q, x, y);
}

} // namespace

bool onCurve(const Curve& c, const limb_t* x, const limb_t* y)
{
    return c.limbs == 4 ? onCurveOf<4>(c, x, y) : onCurveOf<8>(c, x, y);
}

bool validPoint(const Curve& c, const limb_t* x, const limb_t* y)
{
    return onCurve(c, x, y) && inPrimeSubgroup(c, x, y);
}

bool validPublicPoint(const Curve& c, const limb_t* x, const limb_t* y)
{
    // A point on the curve with the x of G is G or -G.
    return validPoint(c, x, y) && !mp::equal(x, c.gx, c.limbs);
}

} // namespace gost::ec
