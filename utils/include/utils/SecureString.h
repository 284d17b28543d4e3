#pragma once

// A standard string whose every buffer is wiped before it is released: the heap buffers through
// the allocator, and the short-string buffer inside the object itself when the string is destroyed.

#include <cstddef>
#include <new>
#include <string>
#include <type_traits>
#include <utility>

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

// Every operation that yields a string yields a SecureString: the standard string's own members
// that return the string itself return it as a SecureString here, so that neither a copy of their
// result nor a substr on it is a plain base string, whose inline buffer is never wiped.
class SecureString : public SecureStringBase {
public:
    using SecureStringBase::SecureStringBase;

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

    template <typename Value>
        requires std::is_assignable_v<SecureStringBase&, Value&&>
    SecureString& operator=(Value&& value)
    {
        SecureStringBase::operator=(std::forward<Value>(value));
        return *this;
    }

    template <typename Value>
        requires requires(SecureStringBase& base, Value&& value) { base += std::forward<Value>(value); }
    SecureString& operator+=(Value&& value)
    {
        SecureStringBase::operator+=(std::forward<Value>(value));
        return *this;
    }

    template <typename... Args>
        requires requires(SecureStringBase& base, Args&&... args) { base.append(std::forward<Args>(args)...); }
    SecureString& append(Args&&... args)
    {
        SecureStringBase::append(std::forward<Args>(args)...);
        return *this;
    }

    template <typename... Args>
        requires requires(SecureStringBase& base, Args&&... args) { base.assign(std::forward<Args>(args)...); }
    SecureString& assign(Args&&... args)
    {
        SecureStringBase::assign(std::forward<Args>(args)...);
        return *this;
    }

    template <typename... Args>
        requires requires(SecureStringBase& base, Args&&... args) { base.replace(std::forward<Args>(args)...); }
    SecureString& replace(Args&&... args)
    {
        SecureStringBase::replace(std::forward<Args>(args)...);
        return *this;
    }

    // Inserting or erasing by index returns the string, by iterator an iterator.
    template <typename... Args>
        requires requires(SecureStringBase& base, Args&&... args) { base.insert(std::forward<Args>(args)...); }
    decltype(auto) insert(Args&&... args)
    {
        return rebound(SecureStringBase::insert(std::forward<Args>(args)...));
    }

    template <typename... Args>
        requires requires(SecureStringBase& base, Args&&... args) { base.erase(std::forward<Args>(args)...); }
    decltype(auto) erase(Args&&... args)
    {
        return rebound(SecureStringBase::erase(std::forward<Args>(args)...));
    }

private:
    SecureString& rebound(SecureStringBase&) { return *this; }
    template <typename Iterator>
    Iterator rebound(Iterator position)
    {
        return position;
    }
};

SecureString operator+(const SecureString& lhs, const SecureString& rhs);
SecureString operator+(const SecureString& lhs, const char* rhs);
SecureString operator+(const char* lhs, const SecureString& rhs);
SecureString operator+(const SecureString& lhs, char rhs);
SecureString operator+(char lhs, const SecureString& rhs);
