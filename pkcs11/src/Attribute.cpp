/*
 * Builds the typed Attribute for a raw CK_ATTRIBUTE by comparing its type code with each class
 * listed in detail::TypedAttributes.
 */
#include "kestova/pkcs11/Attribute.h"

#include <tuple>

namespace kestova::pkcs11 {
namespace {

template <typename... Classes>
std::unique_ptr<Attribute> prepare(std::tuple<Classes...>*, const CK_ATTRIBUTE& raw)
{
    std::unique_ptr<Attribute> result;
    // The fold stops at the first class whose code matches; the null tuple pointer only carries
    // the class list.
    const bool known = ((static_cast<CK_ULONG>(Classes::attributeType) == raw.type
                             ? (result = Classes::prepared(raw.ulValueLen), true)
                             : false) ||
                        ...);
    if (!known)
        throw WrongAttributeTypeException(raw.type);
    return result;
}

}  // namespace

std::unique_ptr<Attribute> makeAttribute(const CK_ATTRIBUTE& raw)
{
    return prepare(static_cast<detail::TypedAttributes*>(nullptr), raw);
}

}  // namespace kestova::pkcs11
