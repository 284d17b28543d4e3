#pragma once
// Table reads by a secret index: the table-driven paths' known cache-timing class. The library
// reads the entry. The constant-time check's build (GOST_TAINT_LOOKUPS) reads every entry and keeps
// the wanted one by masks instead: memcheck counts a value loaded through a secret index as public,
// so without this everything computed from a lookup would escape the check.

#include <cstddef>
#include <cstdint>

namespace gost {

#ifdef GOST_TAINT_LOOKUPS
// All ones when a equals b, else zero, with no branch; the barrier keeps the compiler from turning
// the selection back into a load by index.
inline uint64_t equalMask(size_t a, size_t b)
{
    uint64_t d = a ^ b;
    uint64_t mask = ((d | (0 - d)) >> 63) - 1;
    asm("" : "+r"(mask));
    return mask;
}
#endif

template <class T, size_t N>
inline T secretEntry(const T (&table)[N], size_t index)
{
#ifdef GOST_TAINT_LOOKUPS
    T value = 0;
    for (size_t i = 0; i < N; ++i) {
        value |= table[i] & static_cast<T>(equalMask(i, index));
    }
    return value;
#else
    return table[index];
#endif
}

}  // namespace gost
