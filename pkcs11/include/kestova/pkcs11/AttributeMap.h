#pragma once

#include "kestova/pkcs11/Attribute.h"

#include <concepts>
#include <map>
#include <memory>
#include <type_traits>
#include <vector>

namespace kestova::pkcs11 {

// Owns at most one typed attribute per type, kept in ascending type order, which is also the
// order of the CK_ATTRIBUTE arrays handed to the module. Moved, never copied as a whole.
class AttributeMap {
public:
    AttributeMap() = default;

    // Typed attributes handed over by move; of two with one type the first stays.
    template <typename... Typed>
        requires(sizeof...(Typed) > 0 && (std::derived_from<std::remove_cvref_t<Typed>, Attribute> && ...) &&
                 (!std::is_lvalue_reference_v<Typed> && ...))
    explicit AttributeMap(Typed&&... attributes)
    {
        (emplaceTyped(std::move(attributes)), ...);
    }

    AttributeMap(AttributeMap&&) noexcept = default;
    AttributeMap& operator=(AttributeMap&&) noexcept = default;
    AttributeMap(const AttributeMap&) = delete;  // attributes enter another map only as clones
    AttributeMap& operator=(const AttributeMap&) = delete;

    std::size_t size() const { return entries_.size(); }
    const Attribute* find(AttributeType type) const;
    Attribute* find(AttributeType type);

    // A clone of the attribute, unless its type is present already.
    void insert(const Attribute& attribute);
    // A zeroed attribute of raw's type and length (makeAttribute), unless the type is present.
    void insert(const CK_ATTRIBUTE& raw);

    // One element per entry in ascending type order, pointing into the map's attributes: valid
    // while the map and its attributes live unchanged.
    std::vector<CK_ATTRIBUTE> toCkAttributes() const;

private:
    template <typename Typed>
    void emplaceTyped(Typed&& attribute)
    {
        using Class = std::remove_cvref_t<Typed>;
        if (!entries_.contains(Class::attributeType))
            entries_.emplace(Class::attributeType, std::make_unique<Class>(std::move(attribute)));
    }
    void store(std::unique_ptr<Attribute> attribute);

    std::map<AttributeType, std::unique_ptr<Attribute>> entries_;
};

}  // namespace kestova::pkcs11
