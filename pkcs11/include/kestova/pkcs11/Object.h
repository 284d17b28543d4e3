#pragma once

#include "kestova/pkcs11/AttributeMap.h"
#include "kestova/pkcs11/FunctionList.h"

#include <vector>

namespace kestova::pkcs11 {

// One token object as seen through one session. A plain value: valid while its session is open
// and its module object exists.
class Object {
public:
    Object(const FunctionList& functions, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE handle)
        : functions_(&functions), session_(session), handle_(handle)
    {
    }

    const FunctionList& functions() const { return *functions_; }
    CK_OBJECT_HANDLE handle() const { return handle_; }

    // The object's values of the listed types; types the object lacks or keeps secret are left
    // out. Reads lengths first, then the values straight into the typed attributes.
    AttributeMap getAttributes(const std::vector<AttributeType>& types) const;
    void setAttributes(const AttributeMap& attributes) const;

private:
    void readValues(AttributeMap& attributes) const;

    const FunctionList* functions_;
    CK_SESSION_HANDLE session_;
    CK_OBJECT_HANDLE handle_;
};

}  // namespace kestova::pkcs11
