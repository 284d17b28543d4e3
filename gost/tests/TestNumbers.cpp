/*
 * Draws seeded operands with limbs weighted toward carry-prone values, brings them below a modulus
 * by plain subtraction, and builds the fixed boundary values of a modulus in double width.
 */
#include "TestNumbers.h"

namespace gost::test {

Number NumberSource::any(std::size_t limbs)
{
    static constexpr mp::limb_t special[] = {0, 1, mp::limb_t{1} << 63, ~mp::limb_t{0}};
    Number r{};
    for (std::size_t i = 0; i < limbs; ++i) {
        // Picks 0 to 3 take a special value and 4 to 7 draw again, so about half the limbs are
        // special.
        const auto pick = engine_() % 8;
        r[i] = pick < 4 ? special[pick] : engine_();
    }
    return r;
}

Number NumberSource::below(const mp::limb_t* m, std::size_t limbs)
{
    Number r = any(limbs);
    // Needs a nonzero m, or the loop never ends.
    while (mp::compare(r.data(), m, limbs) >= 0)
        mp::sub(r.data(), r.data(), m, limbs);
    return r;
}

std::vector<Number> reductionBorders(const mp::limb_t* m, std::size_t limbs)
{
    const std::size_t n = limbs;
    Number m0{}, m1{}, one{};
    mp::copy(m0.data(), m, n);
    one[0] = 1;
    std::vector<Number> values;
    // The 2n-limb width lets carries and borrows cross limb n, since m0 is zero above m.
    mp::subLimb(m1.data(), m0.data(), 1, 2 * n);
    values.push_back(m1);
    values.push_back(m0);
    Number t{};
    mp::addLimb(t.data(), m0.data(), 1, 2 * n);
    values.push_back(t);
    mp::add(t.data(), m0.data(), m0.data(), 2 * n);
    values.push_back(t);
    mp::subLimb(t.data(), t.data(), 1, 2 * n);
    values.push_back(t);
    mp::sqr(t.data(), m1.data(), n);
    values.push_back(t);
    mp::sqr(t.data(), m0.data(), n);
    mp::subLimb(t.data(), t.data(), 1, 2 * n);
    values.push_back(t);
    t.fill(0);
    for (std::size_t i = 0; i < 2 * n; ++i)
        t[i] = ~mp::limb_t{0};
    values.push_back(t);
    return values;
}

} // namespace gost::test
