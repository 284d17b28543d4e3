#include "utils/SecureString.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstring>
#include <istream>
#include <locale>

SecureString::~SecureString()
{
    // Release a heap buffer first (the allocator wipes it); the string then uses its inline
    // buffer, which may still hold characters from an earlier short phase.
    clear();
    shrink_to_fit();
    auto* object = reinterpret_cast<char*>(this);
    char* inline_ = data();
    if (inObject(inline_)) {
        const std::size_t room = static_cast<std::size_t>(object + sizeof(*this) - inline_);
        secureWipe(inline_, std::min(room, capacity() + 1));
    }
}

void SecureString::clear() noexcept
{
    const DroppedCharactersWipe wipe(*this);
    SecureStringBase::clear();
}

void SecureString::push_back(char c)
{
    const DroppedCharactersWipe wipe(*this);
    SecureStringBase::push_back(c);
}

void SecureString::resize(size_type count)
{
    const DroppedCharactersWipe wipe(*this);
    SecureStringBase::resize(count);
}

void SecureString::resize(size_type count, char c)
{
    const DroppedCharactersWipe wipe(*this);
    SecureStringBase::resize(count, c);
}

void SecureString::reserve(size_type capacity)
{
    const DroppedCharactersWipe wipe(*this);
    SecureStringBase::reserve(capacity);
}

void SecureString::swap(SecureString& other) noexcept
{
    if (&other == this)
        return;
    SecureString held(std::move(other));
    other = std::move(*this);
    *this = std::move(held);
}

namespace {

// Moves the stream's characters into the word up to the first blank, the width or the end;
// the end is told by the state returned.
std::ios::iostate extractWord(std::istream& in, SecureString& word)
{
    const std::streamsize width = in.width();
    const std::size_t most = width > 0 ? static_cast<std::size_t>(width) : word.max_size();
    const auto& ctype = std::use_facet<std::ctype<char>>(in.getloc());
    std::streambuf* buffer = in.rdbuf();
    while (word.size() < most) {
        const auto next = buffer->sgetc();
        if (std::istream::traits_type::eq_int_type(next, std::istream::traits_type::eof()))
            return std::ios::eofbit;
        const char c = std::istream::traits_type::to_char_type(next);
        if (ctype.is(std::ctype_base::space, c))
            break;
        word.push_back(c);
        buffer->sbumpc();
    }
    return std::ios::goodbit;
}

// Sets badbit; true when the stream's exceptions() asked for badbit to be thrown.
bool setBadbit(std::istream& in)
{
    try {
        in.setstate(std::ios::badbit);
        return false;
    } catch (const std::ios::failure&) {
        return true;
    }
}

}  // namespace

// As the standard string extractor does, but one character at a time straight into the secure
// string: the standard one gathers the characters in a buffer on its own stack that nobody wipes.
// What the stream buffer throws sets badbit and goes on to the caller only when the stream's
// exceptions() ask for badbit; a cancelled thread's unwinding always goes on.
std::istream& operator>>(std::istream& in, SecureString& word)
{
    const std::istream::sentry skippedBlanks(in);
    if (!skippedBlanks)
        return in;  // the sentry has set the failure; the word stays as it was
    word.clear();
    std::ios::iostate state = std::ios::goodbit;
    try {
        state = extractWord(in, word);
        in.width(0);  // only once the word is read: a throw leaves the width, as the standard one does
    } catch (...) {
        // A cancelled thread's unwinding is no C++ exception: it has no type, and it must go on.
        const bool unwinding = abi::__cxa_current_exception_type() == nullptr;
        if (setBadbit(in) || unwinding)
            throw;
    }
    if (word.empty())
        state |= std::ios::failbit;
    in.setstate(state);
    return in;
}

void SecureString::wipeDropped(const char* formerBuffer, size_type formerSize) noexcept
{
    if (data() == formerBuffer) {
        // The new terminator took the first dropped place.
        if (formerSize > size())
            secureWipe(data() + size() + 1, formerSize - size());
    } else if (inObject(formerBuffer)) {
        wipeLeftInlineBuffer();
    }
    // A former heap buffer went back through the allocator, which wiped it.
}

void SecureString::wipeLeftInlineBuffer() noexcept
{
    // The heap buffer is parked in a second string meanwhile, so that this one falls back to its
    // inline buffer, all of which can then be wiped; the heap buffer's bookkeeping that shares
    // the object's bytes with the inline buffer is written anew when it comes back.
    SecureStringBase onHeap(std::move(static_cast<SecureStringBase&>(*this)));
    SecureStringBase::clear();
    if (inObject(data()))
        wipeBeyondEnd(*this);
    SecureStringBase::operator=(std::move(onHeap));
}

bool SecureString::inObject(const char* at) const noexcept
{
    const auto* object = reinterpret_cast<const char*>(this);
    return at >= object && at < object + sizeof(*this);
}

void SecureString::wipeBeyondEnd(SecureStringBase& text) noexcept
{
    secureWipe(text.data() + text.size() + 1, text.capacity() - text.size());
}

namespace {

SecureString joined(const char* lhs, std::size_t lhsSize, const char* rhs, std::size_t rhsSize)
{
    SecureString result;
    result.reserve(lhsSize + rhsSize);
    result.append(lhs, lhsSize).append(rhs, rhsSize);
    return result;
}

}  // namespace

SecureString operator+(const SecureString& lhs, const SecureString& rhs)
{
    return joined(lhs.data(), lhs.size(), rhs.data(), rhs.size());
}

SecureString operator+(const SecureString& lhs, const char* rhs) { return joined(lhs.data(), lhs.size(), rhs, std::strlen(rhs)); }

SecureString operator+(const char* lhs, const SecureString& rhs) { return joined(lhs, std::strlen(lhs), rhs.data(), rhs.size()); }

SecureString operator+(const SecureString& lhs, char rhs) { return joined(lhs.data(), lhs.size(), &rhs, 1); }

SecureString operator+(char lhs, const SecureString& rhs) { return joined(&lhs, 1, rhs.data(), rhs.size()); }
