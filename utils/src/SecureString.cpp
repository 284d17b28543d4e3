#include "utils/SecureString.h"

#include <algorithm>
#include <cstring>

SecureString::~SecureString()
{
    // Release a heap buffer first (the allocator wipes it); the string then uses its inline
    // buffer, which may still hold characters from an earlier short phase.
    clear();
    shrink_to_fit();
    auto* object = reinterpret_cast<char*>(this);
    char* inline_ = data();
    if (inline_ >= object && inline_ < object + sizeof(*this)) {
        const std::size_t room = static_cast<std::size_t>(object + sizeof(*this) - inline_);
        secureWipe(inline_, std::min(room, capacity() + 1));
    }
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
