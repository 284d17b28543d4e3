#include "kestova/pkcs11/Object.h"

#include "kestova/pkcs11/ModuleAnswers.h"
#include "TemplatePointer.h"

#include <algorithm>

namespace kestova::pkcs11 {
namespace {

// Codes of the length query after which the attributes reported unavailable are left out.
bool isTolerated(CK_RV code)
{
    return code == CKR_ATTRIBUTE_SENSITIVE || code == CKR_ATTRIBUTE_TYPE_INVALID || code == CKR_BUFFER_TOO_SMALL;
}

}  // namespace

AttributeMap Object::getAttributes(const std::vector<AttributeType>& types) const
{
    std::vector<CK_ATTRIBUTE> query;
    query.reserve(types.size());
    for (const AttributeType type : types)
        query.push_back(CK_ATTRIBUTE{static_cast<CK_ATTRIBUTE_TYPE>(type), nullptr, 0});

    try {
        functions_->C_GetAttributeValue(session_, handle_, detail::templatePointer(query), query.size());
    } catch (const Pkcs11Exception& e) {
        if (!isTolerated(e.code()))
            throw;
        std::erase_if(query, [](const CK_ATTRIBUTE& a) { return a.ulValueLen == CK_UNAVAILABLE_INFORMATION; });
    }

    AttributeMap result;
    for (const CK_ATTRIBUTE& raw : query) {
        // Checked before anything is allocated for it.
        checkedLength(*functions_, "C_GetAttributeValue", raw.ulValueLen, ModuleLimits::valueLength);
        result.insert(raw);
    }
    if (result.size() != 0)
        readValues(result);
    return result;
}

// The module writes each value into the storage prepared for it and reports its length again: a
// value may be shorter than the length first reported, never longer than its storage.
void Object::readValues(AttributeMap& attributes) const
{
    auto values = attributes.toCkAttributes();
    functions_->C_GetAttributeValue(session_, handle_, values.data(), values.size());
    for (const CK_ATTRIBUTE& written : values) {
        Attribute* attribute = attributes.find(static_cast<AttributeType>(written.type));
        attribute->shrinkTo(checkedLength(*functions_, "C_GetAttributeValue", written.ulValueLen, attribute->size()));
    }
}

void Object::setAttributes(const AttributeMap& attributes) const
{
    auto raw = attributes.toCkAttributes();
    functions_->C_SetAttributeValue(session_, handle_, detail::templatePointer(raw), raw.size());
}

}  // namespace kestova::pkcs11
