#pragma once

#include "kestova/pkcs11/Cryptoki.h"

#include <string_view>
#include <vector>

namespace kestova::pkcs11::detail {

// Modules answer CKR_ARGUMENTS_BAD to a null template or PIN even with a length of 0, so an
// empty one is passed as a valid pointer.
inline CK_ATTRIBUTE_PTR templatePointer(std::vector<CK_ATTRIBUTE>& attributes)
{
    static CK_ATTRIBUTE none{};
    return attributes.empty() ? &none : attributes.data();
}

inline CK_UTF8CHAR_PTR pinPointer(std::string_view pin)
{
    static CK_UTF8CHAR none = 0;
    return pin.data() == nullptr ? &none : reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(pin.data()));
}

}  // namespace kestova::pkcs11::detail
