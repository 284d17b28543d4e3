#pragma once

#include "kestova/pkcs11/AttributeMap.h"

#include <initializer_list>
#include <vector>

namespace Corvane::details {

// Overwrites the values of the map's attributes of these types when it goes: private key values,
// and ciphertexts that are as good as the passwords in them.
class WipedAttributes {
public:
    WipedAttributes(kestova::pkcs11::AttributeMap& map, std::initializer_list<kestova::pkcs11::AttributeType> types);
    ~WipedAttributes();
    WipedAttributes(const WipedAttributes&) = delete;  // the values are wiped once
    WipedAttributes& operator=(const WipedAttributes&) = delete;

private:
    kestova::pkcs11::AttributeMap& map_;
    std::vector<kestova::pkcs11::AttributeType> types_;
};

}  // namespace Corvane::details
