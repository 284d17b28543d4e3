#pragma once

// A standard string whose every buffer is wiped before it is released: the heap buffers through
// the allocator, and the short-string buffer inside the object itself when the string moves to
// the heap or is destroyed. Characters dropped from a buffer the string keeps are wiped at once.

#include <cstddef>
#include <iosfwd>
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
//
// Every operation that can drop characters while the string keeps its storage wipes what it
// dropped: a shorter content leaves the old characters beyond the new end of the same buffer, a
// move leaves them in the buffer of the string moved from (the standard string only marks it
// empty), and growing onto the heap leaves them in the inline buffer inside the object.
class SecureString : public SecureStringBase {
public:
    using SecureStringBase::SecureStringBase;

    SecureString() noexcept = default;
    SecureString(const SecureString&) = default;
    SecureString(SecureString&& other) noexcept : SecureStringBase(std::move(other)) { wipeBeyondEnd(other); }
    SecureString& operator=(const SecureString& other)
    {
        const DroppedCharactersWipe wipe(*this);
        SecureStringBase::operator=(other);
        return *this;
    }
    SecureString& operator=(SecureString&& other) noexcept
    {
        const DroppedCharactersWipe wipe(*this);
        SecureStringBase::operator=(std::move(other));
        wipeBeyondEnd(other);  // it may have been given this string's old buffer
        return *this;
    }
    // Results of the standard string's own operations (append, insert, ...) convert back.
    SecureString(const SecureStringBase& other) : SecureStringBase(other) {}
    SecureString(SecureStringBase&& other) noexcept : SecureStringBase(std::move(other)) { wipeBeyondEnd(other); }
    ~SecureString();

    // Kept here so that the copy never lives in an unwiped standard string.
    SecureString substr(size_type pos = 0, size_type count = npos) const { return SecureString(*this, pos, count); }

    template <typename Value>
        requires std::is_assignable_v<SecureStringBase&, Value&&>
    SecureString& operator=(Value&& value)
    {
        const DroppedCharactersWipe wipe(*this);
        SecureStringBase::operator=(std::forward<Value>(value));
        wipeIfMovedFrom<Value>(value);
        return *this;
    }

    template <typename Value>
        requires requires(SecureStringBase& base, Value&& value) { base += std::forward<Value>(value); }
    SecureString& operator+=(Value&& value)
    {
        const DroppedCharactersWipe wipe(*this);
        SecureStringBase::operator+=(std::forward<Value>(value));
        return *this;
    }

    template <typename... Args>
        requires requires(SecureStringBase& base, Args&&... args) { base.append(std::forward<Args>(args)...); }
    SecureString& append(Args&&... args)
    {
        const DroppedCharactersWipe wipe(*this);
        SecureStringBase::append(std::forward<Args>(args)...);
        return *this;
    }

    template <typename... Args>
        requires requires(SecureStringBase& base, Args&&... args) { base.assign(std::forward<Args>(args)...); }
    SecureString& assign(Args&&... args)
    {
        const DroppedCharactersWipe wipe(*this);
        SecureStringBase::assign(std::forward<Args>(args)...);
        (wipeIfMovedFrom<Args>(args), ...);
        return *this;
    }

    template <typename... Args>
        requires requires(SecureStringBase& base, Args&&... args) { base.replace(std::forward<Args>(args)...); }
    SecureString& replace(Args&&... args)
    {
        const DroppedCharactersWipe wipe(*this);
        SecureStringBase::replace(std::forward<Args>(args)...);
        return *this;
    }

    // Inserting or erasing by index returns the string, by iterator an iterator.
    template <typename... Args>
        requires requires(SecureStringBase& base, Args&&... args) { base.insert(std::forward<Args>(args)...); }
    decltype(auto) insert(Args&&... args)
    {
        const DroppedCharactersWipe wipe(*this);
        return rebound(SecureStringBase::insert(std::forward<Args>(args)...));
    }

    template <typename... Args>
        requires requires(SecureStringBase& base, Args&&... args) { base.erase(std::forward<Args>(args)...); }
    decltype(auto) erase(Args&&... args)
    {
        const DroppedCharactersWipe wipe(*this);
        return rebound(SecureStringBase::erase(std::forward<Args>(args)...));
    }

    void clear() noexcept;
    void push_back(char c);
    void resize(size_type count);
    void resize(size_type count, char c);
    void reserve(size_type capacity);
    // By moves, each of which wipes what it leaves: the standard swap of two inline buffers goes
    // through an unwiped buffer on the stack.
    void swap(SecureString& other) noexcept;

    // Reads a word as the standard string extractor does (leading blanks skipped, at most width()
    // characters, the old content wiped, what the stream buffer throws turned into badbit),
    // leaving no copy of it outside the string.
    friend std::istream& operator>>(std::istream& in, SecureString& word);

private:
    // Wipes, when the operation it spans is over, what the operation dropped from storage that
    // the string keeps.
    class DroppedCharactersWipe {
    public:
        explicit DroppedCharactersWipe(SecureString& text) noexcept
            : text_(text), buffer_(text.data()), size_(text.size())
        {
        }
        ~DroppedCharactersWipe() { text_.wipeDropped(buffer_, size_); }
        DroppedCharactersWipe(const DroppedCharactersWipe&) = delete;  // one wipe per operation
        DroppedCharactersWipe& operator=(const DroppedCharactersWipe&) = delete;

    private:
        SecureString& text_;
        const char* buffer_;
        size_type size_;
    };

    void wipeDropped(const char* formerBuffer, size_type formerSize) noexcept;
    void wipeLeftInlineBuffer() noexcept;
    bool inObject(const char* at) const noexcept;
    // The characters beyond the end and the capacity they lie in, the terminator kept.
    static void wipeBeyondEnd(SecureStringBase& text) noexcept;

    // For an argument passed as Argument&&: a string moved from keeps its characters.
    template <typename Argument>
    static void wipeIfMovedFrom(std::remove_reference_t<Argument>& argument) noexcept
    {
        using Plain = std::remove_reference_t<Argument>;
        if constexpr (!std::is_lvalue_reference_v<Argument> && !std::is_const_v<Plain> &&
                      std::is_base_of_v<SecureStringBase, Plain>)
            wipeBeyondEnd(argument);
    }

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
