#pragma once
// Big-endian counters of the modes and of the generator. Some hold secrets (MGM's Y and Z are
// encryptions of the nonce, the generator's V is its state), so the carry runs through every byte
// whatever the value.

#include <cstddef>
#include <cstdint>

namespace gost {

// value = value + 1 modulo 2^(8 len), the last byte least significant.
inline void incrementBigEndian(uint8_t* value, size_t len)
{
    unsigned carry = 1;
    for (size_t i = len; i-- > 0;) {
        const unsigned sum = value[i] + carry;
        value[i] = static_cast<uint8_t>(sum);
        carry = sum >> 8;
    }
}

}  // namespace gost
