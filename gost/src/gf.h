#pragma once
// Multiplication in GF(2^128) mod x^128 + x^7 + x^2 + x + 1 and GF(2^64) mod x^64 + x^4 + x^3 + x + 1
// for MGM, on big-endian blocks; carry-less multiplication when the processor has it.

#include <cstdint>

namespace gost::gf {

struct U128 {
    uint64_t hi;
    uint64_t lo;
};

U128 mul128Portable(U128 a, U128 b);
U128 mul128Clmul(U128 a, U128 b);
uint64_t mul64Portable(uint64_t a, uint64_t b);
uint64_t mul64Clmul(uint64_t a, uint64_t b);

}  // namespace gost::gf
