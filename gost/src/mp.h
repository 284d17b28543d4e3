// Fixed-width multiprecision arithmetic on little-endian arrays of 64-bit limbs
// (limb 0 least significant), at most 8 limbs per number and 16 per product.
// Internal to the crypt library; the curve arithmetic is its only user.
#pragma once

#include <cstddef>
#include <cstdint>

namespace gost::mp {

using limb_t = std::uint64_t;

inline constexpr std::size_t maxLimbs = 8;
inline constexpr std::size_t maxProductLimbs = 2 * maxLimbs;

// Carry (or borrow) out of an n-limb addition (or subtraction); r may alias a or b.
limb_t add(limb_t* r, const limb_t* a, const limb_t* b, std::size_t n);
limb_t sub(limb_t* r, const limb_t* a, const limb_t* b, std::size_t n);
limb_t addLimb(limb_t* r, const limb_t* a, limb_t b, std::size_t n);
limb_t subLimb(limb_t* r, const limb_t* a, limb_t b, std::size_t n);

bool isZero(const limb_t* a, std::size_t n);
bool isOne(const limb_t* a, std::size_t n);
bool equal(const limb_t* a, const limb_t* b, std::size_t n);
// -1, 0 or 1 as a is below, equal to or above b.
int compare(const limb_t* a, const limb_t* b, std::size_t n);
// Right shift by one bit; bit_in (0 or 1) enters at the top.
void shiftRight1(limb_t* r, const limb_t* a, std::size_t n, limb_t bit_in);
std::size_t bitLength(const limb_t* a, std::size_t n);
// Bit i of a; inline, since the ladders read every bit of their scalars.
inline unsigned bit(const limb_t* a, std::size_t i)
{
    return static_cast<unsigned>((a[i / 64] >> (i % 64)) & 1);
}

void copy(limb_t* r, const limb_t* a, std::size_t n);
void setZero(limb_t* r, std::size_t n);
void setLimb(limb_t* r, std::size_t n, limb_t value);

// r (2n limbs) = a * b or a^2, product scanning; n is 4 or 8. r must not alias the inputs.
void mul(limb_t* r, const limb_t* a, const limb_t* b, std::size_t n);
void sqr(limb_t* r, const limb_t* a, std::size_t n);

// Modular operations for inputs below m, branching on the values: for public numbers only.
void modAdd(limb_t* r, const limb_t* a, const limb_t* b, const limb_t* m, std::size_t n);
void modSub(limb_t* r, const limb_t* a, const limb_t* b, const limb_t* m, std::size_t n);
// r = a^-1 mod m for odd m; false when a is 0 or shares a factor with m.
bool modInverse(limb_t* r, const limb_t* a, const limb_t* m, std::size_t n);

// Little-endian byte strings; a shorter string is zero-extended, a longer one is cut.
void fromBytes(limb_t* r, std::size_t n, const std::uint8_t* bytes, std::size_t len);
void toBytes(std::uint8_t* bytes, std::size_t len, const limb_t* a);

} // namespace gost::mp
