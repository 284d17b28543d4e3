#pragma once

// The search templates and reads that several groups of the token object's operations share.

#include "corvane/ObjectId.h"
#include "kestova/pkcs11/Object.h"
#include "kestova/pkcs11/Session.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Corvane::details {

// The suite's data objects are found by class, label and application.
kestova::pkcs11::AttributeMap suiteObjectTemplate(std::string label);

// The value of the one suite object with this label; none when there is no such object.
std::optional<std::vector<std::uint8_t>> uniqueSuiteObjectValue(kestova::pkcs11::Session& session, std::string label,
                                                                const char* ambiguousText);

kestova::pkcs11::AttributeMap certificateByIdTemplate(const ObjectId& id);

// The attribute of this type in a map read from an object; null when the object did not give it.
template <kestova::pkcs11::AttributeType T>
const kestova::pkcs11::AttributeOf<T>* readAttribute(const kestova::pkcs11::AttributeMap& read)
{
    return dynamic_cast<const kestova::pkcs11::AttributeOf<T>*>(read.find(T));
}

}  // namespace Corvane::details
