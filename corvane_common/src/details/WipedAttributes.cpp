/*
 * Holds the map by reference, so the map must outlive this object, and looks the values up only on
 * destruction.
 */
#include "WipedAttributes.h"

#include "utils/SecureWipe.h"

namespace Corvane::details {

WipedAttributes::WipedAttributes(kestova::pkcs11::AttributeMap& map,
                                 std::initializer_list<kestova::pkcs11::AttributeType> types)
    : map_(map), types_(types)
{
}

WipedAttributes::~WipedAttributes()
{
    // A listed type that is absent from the map, or has no data, is skipped.
    for (const kestova::pkcs11::AttributeType type : types_)
        if (const kestova::pkcs11::Attribute* value = map_.find(type); value != nullptr && value->data() != nullptr)
            secureWipe(value->data(), value->size());
}

}  // namespace Corvane::details
