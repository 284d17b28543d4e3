// Point arithmetic against OpenSSL's EC_POINT on every curve of the library.
#include "OpensslReference.h"
#include "TestNumbers.h"
#include "ec_point.h"

#include <gtest/gtest.h>

#include <vector>

namespace gost::test {
namespace {

// Passed to ec::findCurve by the fixture; the tests below run once for each id.
constexpr unsigned kCurveIds[] = {42, 43, 44, 45, 74, 75, 76};
constexpr int kIterations = 12;

// Starts zeroed, so when only the low n limbs are written the limbs above them still match in the
// defaulted comparison, which covers the whole arrays.
struct Affine {
    Number x{}, y{};
    bool operator==(const Affine&) const = default;
};

// Holds one curve of the library next to the same curve in OpenSSL. The members initialise in
// order of declaration: curve has to come first, because n and reference are built from it. The id
// must be one findCurve knows, since its result is dereferenced at once.
class CurveArithmetic : public ::testing::TestWithParam<unsigned> {
protected:
    const ec::Curve& curve = *ec::findCurve(GetParam());
    const std::size_t n = curve.limbs;
    OpensslCurve reference{curve};
    NumberSource source;

    Affine generator() const
    {
        Affine g;
        mp::copy(g.x.data(), curve.gx, n);
        mp::copy(g.y.data(), curve.gy, n);
        return g;
    }

    // k * G by OpenSSL.
    Affine referenceMul(const Number& k, const Affine& base)
    {
        Point r = reference.newPoint();
        Point b = reference.point(base.x.data(), base.y.data());
        // The null third argument drops the generator term, leaving k * base for whatever base is
        // given. The product must be finite, because infinity has no affine coordinates to read
        // back.
        EC_POINT_mul(reference.group(), r.get(), nullptr, b.get(), toBn(k.data(), n).get(), reference.ctx());
        Affine out;
        EXPECT_TRUE(reference.affine(r.get(), out.x.data(), out.y.data()));
        return out;
    }

    // A multiple of G, so the point lies in the subgroup of order q.
    Affine randomPoint() { return referenceMul(source.below(curve.q, n), generator()); }

    // The affine point scaled to Jacobian coordinates with a random Z.
    ec::JPoint scaled(const Affine& a)
    {
        Number z = source.below(curve.p, n);
        // Turns a drawn zero into 1, since a zero Z does not describe a finite point.
        z[0] |= 1;
        ec::JPoint r{};
        Number zz{};
        // Jacobian (X, Y, Z) stands for x = X / Z^2 and y = Y / Z^3, so x is multiplied by Z^2 and
        // y by Z^3. zz holds Z^2 first and is then raised to Z^3 in place, which is why r.x has to
        // be computed before that step.
        ec::fsqr(curve, zz.data(), z.data());
        ec::fmul(curve, r.x, a.x.data(), zz.data());
        ec::fmul(curve, zz.data(), zz.data(), z.data());
        ec::fmul(curve, r.y, a.y.data(), zz.data());
        mp::copy(r.z, z.data(), n);
        return r;
    }

    // Dividing Z out gives one representation per point, so results that reached the same point
    // with different Z compare equal. Only for finite points: toAffine reports false for infinity.
    Affine affineOf(const ec::JPoint& p)
    {
        Affine out;
        EXPECT_TRUE(ec::toAffine(curve, out.x.data(), out.y.data(), p));
        return out;
    }

    Affine referenceOf(const EC_POINT* point)
    {
        Affine out;
        EXPECT_TRUE(reference.affine(point, out.x.data(), out.y.data()));
        return out;
    }

    // The inverse of (x, y) is (x, p - y). It needs a non-zero y, because y = 0 would give p
    // itself, which is not a reduced coordinate.
    Affine negated(const Affine& a)
    {
        Affine r = a;
        mp::sub(r.y.data(), curve.p, a.y.data(), n);
        return r;
    }
};

TEST_P(CurveArithmetic, parametersFormAGroupOpensslAccepts)
{
    // G on the curve and q G at infinity.
    EXPECT_EQ(EC_GROUP_check(reference.group(), reference.ctx()), 1);
    // The ladder test takes q_bits as a bit index and the fixed-base test builds scalars from it,
    // so it has to be the exact length of q.
    EXPECT_EQ(mp::bitLength(curve.q, n), curve.q_bits);
}

TEST_P(CurveArithmetic, additionAndDoublingMatchOpenssl)
{
    for (int i = 0; i < kIterations; ++i) {
        const Affine a = randomPoint(), b = randomPoint();
        ec::JPoint ja = scaled(a), jb = scaled(b), r{};
        Point sum = reference.newPoint(), twice = reference.newPoint();
        Point pa = reference.point(a.x.data(), a.y.data()), pb = reference.point(b.x.data(), b.y.data());
        EC_POINT_add(reference.group(), sum.get(), pa.get(), pb.get(), reference.ctx());
        EC_POINT_dbl(reference.group(), twice.get(), pa.get(), reference.ctx());

        ec::pointAdd(curve, r, ja, jb);
        ASSERT_EQ(affineOf(r), referenceOf(sum.get())) << "sum " << i;
        curve.ops->dbl(curve, r, ja);
        ASSERT_EQ(affineOf(r), referenceOf(twice.get())) << "double " << i;
        // The same point under another random Z: the coordinates differ although the points are
        // equal, so the addition has to recognise the equality after scaling and still give the
        // double.
        ec::pointAdd(curve, r, ja, scaled(a));
        ASSERT_EQ(affineOf(r), referenceOf(twice.get())) << "sum of equal points " << i;
        ec::pointSub(curve, r, ja, jb);
        // Inverts pb in place, so that sum becomes a + (-b); pb no longer holds b from here on.
        EC_POINT_invert(reference.group(), pb.get(), reference.ctx());
        EC_POINT_add(reference.group(), sum.get(), pa.get(), pb.get(), reference.ctx());
        ASSERT_EQ(affineOf(r), referenceOf(sum.get())) << "difference " << i;
    }
}

TEST_P(CurveArithmetic, infinityIsTheNeutralElement)
{
    const Affine a = randomPoint();
    ec::JPoint ja = scaled(a), infinity{}, r{};
    ec::setInfinity(curve, infinity);
    ec::pointAdd(curve, r, infinity, ja);
    EXPECT_EQ(affineOf(r), a);
    ec::pointAdd(curve, r, ja, infinity);
    EXPECT_EQ(affineOf(r), a);
    // a + (-a) with two unrelated Z values has to end in infinity, not in a finite point.
    ec::pointAdd(curve, r, ja, scaled(negated(a)));
    EXPECT_TRUE(ec::isInfinity(curve, r));
    curve.ops->dbl(curve, r, infinity);
    EXPECT_TRUE(ec::isInfinity(curve, r));
    Affine out;
    EXPECT_FALSE(ec::toAffine(curve, out.x.data(), out.y.data(), infinity));
}

TEST_P(CurveArithmetic, scalarMultiplicationMatchesOpenssl)
{
    for (int i = 0; i < kIterations; ++i) {
        const Number k = source.below(curve.q, n);
        const Affine base = randomPoint();
        Affine r;
        // Both entry points get the same scalar: mulPoint with an arbitrary base, mulBase with the
        // built-in G.
        ASSERT_TRUE(ec::mulPoint(curve, r.x.data(), r.y.data(), k.data(), base.x.data(), base.y.data()));
        ASSERT_EQ(r, referenceMul(k, base)) << i;
        ASSERT_TRUE(ec::mulBase(curve, r.x.data(), r.y.data(), k.data()));
        ASSERT_EQ(r, referenceMul(k, generator())) << i;
    }
}

TEST_P(CurveArithmetic, coZLadderAgreesWithThePlainLadder)
{
    // G (whose x is 0 on one curve) and points of the subgroup with both coordinates non-zero.
    const Affine bases[] = {generator(), randomPoint(), randomPoint()};
    for (const Affine& base : bases) {
        for (int i = 0; i < kIterations / 4; ++i) {
            // k + q has its top bit at q_bits for most k; the co-Z ladder starts from that bit.
            Number k = source.below(curve.q, n), lengthened{};
            // Adding q does not change the product, as q times a point of the subgroup is
            // infinity. The carry goes to limb n, which is needed when q fills its n limbs.
            lengthened[n] = mp::add(lengthened.data(), k.data(), curve.q, n);
            // The ladder requires bit q_bits to be set. With q = 13, which has 4 bits, k = 5 gives
            // 18 = 10010b and is used, while k = 2 gives 15 = 1111b and is skipped.
            if (mp::bit(lengthened.data(), curve.q_bits) == 0)
                continue;
            ec::JPoint fast{}, plain{};
            ASSERT_TRUE(curve.ops->coZLadder(curve, fast, lengthened.data(), curve.q_bits, base.x.data(),
                                             base.y.data()));
            // The plain ladder takes the original k, so agreement also shows that lengthening left
            // the product unchanged.
            curve.ops->ladder(curve, plain, k.data(), base.x.data(), base.y.data());
            ASSERT_EQ(affineOf(fast), affineOf(plain)) << i;
            ASSERT_EQ(affineOf(fast), referenceMul(k, base)) << i;
        }
    }
}

TEST_P(CurveArithmetic, fixedBaseMultiplicationAgreesWithTheLadder)
{
    std::vector<Number> scalars;
    Number k{};
    k[0] = 1;
    scalars.push_back(k);
    mp::subLimb(k.data(), curve.q, 1, n);
    scalars.push_back(k); // q - 1
    // The runs are q_bits / 3 long and start at the bottom, just above it and in the middle. For a
    // 256-bit q the last covers bits 128 to 212, so the scalar stays below q.
    for (std::size_t from : {std::size_t{0}, std::size_t{3}, curve.q_bits / 2}) {
        Number ones{}, zeros{};
        for (std::size_t i = from; i < from + curve.q_bits / 3; ++i)
            ones[i / 64] |= mp::limb_t{1} << (i % 64);
        scalars.push_back(ones); // a long run of ones
        zeros[0] = 5;
        // Bit q_bits - 2 is the highest single bit sure to keep the scalar below q, whose own top
        // bit is q_bits - 1.
        zeros[(curve.q_bits - 2) / 64] |= mp::limb_t{1} << ((curve.q_bits - 2) % 64);
        scalars.push_back(zeros); // zeros between two bits
    }
    for (int i = 0; i < 4 * kIterations; ++i)
        scalars.push_back(source.below(curve.q, n));
    const Affine g = generator();
    for (const Number& s : scalars) {
        Affine fixed, ladder;
        ASSERT_TRUE(ec::mulBase(curve, fixed.x.data(), fixed.y.data(), s.data()));
        // Computed apart from the fixed-base path, so together with the OpenSSL check below a
        // mismatch shows which of the two multiplications is off.
        ASSERT_TRUE(ec::mulPoint(curve, ladder.x.data(), ladder.y.data(), s.data(), g.x.data(), g.y.data()));
        ASSERT_EQ(fixed, ladder) << "k[0] " << s[0];
        ASSERT_EQ(fixed, referenceMul(s, g)) << "k[0] " << s[0];
    }
}

TEST_P(CurveArithmetic, scalarMultiplicationOfPointsOutsideTheSubgroupMatchesOpenssl)
{
    // With cofactor 1 the group has order q, so there is no point outside the subgroup to try.
    if (curve.cofactor == 1)
        GTEST_SKIP() << "every point lies in the subgroup of G";
    for (int found = 0; found < kIterations;) {
        const Number x = source.below(curve.p, n);
        Point point = reference.newPoint();
        // Not each x belongs to a point; a failed attempt leaves found alone and draws again.
        // found % 2 alternates between the two possible y values.
        if (EC_POINT_set_compressed_coordinates(reference.group(), point.get(), toBn(x.data(), n).get(), found % 2,
                                                reference.ctx()) != 1)
            continue;
        ++found;
        const Affine base = referenceOf(point.get());
        Number k = source.below(curve.q, n);
        // The first two points take the border scalars 1 and q - 1, the rest random ones. Outside
        // the subgroup k and k + q give different products, so a multiplication that swaps one for
        // the other fails here.
        if (found == 1) {
            k = {};
            k[0] = 1;
        } else if (found == 2) {
            mp::subLimb(k.data(), curve.q, 1, n);
        }
        Affine r;
        ASSERT_TRUE(ec::mulPoint(curve, r.x.data(), r.y.data(), k.data(), base.x.data(), base.y.data()));
        ASSERT_EQ(r, referenceMul(k, base)) << found;
    }
}

TEST_P(CurveArithmetic, scalarMultiplicationAtTheBordersOfTheOrder)
{
    Number k{};
    Affine r;
    mp::copy(k.data(), curve.q, n);
    EXPECT_FALSE(ec::mulBase(curve, r.x.data(), r.y.data(), k.data())) << "q G is infinity";
    // Lowers k in place from q to q - 1, the largest scalar with a finite product.
    mp::subLimb(k.data(), k.data(), 1, n);
    ASSERT_TRUE(ec::mulBase(curve, r.x.data(), r.y.data(), k.data()));
    EXPECT_EQ(r, negated(generator())) << "(q - 1) G = -G";
    for (mp::limb_t small : {1, 2, 3}) {
        Number s{};
        s[0] = small;
        ASSERT_TRUE(ec::mulBase(curve, r.x.data(), r.y.data(), s.data()));
        EXPECT_EQ(r, referenceMul(s, generator())) << small;
    }
    Number zero{};
    EXPECT_FALSE(ec::mulBase(curve, r.x.data(), r.y.data(), zero.data()));
}

TEST_P(CurveArithmetic, doubleScalarMultiplicationMatchesOpenssl)
{
    for (int i = 0; i < kIterations; ++i) {
        const Number u = source.below(curve.q, n), v = source.below(curve.q, n);
        const Affine qp = randomPoint();
        Point expected = reference.newPoint(), pq = reference.point(qp.x.data(), qp.y.data());
        // Computes u * G + v * Q in one call, the same sum mulDouble has to produce.
        EC_POINT_mul(reference.group(), expected.get(), toBn(u.data(), n).get(), pq.get(), toBn(v.data(), n).get(),
                     reference.ctx());
        Affine r;
        ASSERT_TRUE(ec::mulDouble(curve, r.x.data(), r.y.data(), u.data(), v.data(), qp.x.data(), qp.y.data()));
        ASSERT_EQ(r, referenceOf(expected.get())) << i;
    }
}

// With Q equal to G both terms are multiples of one point: 5 G + 7 G has to be 12 G. Then v = q -
// 5 makes the scalars add up to q, and the sum vanishes.
TEST_P(CurveArithmetic, doubleScalarMultiplicationWithQEqualToG)
{
    Number u{}, v{};
    u[0] = 5;
    v[0] = 7;
    const Affine g = generator();
    Affine r;
    Number twelve{};
    twelve[0] = 12;
    ASSERT_TRUE(ec::mulDouble(curve, r.x.data(), r.y.data(), u.data(), v.data(), g.x.data(), g.y.data()));
    EXPECT_EQ(r, referenceMul(twelve, g));
    mp::sub(v.data(), curve.q, u.data(), n);
    EXPECT_FALSE(ec::mulDouble(curve, r.x.data(), r.y.data(), u.data(), v.data(), g.x.data(), g.y.data()))
        << "u G + (q - u) G is infinity";
}

TEST_P(CurveArithmetic, onCurveCheckRefusesCoordinatesNotBelowP)
{
    const Affine g = generator(), twice = referenceMul(Number{2}, g);
    EXPECT_TRUE(ec::onCurve(curve, g.x.data(), g.y.data()));
    Affine shifted = g;
    // Only y and p - y belong to a given x, so changing the lowest bit of y leaves the curve.
    shifted.y[0] ^= 1;
    EXPECT_FALSE(ec::onCurve(curve, shifted.x.data(), shifted.y.data()));
    // x + p is refused although it is x mod p; possible where x + p still fits the width.
    shifted = g;
    // add returns the carry out of n limbs; zero means x + p was stored whole and can be passed as
    // a coordinate.
    if (mp::add(shifted.x.data(), g.x.data(), curve.p, n) == 0) {
        EXPECT_FALSE(ec::onCurve(curve, shifted.x.data(), shifted.y.data()));
    }
    shifted = g;
    if (mp::add(shifted.y.data(), g.y.data(), curve.p, n) == 0) {
        EXPECT_FALSE(ec::onCurve(curve, shifted.x.data(), shifted.y.data()));
    }

    // A public key of G or -G is refused although G passes onCurve, as those belong to the private
    // keys 1 and q - 1; 2 G is accepted.
    EXPECT_FALSE(ec::validPublicPoint(curve, g.x.data(), g.y.data()));
    const Affine minus = negated(g);
    EXPECT_FALSE(ec::validPublicPoint(curve, minus.x.data(), minus.y.data()));
    EXPECT_TRUE(ec::validPublicPoint(curve, twice.x.data(), twice.y.data()));
}

INSTANTIATE_TEST_SUITE_P(Curves, CurveArithmetic, ::testing::ValuesIn(kCurveIds));

} // namespace
} // namespace gost::test
