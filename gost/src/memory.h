#pragma once
// Allocation through a crypt context and wiping of secrets; every library object is made here.

#include "gost/crypt.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>

namespace gost {

void* allocate(crypt_ctx* ctx, size_t size);
void release(crypt_ctx* ctx, void* block);

// Overwrites memory with zeros in a way the compiler may not drop.
void wipe(void* data, size_t len);

template <class T>
void wipe(T& object)
{
    wipe(&object, sizeof(T));
}

// A zero-initialised object of a trivially copyable type from the context's allocator.
template <class T>
T* create(crypt_ctx* ctx)
{
    static_assert(std::is_trivially_copyable_v<T>);
    void* block = allocate(ctx, sizeof(T));
    if (!block) {
        return nullptr;
    }
    std::memset(block, 0, sizeof(T));
    return static_cast<T*>(block);
}

// Wipes and releases an object made by create.
template <class T>
void destroy(crypt_ctx* ctx, T* object)
{
    if (object) {
        wipe(object, sizeof(T));
        release(ctx, object);
    }
}

// Marks bytes computed from secrets as public for valgrind's memcheck, which the constant-time test
// runs to report every branch and memory index on a secret: only for values the library reveals
// anyway (a result it returns, a refusal it reports, a public key). Nothing happens outside memcheck.
void declassify(const void* data, size_t len);

template <class T>
T declassified(T value)
{
    declassify(&value, sizeof(T));
    return value;
}

// Bytes of the operating system's random source; false on failure.
bool osRandom(void* out, size_t len);

// Whether [a, a+alen) and [b, b+blen) share a byte.
inline bool overlaps(const void* a, size_t alen, const void* b, size_t blen)
{
    auto x = reinterpret_cast<std::uintptr_t>(a);
    auto y = reinterpret_cast<std::uintptr_t>(b);
    return alen && blen && x < y + blen && y < x + alen;
}

}  // namespace gost
