/*
 * Tests AttributeMap both as the source of a Cryptoki template and as the place where a module's
 * answers land: order, duplicates, copies, empty values and refused input. toCkAttributes() gives
 * raw entries that point into the map's own storage, and typed values are read back through find()
 * and a dynamic_cast.
 */
#include "kestova/pkcs11/AttributeMap.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace kestova::pkcs11;
using detail::BufferAttribute;
using detail::EnumAttribute;
using detail::StringAttribute;

namespace {

std::vector<CK_ATTRIBUTE_TYPE> typesOf(const std::vector<CK_ATTRIBUTE>& raw)
{
    std::vector<CK_ATTRIBUTE_TYPE> types;
    for (const auto& a : raw)
        types.push_back(a.type);
    return types;
}

std::string labelOf(const AttributeMap& map)
{
    // The label must be in the map, since find() gives null for an absent type. The cast to a
    // reference throws std::bad_cast if the class is wrong.
    return dynamic_cast<const StringAttribute<AttributeType::label>&>(*map.find(AttributeType::label)).value();
}

}  // namespace

TEST(AttributeMap, AnEmptyMapHasNothing)
{
    const AttributeMap map;
    EXPECT_EQ(map.size(), 0u);
    EXPECT_TRUE(map.toCkAttributes().empty());
    EXPECT_EQ(map.find(AttributeType::label), nullptr);
}

TEST(AttributeMap, ArraysListTypesAscendingWhateverTheInsertionOrder)
{
    const AttributeMap map(AttributeOf<AttributeType::vendorPinPolicyMinLength>(6),
                           BufferAttribute<AttributeType::id>({1}), StringAttribute<AttributeType::label>("x"),
                           EnumAttribute<AttributeType::class_, ObjectClass>(ObjectClass::data));
    // CKA_CLASS is 0, CKA_LABEL 3 and CKA_ID 0x102; a vendor type has the top bit set and so comes
    // last.
    EXPECT_EQ(typesOf(map.toCkAttributes()),
              (std::vector<CK_ATTRIBUTE_TYPE>{CKA_CLASS, CKA_LABEL, CKA_ID, 0x80003203}));
}

TEST(AttributeMap, TheFirstAttributeOfATypeWins)
{
    AttributeMap map(StringAttribute<AttributeType::label>("first"), StringAttribute<AttributeType::label>("second"));
    EXPECT_EQ(map.size(), 1u);
    EXPECT_EQ(labelOf(map), "first");

    map.insert(StringAttribute<AttributeType::label>("third"));
    EXPECT_EQ(labelOf(map), "first");
    // The raw form follows the same rule: nine zero bytes must not replace the label already
    // there.
    map.insert(CK_ATTRIBUTE{CKA_LABEL, nullptr, 9});
    EXPECT_EQ(labelOf(map), "first");
}

TEST(AttributeMap, InsertStoresACopy)
{
    AttributeMap map;
    {
        const StringAttribute<AttributeType::label> label("copied");
        map.insert(label);
    }
    // The source is destroyed by now, so a map that kept a pointer to it would read freed storage.
    EXPECT_EQ(labelOf(map), "copied");
}

TEST(AttributeMap, EmptyValuesAreListedWithTheirPointersAndLengthZero)
{
    const AttributeMap map(BufferAttribute<AttributeType::id>{}, StringAttribute<AttributeType::label>{});
    const auto raw = map.toCkAttributes();
    ASSERT_EQ(raw.size(), 2u);
    EXPECT_NE(raw[0].pValue, nullptr);  // label
    EXPECT_EQ(raw[0].ulValueLen, 0u);
    EXPECT_EQ(raw[1].pValue, nullptr);  // id
    EXPECT_EQ(raw[1].ulValueLen, 0u);
}

TEST(AttributeMap, ARefusedRawInsertionLeavesTheMapAsItWas)
{
    AttributeMap map(StringAttribute<AttributeType::label>("kept"));
    // CKA_PRIME has no attribute class, and CKA_CLASS needs 8 bytes rather than 4.
    EXPECT_THROW(map.insert(CK_ATTRIBUTE{CKA_PRIME, nullptr, 64}), WrongAttributeTypeException);
    EXPECT_THROW(map.insert(CK_ATTRIBUTE{CKA_CLASS, nullptr, 4}), WrongAttributeLengthException);
    EXPECT_EQ(map.size(), 1u);
    EXPECT_EQ(labelOf(map), "kept");
}

TEST(AttributeMap, ValuesWrittenThroughTheArrayAreReadBack)
{
    AttributeMap map;
    // A null pointer with a length reserves that much storage for a later write.
    map.insert(CK_ATTRIBUTE{CKA_LABEL, nullptr, 3});
    map.insert(CK_ATTRIBUTE{CKA_CLASS, nullptr, sizeof(CK_ULONG)});
    auto raw = map.toCkAttributes();
    const CK_ULONG certificate = CKO_CERTIFICATE;
    // Index 0 is the class although the label went in first. Writing through pValue changes the
    // map itself, just as C_GetAttributeValue fills a template.
    std::memcpy(raw[0].pValue, &certificate, sizeof certificate);
    std::memcpy(raw[1].pValue, "abc", 3);

    EXPECT_EQ(labelOf(map), "abc");
    EXPECT_EQ(dynamic_cast<const AttributeOf<AttributeType::class_>&>(*map.find(AttributeType::class_)).value(),
              ObjectClass::cert);
}
