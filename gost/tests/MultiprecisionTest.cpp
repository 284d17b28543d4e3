// Field and scalar arithmetic against OpenSSL's BIGNUM on every curve.
#include "OpensslReference.h"
#include "TestNumbers.h"
#include "ec_field.h"

#include <gtest/gtest.h>

namespace gost::test {
namespace {

constexpr unsigned kCurveIds[] = {42, 43, 44, 45, 74, 75, 76};
// The base count of random cases: cheap products run ten times as many, inversions a quarter or an
// eighth.
constexpr int kIterations = 200;

// One object is built per test and curve id. Each id must be known to findCurve, since its result
// is dereferenced at once. Members initialise in declaration order, so curve must stay before n,
// and both before p and q, which are converted with them.
class FieldArithmetic : public ::testing::TestWithParam<unsigned> {
protected:
    const ec::Curve& curve = *ec::findCurve(GetParam());
    const std::size_t n = curve.limbs;
    NumberSource source;
    BN_CTX* ctx = BN_CTX_new();
    Bn p = toBn(curve.p, n);
    Bn q = toBn(curve.q, n);

    ~FieldArithmetic() override { BN_CTX_free(ctx); }

    // The expected residue of t (tn limbs) mod m as limbs.
    Number expectedMod(const Number& t, std::size_t tn, const BIGNUM* m)
    {
        Bn r(BN_new());
        BN_mod(r.get(), toBn(t.data(), tn).get(), m, ctx);
        Number out{};
        // Only the low n limbs are written and the others stay zero. Comparing whole Numbers
        // therefore also shows a routine that wrote non-zero limbs above the n it was given.
        fromBn(out.data(), n, r.get());
        return out;
    }

    Number limbsOf(const BIGNUM* bn)
    {
        Number out{};
        fromBn(out.data(), n, bn);
        return out;
    }
};

TEST_P(FieldArithmetic, multiplicationAndSquaringMatchBignum)
{
    for (int i = 0; i < kIterations; ++i) {
        // Field operations take reduced operands, so a and b are drawn below p.
        Number a = source.below(curve.p, n), b = source.below(curve.p, n);
        Number r{}, s{};
        ec::fmul(curve, r.data(), a.data(), b.data());
        ec::fsqr(curve, s.data(), a.data());
        Bn expected(BN_new());
        BN_mod_mul(expected.get(), toBn(a.data(), n).get(), toBn(b.data(), n).get(), p.get(), ctx);
        ASSERT_EQ(r, limbsOf(expected.get())) << "product " << i;
        BN_mod_sqr(expected.get(), toBn(a.data(), n).get(), p.get(), ctx);
        ASSERT_EQ(s, limbsOf(expected.get())) << "square " << i;
    }
}

TEST_P(FieldArithmetic, widthProductsMatchBignumForCarryProneLimbs)
{
    for (int i = 0; i < 10 * kIterations; ++i) {
        // These are plain products of 2n limbs without a modulus, so the operands may be any
        // n-limb values, including those above p.
        const Number a = source.any(n), b = source.any(n);
        Number product{}, square{};
        mp::mul(product.data(), a.data(), b.data(), n);
        mp::sqr(square.data(), a.data(), n);
        Bn expected(BN_new());
        BN_mul(expected.get(), toBn(a.data(), n).get(), toBn(b.data(), n).get(), ctx);
        Number limbs{};
        fromBn(limbs.data(), 2 * n, expected.get());
        ASSERT_EQ(product, limbs) << "product " << i;
        BN_sqr(expected.get(), toBn(a.data(), n).get(), ctx);
        limbs = {};
        fromBn(limbs.data(), 2 * n, expected.get());
        ASSERT_EQ(square, limbs) << "square " << i;
    }
}

TEST_P(FieldArithmetic, reductionHandlesTheBorders)
{
    for (const Number& t : reductionBorders(curve.p, n)) {
        // reduce works on a copy, so the expected residue comes from t whatever reduce does to its
        // input.
        Number work = t, r{};
        curve.ops->reduce(curve, r.data(), work.data());
        EXPECT_EQ(r, expectedMod(t, 2 * n, p.get()));
        // The result must be the one residue below p: for an input of p that is 0, and an answer
        // of p would be congruent but wrong.
        EXPECT_LT(mp::compare(r.data(), curve.p, n), 0);
    }
}

TEST_P(FieldArithmetic, reductionMatchesBignumForAnyProduct)
{
    // Carry-prone limbs exercise the folds of the top limb and their wrap-arounds.
    for (int i = 0; i < 10 * kIterations; ++i) {
        Number t = source.any(2 * n), work = t, r{};
        curve.ops->reduce(curve, r.data(), work.data());
        ASSERT_EQ(r, expectedMod(t, 2 * n, p.get())) << i;
    }
}

TEST_P(FieldArithmetic, additionAndSubtractionWrapAtTheModulus)
{
    Number top{}, zero{}, r{};
    mp::subLimb(top.data(), curve.p, 1, n);
    // With top = p - 1 the sum is 2p - 2, the largest that reduced operands can give; one
    // subtraction of p leaves p - 2.
    ec::fadd(curve, r.data(), top.data(), top.data());
    Bn expected(BN_new());
    BN_mod_add(expected.get(), toBn(top.data(), n).get(), toBn(top.data(), n).get(), p.get(), ctx);
    EXPECT_EQ(r, limbsOf(expected.get()));
    // 0 - (p - 1) borrows, and adding p back gives 1.
    ec::fsub(curve, r.data(), zero.data(), top.data());
    EXPECT_TRUE(mp::isOne(r.data(), n));
    for (int i = 0; i < kIterations; ++i) {
        Number a = source.below(curve.p, n), b = source.below(curve.p, n);
        ec::fsub(curve, r.data(), a.data(), b.data());
        BN_mod_sub(expected.get(), toBn(a.data(), n).get(), toBn(b.data(), n).get(), p.get(), ctx);
        ASSERT_EQ(r, limbsOf(expected.get())) << i;
    }
}

// Every modular addition of the library: the generic one (field additions of ec::fadd), the fixed
// width one (scalars mod q, the field of p without a special form, the on-curve check) and the one
// by c for p = 2^w - c.
struct ModularAddition {
    const char* name;
    void (*add)(const ec::Curve& curve, mp::limb_t* r, const mp::limb_t* a, const mp::limb_t* b,
                const mp::limb_t* m);
    // Set for the addition that ignores m and corrects by the curve's c; it is run only when m is
    // p and p has that form.
    bool forPseudoMersenneP;
};

template <std::size_t N>
void fixedWidthAdd(mp::limb_t* r, const mp::limb_t* a, const mp::limb_t* b, const mp::limb_t* m)
{
    mp::fixed::modAdd<N>(r, a, b, m);
}

const ModularAddition kModularAdditions[] = {
    {"mp::modAdd",
     [](const ec::Curve& c, mp::limb_t* r, const mp::limb_t* a, const mp::limb_t* b, const mp::limb_t* m) {
         mp::modAdd(r, a, b, m, c.limbs);
     },
     false},
    {"mp::fixed::modAdd",
     [](const ec::Curve& c, mp::limb_t* r, const mp::limb_t* a, const mp::limb_t* b, const mp::limb_t* m) {
         // The width is a template argument, so the limb count picks the instance at run time: 4
         // limbs or, for everything else, 8.
         c.limbs == 4 ? fixedWidthAdd<4>(r, a, b, m) : fixedWidthAdd<8>(r, a, b, m);
     },
     false},
    {"PseudoMersenne::add",
     [](const ec::Curve& c, mp::limb_t* r, const mp::limb_t* a, const mp::limb_t* b, const mp::limb_t*) {
         c.limbs == 4 ? ec::PseudoMersenne::add<4>(c, r, a, b) : ec::PseudoMersenne::add<8>(c, r, a, b);
     },
     true},
};

// Whether p = 2^w - c, the form the additions by c are built for.
bool pseudoMersenne(const ec::Curve& curve)
{
    Number sum{};
    // A carry of 1 with all limbs zero means p + c is exactly 2^w. With w = 8, p = 251 and c = 5
    // the sum is 256: carry 1, remainder 0.
    return mp::addLimb(sum.data(), curve.p, curve.c, curve.limbs) == 1 && mp::isZero(sum.data(), curve.limbs);
}

// The borders of the correction by m: sums of m - 1, m and m + 1 (random a with b = s - a, and
// a = m - 1 with b = s - a), the largest sum 2m - 2, and zero.
TEST_P(FieldArithmetic, modularAdditionsCorrectExactlyFromTheModulusUp)
{
    for (const mp::limb_t* m : {curve.p, curve.q}) {
        const bool isP = m == curve.p;
        Number top{};
        mp::subLimb(top.data(), m, 1, n);
        std::vector<std::pair<Number, Number>> pairs;
        for (const Number& a : {source.below(m, n), source.below(m, n), top}) {
            for (mp::limb_t above : {0u, 1u, 2u}) {
                // b = m - 1 + above - a, below m for every a in [above, m - 1]
                Number b{};
                // top - a cannot borrow, because a is at most m - 1. For m = 7, a = 4 and above =
                // 1 this gives b = 6 - 4 + 1 = 3, so a + b = 7 and the addition must return 0, not
                // 7.
                mp::sub(b.data(), top.data(), a.data(), n);
                mp::addLimb(b.data(), b.data(), above, n);
                // When a is smaller than above, b reaches m or more (a = 0 with above = 1 gives b
                // = m). Such pairs are dropped, as the additions expect both operands below m.
                if (mp::compare(b.data(), m, n) < 0)
                    pairs.emplace_back(a, b);
            }
        }
        pairs.emplace_back(top, top);
        pairs.emplace_back(Number{}, Number{});
        for (const auto& addition : kModularAdditions) {
            if (addition.forPseudoMersenneP && !(isP && pseudoMersenne(curve)))
                continue;
            SCOPED_TRACE(testing::Message() << addition.name << (isP ? " mod p" : " mod q"));
            for (const auto& [a, b] : pairs) {
                Number r{};
                addition.add(curve, r.data(), a.data(), b.data(), m);
                Bn expected(BN_new());
                BN_mod_add(expected.get(), toBn(a.data(), n).get(), toBn(b.data(), n).get(), toBn(m, n).get(),
                           ctx);
                EXPECT_EQ(r, limbsOf(expected.get()));
            }
        }
    }
}

TEST_P(FieldArithmetic, scalarReductionMatchesBignumForEveryLength)
{
    for (int i = 0; i < kIterations; ++i) {
        // Lengths cycle through 1 to 2n limbs. With n = 4 the 200 cases make 25 rounds of the
        // eight lengths, so inputs shorter than the modulus are covered as well as full products.
        const std::size_t tn = 1 + static_cast<std::size_t>(i) % (2 * n);
        Number t = source.any(tn), r{};
        ec::scalarReduce(curve, r.data(), t.data(), tn);
        ASSERT_EQ(r, expectedMod(t, tn, q.get())) << "length " << tn << " case " << i;
    }
    for (const Number& t : reductionBorders(curve.q, n)) {
        Number r{};
        ec::scalarReduce(curve, r.data(), t.data(), 2 * n);
        EXPECT_EQ(r, expectedMod(t, 2 * n, q.get()));
    }
}

TEST_P(FieldArithmetic, inversionMatchesBignumModPAndQ)
{
    for (int i = 0; i < kIterations / 4; ++i) {
        for (const mp::limb_t* m : {curve.p, curve.q}) {
            Number a = source.below(m, n), r{};
            // Zero has no inverse, so a random zero is skipped here; the refusal of zero is
            // checked after the loop.
            if (mp::isZero(a.data(), n))
                continue;
            ASSERT_TRUE(mp::modInverse(r.data(), a.data(), m, n));
            Bn expected(BN_mod_inverse(nullptr, toBn(a.data(), n).get(), toBn(m, n).get(), ctx));
            ASSERT_EQ(r, limbsOf(expected.get())) << i;
        }
    }
    Number zero{}, r{};
    EXPECT_FALSE(mp::modInverse(r.data(), zero.data(), curve.p, n));
}

TEST_P(FieldArithmetic, fieldInversionMatchesBignum)
{
    Number one{}, top{};
    one[0] = 1;
    mp::subLimb(top.data(), curve.p, 1, n);
    // 1 and p - 1 are their own inverses, since (p - 1)^2 = 1 mod p, and they are the two ends of
    // the range of valid inputs.
    std::vector<Number> values = {one, top};
    for (int i = 0; i < kIterations / 8; ++i)
        values.push_back(source.below(curve.p, n));
    for (const Number& a : values) {
        // BN_mod_inverse returns null for zero, which would leave nothing to compare with.
        if (mp::isZero(a.data(), n))
            continue;
        Number r{};
        curve.ops->invert(curve, r.data(), a.data());
        Bn expected(BN_mod_inverse(nullptr, toBn(a.data(), n).get(), p.get(), ctx));
        ASSERT_EQ(r, limbsOf(expected.get()));
    }
}

// Runs each TEST_P above once per curve id; the plain TEST cases below choose their own numbers or
// curves.
INSTANTIATE_TEST_SUITE_P(Curves, FieldArithmetic, ::testing::ValuesIn(kCurveIds));

TEST(Multiprecision, inversionRefusesANumberSharingAFactorWithTheModulus)
{
    // 5 and 15 share the factor 5, so no x satisfies 5x = 1 mod 15. The modulus is odd, so the
    // refusal is due to the common factor and not to an even modulus.
    const mp::limb_t m[4] = {15, 0, 0, 0};
    const mp::limb_t a[4] = {5, 0, 0, 0};
    mp::limb_t r[4];
    EXPECT_FALSE(mp::modInverse(r, a, m, 4));
}

// For p = 2^(w-1) + c the fold L + 2c (2^w - 1 - H) + 2c + 4c^2 gives s + top 2^w, and s - 2c top is
// negative when s is below 2c top: the products H 2^w + L that give s = d < 2c with top = 1.
TEST(Multiprecision, halfPlusReductionCorrectsANegativeFold)
{
    BN_CTX* ctx = BN_CTX_new();
    for (const unsigned id : {44u, 75u}) {
        const ec::Curve& curve = *ec::findCurve(id);
        const std::size_t n = curve.limbs;
        const mp::limb_t m = 2 * curve.c;
        Bn twoW(BN_new()), bnM(BN_new()), k(BN_new()), x(BN_new()), low(BN_new()), high(BN_new());
        BN_set_bit(twoW.get(), static_cast<int>(64 * n));
        BN_set_word(bnM.get(), m);
        // This is the constant K = 2c + 4c^2, written as m + m^2 with m = 2c. It must fit one
        // 64-bit word, as must m.
        BN_set_word(k.get(), m + m * m);
        // Since H = 2^w - 1 - X, the fold is L + mX + K = 2^w + d, so top = 1, s = d and s - m is
        // negative for every d used here. With w = 8, c = 3, m = 6, K = 42 and d = 1: 215 = 6 * 35
        // + 5, so X = 35, L = 5, H = 220. The fold is 257, s - m = -5, and adding p = 131 gives
        // 126, which is 220 * 256 + 5 mod 131.
        for (const mp::limb_t d : {mp::limb_t{0}, mp::limb_t{1}, m - 1}) {
            // X = (2^w + d - K) / m, L = (2^w + d - K) mod m, H = 2^w - 1 - X.
            Bn target(BN_dup(twoW.get()));
            BN_add_word(target.get(), d);
            BN_sub(target.get(), target.get(), k.get());
            BN_div(x.get(), low.get(), target.get(), bnM.get(), ctx);
            BN_sub(high.get(), twoW.get(), x.get());
            BN_sub_word(high.get(), 1);
            Number t{}, r{};
            fromBn(t.data(), n, low.get());
            fromBn(t.data() + n, n, high.get());
            const Number product = t;
            curve.ops->reduce(curve, r.data(), t.data());
            Bn expected(BN_new());
            BN_mod(expected.get(), toBn(product.data(), 2 * n).get(), toBn(curve.p, n).get(), ctx);
            Number limbs{};
            fromBn(limbs.data(), n, expected.get());
            EXPECT_EQ(r, limbs) << "curve " << id << ", d = " << d;
        }
    }
    BN_CTX_free(ctx);
}

TEST(Multiprecision, bytesAreLittleEndianAndShortStringsZeroExtended)
{
    // Nine bytes are one more than a limb holds, so the last one must land alone in the low byte
    // of r[1], and the way back must stop inside that limb.
    const std::uint8_t bytes[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09};
    mp::limb_t r[4];
    mp::fromBytes(r, 4, bytes, sizeof bytes);
    EXPECT_EQ(r[0], 0x0807060504030201u);
    EXPECT_EQ(r[1], 0x09u);
    EXPECT_EQ(r[2], 0u);
    std::uint8_t out[9];
    mp::toBytes(out, sizeof out, r);
    EXPECT_TRUE(std::equal(out, out + 9, bytes));
}

} // namespace
} // namespace gost::test
