// The worked signature examples of GOST R 34.10 on the standard's test curves, which are none of
// the library's parameter sets: the same arithmetic on curve records built here (with the ladder on
// the base point, since tables of multiples exist only for the library's own curves).
#include "CryptTest.h"
#include "ec_point.h"

#include <gtest/gtest.h>

#include <string>

namespace gost::test {
namespace {

using mp::limb_t;
using Number = limb_t[mp::maxLimbs];

struct Example {
    const char* vectors;
    ec::Reduction reduction;
    limb_t c;
};

class SignatureExample : public ::testing::TestWithParam<Example> {
protected:
    const nlohmann::json& v = CryptTest::vectors(GetParam().vectors).at(0);

    std::string field(const char* a, const char* b = nullptr) const
    {
        return v.contains(a) ? v[a].get<std::string>() : v[b].get<std::string>();
    }

    void number(Number& r, const std::string& hex) const { ec::parseHex(r, hex.c_str()); }
};

TEST_P(SignatureExample, signatureAndVerificationReproduceTheExample)
{
    const std::string p = field("p"), a = field("a"), b = field("b"), q = field("q");
    const std::string x = field("x_p", "x"), y = field("y_p", "y");
    const std::size_t bytes = p.size() > 64 ? 64 : 32;
    ec::Curve curve = ec::makeCurve({0, p.c_str(), a.c_str(), b.c_str(), q.c_str(), x.c_str(), y.c_str(), bytes, 0, 1,
                                     GetParam().c, GetParam().reduction, ec::Doubling::general});
    curve.q_bits = mp::bitLength(curve.q, curve.limbs);
    const std::size_t n = curve.limbs;
    Number d, k, e, r, s, cx, cy, t;
    number(d, field("d"));
    number(k, field("k"));
    number(e, field("e"));
    number(r, field("r"));
    number(s, field("s"));

    if (v.contains("x_q")) {
        Number qx, qy, ex, ey;
        ASSERT_TRUE(ec::mulPoint(curve, qx, qy, d, curve.gx, curve.gy));
        number(ex, field("x_q"));
        number(ey, field("y_q"));
        EXPECT_TRUE(mp::equal(qx, ex, n) && mp::equal(qy, ey, n)) << "Q = d P";
    }
    // r = x(kP) mod q, s = r d + k e mod q.
    ASSERT_TRUE(ec::mulPoint(curve, cx, cy, k, curve.gx, curve.gy));
    ec::scalarReduce(curve, t, cx, n);
    EXPECT_TRUE(mp::equal(t, r, n)) << "r";
    Number rd, ke, sum;
    ec::scalarMul(curve, rd, r, d);
    ec::scalarMul(curve, ke, k, e);
    ec::scalarAdd(curve, sum, rd, ke);
    EXPECT_TRUE(mp::equal(sum, s, n)) << "s";

    // C = z1 P + z2 Q with v = e^-1, z1 = s v, z2 = -r v.
    Number qx, qy, inv, z1, z2, zero = {};
    ASSERT_TRUE(ec::mulPoint(curve, qx, qy, d, curve.gx, curve.gy));
    ASSERT_TRUE(mp::modInverse(inv, e, curve.q, n));
    ec::scalarMul(curve, z1, s, inv);
    ec::scalarMul(curve, z2, r, inv);
    mp::modSub(z2, zero, z2, curve.q, n);
    ASSERT_TRUE(ec::mulDouble(curve, cx, cy, z1, z2, qx, qy));
    ec::scalarReduce(curve, t, cx, n);
    EXPECT_TRUE(mp::equal(t, r, n)) << "verification";
}

// The 256-bit test curve has p = 2^255 + 0x431; the 512-bit one has no special form.
INSTANTIATE_TEST_SUITE_P(
    Published, SignatureExample,
    ::testing::Values(Example{"gostr3410_2001_signature_rfc5832", ec::Reduction::halfPlus, 0x431},
                      Example{"gostr3410_2012_256_signature_rfc7091", ec::Reduction::halfPlus, 0x431},
                      Example{"gostr3410_2012_512_signature_gost_annex_a2", ec::Reduction::barrett, 0}));

} // namespace
} // namespace gost::test
