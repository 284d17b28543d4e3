/*
 * Tests the attribute classes behind the map: makeAttribute(), which picks a class from a raw type
 * and length and gives it zeroed storage, and the values, sizes, equality and cloning of the typed
 * classes. The factory test runs through kFactoryCases, and since makeAttribute() returns a base
 * pointer, kindOf() finds out by dynamic_cast which class was made.
 */
#include "kestova/pkcs11/Attribute.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>

using namespace kestova::pkcs11;
using detail::BoolAttribute;
using detail::BufferAttribute;
using detail::StringAttribute;

namespace {

// A flag and a byteScalar both take one byte; they are separate kinds because a flag's value is
// read as a bool.
enum class Kind { enumeration, flag, ulongScalar, byteScalar, string, buffer };

// The kind of class each type must get, read off its dynamic class.
std::optional<Kind> kindOf(const Attribute& a)
{
    // The branches list only the types that kFactoryCases uses. A new row with Outcome::made needs
    // its type added here; otherwise the result is nullopt, which equals no Kind, and the row
    // fails.
    if (dynamic_cast<const AttributeOf<AttributeType::class_>*>(&a) ||
        dynamic_cast<const AttributeOf<AttributeType::keyType>*>(&a) ||
        dynamic_cast<const AttributeOf<AttributeType::vendorSupportedTokenInterface>*>(&a))
        return Kind::enumeration;
    if (dynamic_cast<const AttributeOf<AttributeType::token>*>(&a) ||
        dynamic_cast<const AttributeOf<AttributeType::vendorSupportCommonStorageTechnologies>*>(&a))
        return Kind::flag;
    if (dynamic_cast<const AttributeOf<AttributeType::modulusBits>*>(&a) ||
        dynamic_cast<const AttributeOf<AttributeType::vendorOstraCspContainerId>*>(&a))
        return Kind::ulongScalar;
    if (dynamic_cast<const AttributeOf<AttributeType::vendorPinPolicyMinLength>*>(&a))
        return Kind::byteScalar;
    if (dynamic_cast<const AttributeOf<AttributeType::label>*>(&a))
        return Kind::string;
    if (dynamic_cast<const AttributeOf<AttributeType::id>*>(&a) ||
        dynamic_cast<const AttributeOf<AttributeType::gost3411Params>*>(&a))
        return Kind::buffer;
    return std::nullopt;
}

enum class Outcome { made, wrongLength, wrongType };

struct FactoryCase {
    CK_ATTRIBUTE_TYPE type;
    CK_ULONG length;
    Outcome outcome;
    // Compared only when the outcome is made. Refused rows write {}, which is the first enumerator
    // and carries no meaning there.
    Kind kind;
};

// Fixed-size kinds accept exactly their size (enumerations and CK_ULONG 8, flags and bytes 1);
// strings and buffers any length; types with a name but no class are refused.
const FactoryCase kFactoryCases[] = {
    {CKA_CLASS, 8, Outcome::made, Kind::enumeration},
    {CKA_CLASS, 4, Outcome::wrongLength, {}},
    {CKA_KEY_TYPE, 1, Outcome::wrongLength, {}},
    {0x80003004, 8, Outcome::made, Kind::enumeration},
    {CKA_TOKEN, 1, Outcome::made, Kind::flag},
    {CKA_TOKEN, 8, Outcome::wrongLength, {}},
    {CKA_TOKEN, 0, Outcome::wrongLength, {}},
    {0x8000800D, 1, Outcome::made, Kind::flag},
    {CKA_MODULUS_BITS, 8, Outcome::made, Kind::ulongScalar},
    {0x80000009, 8, Outcome::made, Kind::ulongScalar},
    {0x80000009, 1, Outcome::wrongLength, {}},
    {0x80003203, 1, Outcome::made, Kind::byteScalar},
    {0x80003203, 8, Outcome::wrongLength, {}},
    {CKA_LABEL, 5, Outcome::made, Kind::string},
    {CKA_LABEL, 0, Outcome::made, Kind::string},
    {CKA_ID, 0, Outcome::made, Kind::buffer},
    {CKA_ID, 20, Outcome::made, Kind::buffer},
    {CKA_GOSTR3411_PARAMS, 9, Outcome::made, Kind::buffer},
    {CKA_PRIME, 64, Outcome::wrongType, {}},
    {CKA_VALUE_LEN, 8, Outcome::wrongType, {}},
    {0x80000001, 8, Outcome::wrongType, {}},
};

}  // namespace

TEST(AttributeFactory, TypeAndLengthGiveTheKindAndSizeOrTheError)
{
    for (const auto& c : kFactoryCases) {
        // Tells which row failed, as all rows share the same checks. std::dec is needed because
        // std::hex stays in force: a length of 20 would print as 14.
        SCOPED_TRACE(testing::Message() << "type 0x" << std::hex << c.type << " length " << std::dec << c.length);
        // A non-null pointer to no readable memory: a factory that tried to copy the value would
        // crash here instead of passing unnoticed.
        const CK_ATTRIBUTE raw{c.type, reinterpret_cast<void*>(0x1), c.length};  // the pointer is never read
        switch (c.outcome) {
        case Outcome::made: {
            const auto a = makeAttribute(raw);
            EXPECT_EQ(static_cast<CK_ULONG>(a->type()), c.type);
            EXPECT_EQ(a->size(), c.length);
            EXPECT_EQ(kindOf(*a), c.kind);
            break;
        }
        case Outcome::wrongLength:
            EXPECT_THROW(makeAttribute(raw), WrongAttributeLengthException);
            break;
        case Outcome::wrongType:
            EXPECT_THROW(makeAttribute(raw), WrongAttributeTypeException);
            break;
        }
    }
}

TEST(AttributeFactory, StorageIsZeroedAndSizedForTheModuleToWrite)
{
    const auto label = makeAttribute({CKA_LABEL, nullptr, 5});
    // The explicit count makes five null characters; a plain literal would be cut at the first one
    // and compare as empty.
    EXPECT_EQ(dynamic_cast<const StringAttribute<AttributeType::label>&>(*label).value(), std::string(5, '\0'));
    // Plays the module's part. data() points at the attribute's own storage, so value() shows the
    // new bytes without a further call.
    std::memcpy(label->data(), "hello", 5);
    EXPECT_EQ(dynamic_cast<const StringAttribute<AttributeType::label>&>(*label).value(), "hello");

    const auto emptyId = makeAttribute({CKA_ID, nullptr, 0});
    EXPECT_EQ(emptyId->data(), nullptr);
    EXPECT_EQ(emptyId->size(), 0u);
}

TEST(TypedAttributes, SizesAndPointersFollowTheValue)
{
    const StringAttribute<AttributeType::label> emptyLabel;
    // An empty string keeps a valid pointer where an empty buffer gives null, so a template with
    // an empty label still has a non-null pValue.
    EXPECT_NE(emptyLabel.data(), nullptr);
    EXPECT_EQ(emptyLabel.size(), 0u);

    const AttributeOf<AttributeType::class_> cls(ObjectClass::privateKey);
    EXPECT_EQ(cls.size(), 8u);
    CK_ULONG raw = 0;
    // The value is stored in the form the module reads, a CK_ULONG, so its bytes must give the
    // Cryptoki constant.
    std::memcpy(&raw, cls.data(), sizeof raw);
    EXPECT_EQ(raw, CKO_PRIVATE_KEY);

    const BoolAttribute<AttributeType::token> token(true);
    EXPECT_EQ(token.size(), 1u);
    EXPECT_EQ(*static_cast<const CK_BBOOL*>(token.data()), CK_TRUE);
}

TEST(TypedAttributes, AFlagByteOtherThanZeroOrOneReadsAsTrue)
{
    auto flag = makeAttribute({CKA_SENSITIVE, nullptr, 1});
    *static_cast<CK_BBOOL*>(flag->data()) = 0x5A;  // as a module may write it
    const auto& sensitive = dynamic_cast<const BoolAttribute<AttributeType::sensitive>&>(*flag);
    // Comparing with CK_TRUE, which is 1, would report this key as not sensitive.
    EXPECT_TRUE(sensitive.value());
    // Equality compares the stored bytes.
    EXPECT_FALSE(sensitive.equals(BoolAttribute<AttributeType::sensitive>(true)));
}

TEST(TypedAttributes, EqualityNeedsTheSameTypeAndTheSameBytes)
{
    const StringAttribute<AttributeType::label> label("abc");
    EXPECT_TRUE(label.equals(StringAttribute<AttributeType::label>("abc")));
    // The bytes are the same, so only the type can make these two differ.
    EXPECT_FALSE(label.equals(StringAttribute<AttributeType::application>("abc")));
    // The length counts: the second value has a fourth, null byte that a C string comparison would
    // miss. The explicit 4 keeps it, since a std::string built from the literal alone would end
    // after "abc".
    EXPECT_FALSE(label.equals(StringAttribute<AttributeType::label>(std::string("abc\0", 4))));
    // A default-made value and one made from empty input must be equal, also for buffers, where
    // there may be no storage to compare.
    EXPECT_TRUE(StringAttribute<AttributeType::label>().equals(StringAttribute<AttributeType::label>("")));
    EXPECT_TRUE(BufferAttribute<AttributeType::id>().equals(BufferAttribute<AttributeType::id>(std::vector<std::uint8_t>())));
    EXPECT_FALSE(BufferAttribute<AttributeType::id>({1, 2}).equals(BufferAttribute<AttributeType::id>({1, 3})));
}

TEST(TypedAttributes, ACloneIsADeepCopy)
{
    auto source = std::make_unique<BufferAttribute<AttributeType::value>>(std::vector<std::uint8_t>{1, 2, 3});
    const auto clone = source->clone();
    EXPECT_TRUE(clone->equals(*source));
    // With the source gone, a clone that shared its buffer would read freed memory, so the value
    // is checked again after this.
    source.reset();
    EXPECT_EQ(dynamic_cast<const BufferAttribute<AttributeType::value>&>(*clone).value(),
              (std::vector<std::uint8_t>{1, 2, 3}));
}
