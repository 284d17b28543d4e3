// Numbers for the arithmetic tests: seeded random values and the borders where carries and
// corrections happen.
#pragma once

#include "ec_curve.h"

#include <array>
#include <random>
#include <vector>

namespace gost::test {

using Number = std::array<mp::limb_t, mp::maxProductLimbs>;

class NumberSource {
public:
    explicit NumberSource(std::uint64_t seed = 20261215) : engine_(seed) {}

    // A number of `limbs` limbs, each random or one of the carry-prone values 0, 1, 2^63, 2^64 - 1.
    Number any(std::size_t limbs);
    // A number below m (limbs limbs).
    Number below(const mp::limb_t* m, std::size_t limbs);

private:
    std::mt19937_64 engine_;
};

// The 2n-limb values that reductions mod m must handle: m - 1, m, m + 1, 2m - 1, 2m, (m - 1)^2, m^2 - 1,
// 2^(128 n) - 1.
std::vector<Number> reductionBorders(const mp::limb_t* m, std::size_t limbs);

} // namespace gost::test
