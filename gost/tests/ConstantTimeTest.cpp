// The scalar multiplications that run on secrets, recorded call by call through a field that logs
// every operation: the sequence must not depend on the scalar, nor, for the variable-base
// multiplication, on the point.
#include "OpensslReference.h"
#include "TestNumbers.h"
#include "ec_point_ops.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace gost::test {
namespace {

using mp::limb_t;

thread_local std::string* trace = nullptr;

// The curve's field with each operation written to `trace` before it runs. Branch-free helpers below
// the field (selections, swaps) are not recorded; every branch of the point routines shows as a
// different sequence.
template <class F> struct Traced : F {
    static void note(char op)
    {
        if (trace)
            trace->push_back(op);
    }
    static void reduce(const ec::Curve& c, limb_t* r, const limb_t* t)
    {
        note('r');
        F::reduce(c, r, t);
    }
    static void mul(const ec::Curve& c, limb_t* r, const limb_t* a, const limb_t* b)
    {
        note('m');
        F::mul(c, r, a, b);
    }
    static void sqr(const ec::Curve& c, limb_t* r, const limb_t* a)
    {
        note('s');
        F::sqr(c, r, a);
    }
    static void add(const ec::Curve& c, limb_t* r, const limb_t* a, const limb_t* b)
    {
        note('a');
        F::add(c, r, a, b);
    }
    static void sub(const ec::Curve& c, limb_t* r, const limb_t* a, const limb_t* b)
    {
        note('u');
        F::sub(c, r, a, b);
    }
    static bool isZero(const limb_t* a)
    {
        note('z');
        return F::isZero(a);
    }
    static void invert(const ec::Curve& c, limb_t* r, const limb_t* a)
    {
        note('i');
        F::invert(c, r, a);
    }
};

template <std::size_t N, class R, ec::Doubling D> constexpr ec::CurveOps tracedOps()
{
    return ec::detail::opsFor<Traced<ec::Field<N, R>>, D>();
}

// Laid out as kCurveOps: [limbs == 8][reduction][doubling].
template <std::size_t N> constexpr ec::CurveOps kTracedTable[3][2] = {
    {tracedOps<N, ec::PseudoMersenne, ec::Doubling::aMinus3>(), tracedOps<N, ec::PseudoMersenne, ec::Doubling::general>()},
    {tracedOps<N, ec::HalfPlus, ec::Doubling::aMinus3>(), tracedOps<N, ec::HalfPlus, ec::Doubling::general>()},
    {tracedOps<N, ec::Barrett, ec::Doubling::aMinus3>(), tracedOps<N, ec::Barrett, ec::Doubling::general>()},
};

// The curve record with the traced routines in place of its own.
ec::Curve tracedCurve(const ec::Curve& curve)
{
    const std::ptrdiff_t index = curve.ops - &ec::kCurveOps[0][0][0];
    const auto reduction = static_cast<std::size_t>(index / 2 % 3);
    const auto doubling = static_cast<std::size_t>(index % 2);
    ec::Curve traced = curve;
    traced.ops = curve.limbs == 8 ? &kTracedTable<8>[reduction][doubling] : &kTracedTable<4>[reduction][doubling];
    return traced;
}

constexpr unsigned kCurveIds[] = {42, 43, 44, 45, 74, 75, 76};

class OperationSequence : public ::testing::TestWithParam<unsigned> {
protected:
    const ec::Curve& curve = *ec::findCurve(GetParam());
    const ec::Curve traced = tracedCurve(curve);
    const std::size_t n = curve.limbs;
    OpensslCurve reference{curve};
    NumberSource source{GetParam()};

    // Short and full-length scalars, long runs of zero and of one bits, all below q. Not the few
    // scalars within 8 of a multiple of the order of the point, where the co-Z formulas meet infinity
    // and the plain ladder takes over.
    std::vector<Number> scalars()
    {
        std::vector<Number> list;
        Number k{};
        for (limb_t small : {limb_t{16}, limb_t{0x1f3}, limb_t{0x9d2c5f1}}) {
            k[0] = small;
            list.push_back(k);
        }
        k = {};
        k[(curve.q_bits - 2) / 64] = limb_t{1} << ((curve.q_bits - 2) % 64);
        list.push_back(k); // one bit, then zeros
        k = {};
        for (std::size_t i = 0; i + 1 < curve.q_bits - 1; ++i)
            k[i / 64] |= limb_t{1} << (i % 64);
        list.push_back(k); // ones below the top two bits
        for (int i = 0; i < 3; ++i)
            list.push_back(source.below(curve.q, n));
        return list;
    }

    // Points of the curve with both coordinates random-looking: in the subgroup of G, and, on the
    // curves with cofactor 4, points found from random x outside it as well.
    std::vector<std::pair<Number, Number>> points()
    {
        std::vector<std::pair<Number, Number>> list;
        Number x{}, y{};
        mp::copy(x.data(), curve.gx, n);
        mp::copy(y.data(), curve.gy, n);
        list.emplace_back(x, y);
        for (int i = 0; i < 2; ++i) {
            Number k = source.below(curve.q, n);
            EXPECT_TRUE(ec::mulPoint(curve, x.data(), y.data(), k.data(), curve.gx, curve.gy));
            list.emplace_back(x, y);
        }
        for (int found = 0; curve.cofactor != 1 && found < 3;) {
            Number candidate = source.below(curve.p, n);
            Point point = reference.newPoint();
            if (EC_POINT_set_compressed_coordinates(reference.group(), point.get(),
                                                    toBn(candidate.data(), n).get(), found % 2, reference.ctx()) != 1)
                continue;
            Bn order = toBn(curve.q, n);
            Point multiple = reference.newPoint();
            EC_POINT_mul(reference.group(), multiple.get(), nullptr, point.get(), order.get(), reference.ctx());
            if (EC_POINT_is_at_infinity(reference.group(), multiple.get()) == 1)
                continue;
            EXPECT_TRUE(reference.affine(point.get(), x.data(), y.data()));
            list.emplace_back(x, y);
            ++found;
        }
        return list;
    }
};

TEST_P(OperationSequence, variableBaseMultiplicationIsTheSameForEveryScalarAndPoint)
{
    // The co-Z ladder carries its Z along for points with x = 0 (G of one curve, never a valid peer):
    // one sequence for those, one for all others.
    std::string sequences[2];
    for (const auto& [px, py] : points()) {
        std::string& first = sequences[mp::isZero(px.data(), n)];
        for (const Number& k : scalars()) {
            std::string recorded;
            Number x{}, y{};
            trace = &recorded;
            const bool finite = ec::mulPoint(traced, x.data(), y.data(), k.data(), px.data(), py.data());
            trace = nullptr;
            ASSERT_TRUE(finite);
            if (first.empty())
                first = recorded;
            ASSERT_EQ(recorded.size(), first.size()) << "k[0] " << k[0] << ", x[0] " << px[0];
            ASSERT_EQ(recorded, first) << "k[0] " << k[0] << ", x[0] " << px[0];
            // The traced routines are the curve's own.
            Number ex{}, ey{};
            ASSERT_TRUE(ec::mulPoint(curve, ex.data(), ey.data(), k.data(), px.data(), py.data()));
            ASSERT_EQ(x, ex);
            ASSERT_EQ(y, ey);
        }
    }
}

TEST_P(OperationSequence, fixedBaseMultiplicationIsTheSameForEveryScalar)
{
    std::vector<Number> list = scalars();
    Number top{};
    top[0] = 1;
    list.push_back(top);
    mp::subLimb(top.data(), curve.q, 1, n);
    list.push_back(top);
    Number x{}, y{};
    ASSERT_TRUE(ec::mulBase(curve, x.data(), y.data(), list[0].data())); // builds the table
    std::string first;
    for (const Number& k : list) {
        std::string recorded;
        trace = &recorded;
        const bool finite = ec::mulBase(traced, x.data(), y.data(), k.data());
        trace = nullptr;
        ASSERT_TRUE(finite);
        if (first.empty())
            first = recorded;
        ASSERT_EQ(recorded, first) << "k[0] " << k[0];
    }
    // No doubling and no ladder step: one mixed addition per 4-bit digit.
    EXPECT_LT(first.size(), std::string::size_type{40 * 16 * n});
}

INSTANTIATE_TEST_SUITE_P(Curves, OperationSequence, ::testing::ValuesIn(kCurveIds));

} // namespace
} // namespace gost::test
