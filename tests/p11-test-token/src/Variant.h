// What distinguishes the module's build variants: the maker's identity and the vendor lists.
#pragma once

#include "Pkcs11.h"

namespace TestToken {

struct Variant {
    const char* manufacturer;
    const char* description;
    CK_VERSION libraryVersion;
};

// Defined once per variant module.
const Variant& variant();

}  // namespace TestToken
