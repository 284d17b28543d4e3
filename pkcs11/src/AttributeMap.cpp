/*
 * Holds one owned Attribute per type and lends them to the module as a CK_ATTRIBUTE array. The
 * first attribute stored for a type wins; a later insert leaves it as it is.
 */
#include "kestova/pkcs11/AttributeMap.h"

namespace kestova::pkcs11 {

const Attribute* AttributeMap::find(AttributeType type) const
{
    const auto found = entries_.find(type);
    return found == entries_.end() ? nullptr : found->second.get();
}

Attribute* AttributeMap::find(AttributeType type)
{
    return const_cast<Attribute*>(std::as_const(*this).find(type));
}

void AttributeMap::insert(const Attribute& attribute)
{
    if (!entries_.contains(attribute.type()))
        store(attribute.clone());
}

void AttributeMap::insert(const CK_ATTRIBUTE& raw)
{
    // Built first, so a bad type or length is reported even for a type already present.
    auto attribute = makeAttribute(raw);
    if (!entries_.contains(attribute->type()))
        store(std::move(attribute));
}

void AttributeMap::store(std::unique_ptr<Attribute> attribute)
{
    // Read before the move: as arguments of one call, the pointer could be emptied before its type
    // is asked.
    const AttributeType type = attribute->type();
    entries_.emplace(type, std::move(attribute));
}

std::vector<CK_ATTRIBUTE> AttributeMap::toCkAttributes() const
{
    std::vector<CK_ATTRIBUTE> raw;
    raw.reserve(entries_.size());
    for (const auto& [type, attribute] : entries_) {
        // Points into the stored attribute, so the array must not outlive it, and the module can
        // write values straight into the map.
        void* value = attribute->data();
        raw.push_back(CK_ATTRIBUTE{static_cast<CK_ATTRIBUTE_TYPE>(type), value, attribute->size()});
    }
    return raw;
}

}  // namespace kestova::pkcs11
