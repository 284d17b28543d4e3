#pragma once

// Typed PKCS#11 attributes: one class per attribute type, holding its value with the right C++
// type, behind a polymorphic base that a map turns back into CK_ATTRIBUTE arrays.

#include "kestova/pkcs11/AttributeType.h"
#include "kestova/pkcs11/Cryptoki.h"
#include "kestova/pkcs11/Enumerations.h"
#include "kestova/pkcs11/Exceptions.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kestova::pkcs11 {

class Attribute {
public:
    virtual ~Attribute() = default;
    virtual std::unique_ptr<Attribute> clone() const = 0;
    // Same type and equal value.
    virtual bool equals(const Attribute& other) const = 0;
    virtual AttributeType type() const = 0;
    // The value's length in bytes as PKCS#11 sees it.
    virtual CK_ULONG size() const = 0;
    // The value's bytes; a module may write up to size() bytes through it while reading a value.
    // Not const-correct because PKCS#11 templates take non-const pointers.
    virtual void* data() const = 0;
    // Keeps the first `length` bytes, the length a module reported after writing the value into
    // data(); a fixed-size value must have been written whole (WrongAttributeLengthException).
    virtual void shrinkTo(CK_ULONG length) = 0;

protected:
    Attribute() = default;
    Attribute(const Attribute&) = default;
    Attribute& operator=(const Attribute&) = default;
};

namespace detail {

template <AttributeType T>
struct ClassOfType;

// Holds the value of one attribute type; Derived is the concrete class.
template <AttributeType T, typename Value, typename Derived>
class AttributeValueHolder : public Attribute {
public:
    static constexpr AttributeType attributeType = T;

    AttributeValueHolder() { checkCanonical(); }
    explicit AttributeValueHolder(Value value) : value_(std::move(value)) { checkCanonical(); }

    std::unique_ptr<Attribute> clone() const override
    {
        return std::make_unique<Derived>(static_cast<const Derived&>(*this));
    }

    bool equals(const Attribute& other) const override
    {
        if (other.type() != T)
            return false;
        const auto* same = dynamic_cast<const AttributeValueHolder*>(&other);
        return same != nullptr && same->value_ == value_;
    }

    AttributeType type() const override { return T; }
    CK_ULONG size() const override { return sizeof(Value); }
    void* data() const override { return const_cast<Value*>(&value_); }
    void shrinkTo(CK_ULONG length) override
    {
        if (length != sizeof(Value))
            throw WrongAttributeLengthException();
    }
    const Value& value() const { return value_; }

    // A zeroed attribute for a value of `length` bytes, ready for the module to write into.
    static std::unique_ptr<Attribute> prepared(CK_ULONG length)
    {
        if (length != sizeof(Value))
            throw WrongAttributeLengthException();
        return std::make_unique<Derived>();
    }

protected:
    Value value_{};

private:
    // Each attribute type has exactly one class (the one in TypedAttributes below).
    static constexpr void checkCanonical()
    {
        static_assert(std::is_same_v<typename ClassOfType<T>::type, Derived>,
                      "this attribute type has another typed class");
    }
};

template <AttributeType T, typename Enum>
class EnumAttribute : public AttributeValueHolder<T, Enum, EnumAttribute<T, Enum>> {
    static_assert(sizeof(Enum) == sizeof(CK_ULONG));
    using Base = AttributeValueHolder<T, Enum, EnumAttribute<T, Enum>>;

public:
    using Base::Base;
};

// Stores the CK_BBOOL byte itself: a module writes raw bytes into it, and a byte other than
// 0 or 1 must still read without undefined behaviour (it reads as true).
template <AttributeType T>
class BoolAttribute : public AttributeValueHolder<T, CK_BBOOL, BoolAttribute<T>> {
    using Base = AttributeValueHolder<T, CK_BBOOL, BoolAttribute<T>>;

public:
    BoolAttribute() = default;
    explicit BoolAttribute(bool value) : Base(value ? CK_TRUE : CK_FALSE) {}
    bool value() const { return Base::value() != CK_FALSE; }
};

template <AttributeType T, typename Scalar>
class ScalarAttribute : public AttributeValueHolder<T, Scalar, ScalarAttribute<T, Scalar>> {
    static_assert(std::is_same_v<Scalar, unsigned long> || std::is_same_v<Scalar, unsigned char>);
    using Base = AttributeValueHolder<T, Scalar, ScalarAttribute<T, Scalar>>;

public:
    using Base::Base;
};

// Characters without a terminator; may hold NULs.
template <AttributeType T>
class StringAttribute : public AttributeValueHolder<T, std::string, StringAttribute<T>> {
    using Base = AttributeValueHolder<T, std::string, StringAttribute<T>>;

public:
    using Base::Base;
    CK_ULONG size() const override { return this->value_.size(); }
    void* data() const override { return const_cast<char*>(this->value_.data()); }
    void shrinkTo(CK_ULONG length) override { this->value_.resize(std::min<std::size_t>(length, this->value_.size())); }
    static std::unique_ptr<Attribute> prepared(CK_ULONG length)
    {
        return std::make_unique<StringAttribute>(std::string(length, '\0'));
    }
};

template <AttributeType T>
class BufferAttribute : public AttributeValueHolder<T, std::vector<std::uint8_t>, BufferAttribute<T>> {
    using Base = AttributeValueHolder<T, std::vector<std::uint8_t>, BufferAttribute<T>>;

public:
    using Base::Base;
    CK_ULONG size() const override { return this->value_.size(); }
    void* data() const override
    {
        return this->value_.empty() ? nullptr : const_cast<std::uint8_t*>(this->value_.data());
    }
    void shrinkTo(CK_ULONG length) override { this->value_.resize(std::min<std::size_t>(length, this->value_.size())); }
    static std::unique_ptr<Attribute> prepared(CK_ULONG length)
    {
        return std::make_unique<BufferAttribute>(std::vector<std::uint8_t>(length));
    }
};

using A = AttributeType;

// The 64 attribute types that have a class, with their classes.
using TypedAttributes = std::tuple<
    EnumAttribute<A::class_, ObjectClass>,
    EnumAttribute<A::certificateType, CertificateType>,
    EnumAttribute<A::certificateCategory, CertificateCategory>,
    EnumAttribute<A::keyType, KeyType>,
    EnumAttribute<A::hwFeatureType, HwFeatureType>,
    EnumAttribute<A::vendorCurrentTokenInterface, VendorCurrentTokenInterface>,
    EnumAttribute<A::vendorSupportedTokenInterface, VendorCurrentTokenInterface>,
    BoolAttribute<A::token>,
    BoolAttribute<A::private_>,
    BoolAttribute<A::trusted>,
    BoolAttribute<A::sensitive>,
    BoolAttribute<A::encrypt>,
    BoolAttribute<A::decrypt>,
    BoolAttribute<A::wrap>,
    BoolAttribute<A::unwrap>,
    BoolAttribute<A::sign>,
    BoolAttribute<A::signRecover>,
    BoolAttribute<A::verify>,
    BoolAttribute<A::verifyRecover>,
    BoolAttribute<A::derive>,
    BoolAttribute<A::extractable>,
    BoolAttribute<A::local>,
    BoolAttribute<A::neverExtractable>,
    BoolAttribute<A::alwaysSensitive>,
    BoolAttribute<A::modifiable>,
    BoolAttribute<A::alwaysAuthenticate>,
    BoolAttribute<A::vendorPinPolicyAllowDefaultPinUsage>,
    BoolAttribute<A::vendorPinPolicyDigitRequired>,
    BoolAttribute<A::vendorPinPolicyUppercaseRequired>,
    BoolAttribute<A::vendorPinPolicyLowercaseRequired>,
    BoolAttribute<A::vendorPinPolicySpecCharRequired>,
    BoolAttribute<A::vendorPinPolicyDiffCharsRequired>,
    BoolAttribute<A::vendorSupportCommonStorageTechnologies>,
    StringAttribute<A::label>,
    StringAttribute<A::application>,
    StringAttribute<A::startDate>,
    StringAttribute<A::endDate>,
    StringAttribute<A::vendorModelName>,
    BufferAttribute<A::value>,
    BufferAttribute<A::objectId>,
    BufferAttribute<A::issuer>,
    BufferAttribute<A::serialNumber>,
    BufferAttribute<A::hashOfSubjectPublicKey>,
    BufferAttribute<A::hashOfIssuerPublicKey>,
    BufferAttribute<A::checkValue>,
    BufferAttribute<A::subject>,
    BufferAttribute<A::id>,
    BufferAttribute<A::modulus>,
    BufferAttribute<A::publicExponent>,
    BufferAttribute<A::privateExponent>,
    BufferAttribute<A::prime_1>,
    BufferAttribute<A::prime_2>,
    BufferAttribute<A::exponent_1>,
    BufferAttribute<A::exponent_2>,
    BufferAttribute<A::coefficient>,
    BufferAttribute<A::ecParams>,
    BufferAttribute<A::ecPoint>,
    BufferAttribute<A::gost3410Params>,
    BufferAttribute<A::gost3411Params>,
    ScalarAttribute<A::modulusBits, unsigned long>,
    ScalarAttribute<A::vendorOstraCspContainerId, unsigned long>,
    ScalarAttribute<A::vendorSupportAdditionalStoragesCount, unsigned long>,
    ScalarAttribute<A::vendorPinPolicyMinLength, unsigned char>,
    ScalarAttribute<A::vendorPinPolicyHistoryDepth, unsigned char>>;

template <typename List>
struct ClassLookup;

template <typename... Classes>
struct ClassLookup<std::tuple<Classes...>> {
    template <AttributeType T>
    static constexpr std::size_t indexOf()
    {
        constexpr bool matches[] = {(Classes::attributeType == T)...};
        std::size_t count = 0, index = 0;
        for (std::size_t i = 0; i < sizeof...(Classes); ++i)
            if (matches[i]) {
                ++count;
                index = i;
            }
        return count == 1 ? index : sizeof...(Classes);
    }
};

template <AttributeType T>
struct ClassOfType {
    static constexpr std::size_t index = ClassLookup<TypedAttributes>::indexOf<T>();
    static_assert(index < std::tuple_size_v<TypedAttributes>, "this attribute type has no typed class");
    using type = std::tuple_element_t<index, TypedAttributes>;
};

}  // namespace detail

// The class of attribute type T, e.g. AttributeOf<AttributeType::label> is StringAttribute<label>.
template <AttributeType T>
using AttributeOf = typename detail::ClassOfType<T>::type;

// A new attribute of the class of raw.type, zeroed and sized for raw.ulValueLen bytes; reads the
// type and length only. Throws WrongAttributeTypeException or WrongAttributeLengthException.
std::unique_ptr<Attribute> makeAttribute(const CK_ATTRIBUTE& raw);

}  // namespace kestova::pkcs11
