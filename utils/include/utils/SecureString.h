#pragma once

// A standard string whose every buffer is wiped before it is released: the heap buffers through
// the allocator, and the short-string buffer inside the object itself when the string is destroyed.

#include <cstddef>
#include <new>
#include <string>

#include "utils/SecureWipe.h"

template <typename T>
class SecureAllocator {
public:
    using value_type = T;

    SecureAllocator() noexcept = default;
    template <typename U>
    SecureAllocator(const SecureAllocator<U>&) noexcept {}

    T* allocate(std::size_t n) { return static_cast<T*>(::operator new(n * sizeof(T))); }

    void deallocate(T* p, std::size_t n) noexcept
    {
        secureWipe(p, n * sizeof(T));
#if __cpp_sized_deallocation
        ::operator delete(p, n * sizeof(T));
#else
        ::operator delete(p);  // clang without -fsized-deallocation
#endif
    }

    template <typename U>
    bool operator==(const SecureAllocator<U>&) const noexcept { return true; }
};

using SecureStringBase = std::basic_string<char, std::char_traits<char>, SecureAllocator<char>>;

class SecureString : public SecureStringBase {
public:
    using SecureStringBase::SecureStringBase;
    using SecureStringBase::operator=;

    SecureString() noexcept = default;
    SecureString(const SecureString&) = default;
    SecureString(SecureString&&) noexcept = default;
    SecureString& operator=(const SecureString&) = default;
    SecureString& operator=(SecureString&&) noexcept = default;
    // Results of the standard string's own operations (append, insert, ...) convert back.
    SecureString(const SecureStringBase& other) : SecureStringBase(other) {}
    SecureString(SecureStringBase&& other) noexcept : SecureStringBase(std::move(other)) {}
    ~SecureString();

    // Kept here so that the copy never lives in an unwiped standard string.
    SecureString substr(size_type pos = 0, size_type count = npos) const { return SecureString(*this, pos, count); }
};

SecureString operator+(const SecureString& lhs, const SecureString& rhs);
SecureString operator+(const SecureString& lhs, const char* rhs);
SecureString operator+(const char* lhs, const SecureString& rhs);
SecureString operator+(const SecureString& lhs, char rhs);
