/*
 * Converts PKCS#11 attributes between JSON, CK_ATTRIBUTE templates and a map from attribute type
 * to raw bytes. The map is the common form, so searching, merging and comparing work on plain
 * bytes without knowing what a value means. A table of names gives each known type a kind, which
 * decides how toJson writes the bytes and lets fromJson recognise flags. Types outside the table
 * travel under hexadecimal keys. JSON of the wrong shape ends in an exception, while a failed
 * lookup gives a null pointer, an empty optional or the caller's default.
 */
#include "Attributes.h"

#include <cstring>
#include <stdexcept>

namespace TestToken {
namespace {

// Writing uses all four kinds. On reading only flag changes the result, since the JSON type of the
// value decides the rest.
enum class Kind { ulong, flag, text, bytes };

struct AttributeName {
    const char* name;
    CK_ATTRIBUTE_TYPE type;
    Kind kind;
};

// Names for the JSON form: the PKCS#11 names without "CKA_", in lower case.
const AttributeName kNames[] = {
    {"class", CKA_CLASS, Kind::ulong},
    {"token", CKA_TOKEN, Kind::flag},
    {"private", CKA_PRIVATE, Kind::flag},
    {"label", CKA_LABEL, Kind::text},
    {"application", CKA_APPLICATION, Kind::text},
    {"value", CKA_VALUE, Kind::bytes},
    {"object_id", CKA_OBJECT_ID, Kind::bytes},
    {"certificate_type", CKA_CERTIFICATE_TYPE, Kind::ulong},
    {"issuer", CKA_ISSUER, Kind::bytes},
    {"serial_number", CKA_SERIAL_NUMBER, Kind::bytes},
    {"trusted", CKA_TRUSTED, Kind::flag},
    {"certificate_category", CKA_CERTIFICATE_CATEGORY, Kind::ulong},
    {"key_type", CKA_KEY_TYPE, Kind::ulong},
    {"subject", CKA_SUBJECT, Kind::bytes},
    {"id", CKA_ID, Kind::bytes},
    {"sensitive", CKA_SENSITIVE, Kind::flag},
    {"encrypt", CKA_ENCRYPT, Kind::flag},
    {"decrypt", CKA_DECRYPT, Kind::flag},
    {"wrap", CKA_WRAP, Kind::flag},
    {"unwrap", CKA_UNWRAP, Kind::flag},
    {"sign", CKA_SIGN, Kind::flag},
    {"sign_recover", CKA_SIGN_RECOVER, Kind::flag},
    {"verify", CKA_VERIFY, Kind::flag},
    {"verify_recover", CKA_VERIFY_RECOVER, Kind::flag},
    {"derive", CKA_DERIVE, Kind::flag},
    {"start_date", CKA_START_DATE, Kind::bytes},
    {"end_date", CKA_END_DATE, Kind::bytes},
    {"modulus", CKA_MODULUS, Kind::bytes},
    {"modulus_bits", CKA_MODULUS_BITS, Kind::ulong},
    {"public_exponent", CKA_PUBLIC_EXPONENT, Kind::bytes},
    {"private_exponent", CKA_PRIVATE_EXPONENT, Kind::bytes},
    {"prime_1", CKA_PRIME_1, Kind::bytes},
    {"prime_2", CKA_PRIME_2, Kind::bytes},
    {"exponent_1", CKA_EXPONENT_1, Kind::bytes},
    {"exponent_2", CKA_EXPONENT_2, Kind::bytes},
    {"coefficient", CKA_COEFFICIENT, Kind::bytes},
    {"value_len", CKA_VALUE_LEN, Kind::ulong},
    {"extractable", CKA_EXTRACTABLE, Kind::flag},
    {"local", CKA_LOCAL, Kind::flag},
    {"never_extractable", CKA_NEVER_EXTRACTABLE, Kind::flag},
    {"always_sensitive", CKA_ALWAYS_SENSITIVE, Kind::flag},
    {"modifiable", CKA_MODIFIABLE, Kind::flag},
    {"ec_params", CKA_EC_PARAMS, Kind::bytes},
    {"ec_point", CKA_EC_POINT, Kind::bytes},
    {"gostr3410_params", CKA_GOSTR3410_PARAMS, Kind::bytes},
    {"gostr3411_params", CKA_GOSTR3411_PARAMS, Kind::bytes},
    {"hw_feature_type", CKA_HW_FEATURE_TYPE, Kind::ulong},
    {"common_storage", kAttrCommonStorage, Kind::flag},
    {"additional_storages", kAttrAdditionalStorages, Kind::ulong},
};

const AttributeName* byName(const std::string& name) {
    for (const auto& entry : kNames)
        if (name == entry.name) return &entry;
    return nullptr;
}

const AttributeName* byType(CK_ATTRIBUTE_TYPE type) {
    for (const auto& entry : kNames)
        if (entry.type == type) return &entry;
    return nullptr;
}

std::string toHex(const Bytes& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned char byte : bytes) {
        text += digits[byte >> 4];
        text += digits[byte & 0xF];
    }
    return text;
}

// Two digits make one byte, so "00ff" gives 0x00 and 0xff, and an empty text gives no bytes.
Bytes fromHex(const std::string& text) {
    if (text.size() % 2 != 0) throw std::invalid_argument("odd number of hexadecimal digits");
    Bytes bytes;
    for (std::size_t i = 0; i < text.size(); i += 2) bytes.push_back(std::stoi(text.substr(i, 2), nullptr, 16));
    return bytes;
}

Bytes valueFromJson(const nlohmann::json& value, std::optional<Kind> kind) {
    if (value.is_object()) return fromHex(value.at("hex").get<std::string>());
    if (value.is_string()) {
        auto text = value.get<std::string>();
        return Bytes(text.begin(), text.end());
    }
    // A known flag goes through get<bool>, which throws for a number, so {"token": 1} is refused
    // instead of being stored with the width of a CK_ULONG.
    if (value.is_boolean() || kind == Kind::flag) return flagBytes(value.get<bool>());
    // Negative and fractional numbers fail this test and end in the exception below.
    if (value.is_number_unsigned()) return ulongBytes(value.get<CK_ULONG>());
    throw std::invalid_argument("attribute value must be a string, flag, unsigned number or {\"hex\": ...}");
}

}  // namespace

Bytes bytesFromJson(const nlohmann::json& value) { return valueFromJson(value, Kind::bytes); }

nlohmann::json bytesToJson(const Bytes& bytes) { return {{"hex", toHex(bytes)}}; }

// Keeps the machine's byte order and the full width, as a CK_ULONG lies in memory. With eight
// bytes in little-endian order, 1 becomes 01 followed by seven zero bytes.
Bytes ulongBytes(CK_ULONG value) {
    Bytes bytes(sizeof value);
    std::memcpy(bytes.data(), &value, sizeof value);
    return bytes;
}

Attributes Attributes::fromJson(const nlohmann::json& json) {
    if (!json.is_object()) throw std::invalid_argument("an object must be a JSON object of attributes");
    Attributes result;
    for (const auto& [key, value] : json.items()) {
        const AttributeName* known = byName(key);
        // Base 0 lets the prefix choose the base: "0x80003203" is hexadecimal, "17" is decimal. A
        // key that is neither a known name nor starts with a number throws.
        CK_ATTRIBUTE_TYPE type = known ? known->type : std::stoul(key, nullptr, 0);
        // A numeric key may still mean a known type: "0x1" is CKA_TOKEN, so its value is read as a
        // flag.
        if (!known) known = byType(type);
        result.values_[type] = valueFromJson(value, known ? std::optional(known->kind) : std::nullopt);
    }
    return result;
}

Attributes Attributes::fromTemplate(const CK_ATTRIBUTE* attributes, CK_ULONG count) {
    Attributes result;
    for (CK_ULONG i = 0; i < count; ++i) {
        auto* data = static_cast<const unsigned char*>(attributes[i].pValue);
        // A null pValue gives an empty value whatever ulValueLen says; otherwise the bytes are
        // copied, so the template need not outlive the result.
        result.values_[attributes[i].type] = data ? Bytes(data, data + attributes[i].ulValueLen) : Bytes{};
    }
    return result;
}

nlohmann::json Attributes::toJson() const {
    nlohmann::json json = nlohmann::json::object();
    for (const auto& [type, value] : values_) {
        const AttributeName* known = byType(type);
        char hexName[24];
        std::snprintf(hexName, sizeof hexName, "0x%lx", type);
        std::string key = known ? known->name : hexName;
        Kind kind = known ? known->kind : Kind::bytes;
        // A value whose size does not suit its kind falls through to the hexadecimal form, so a
        // three-byte "class" is still written in full.
        if (kind == Kind::ulong && value.size() == sizeof(CK_ULONG))
            json[key] = *ulong(type);
        else if (kind == Kind::flag && value.size() == 1)
            json[key] = value[0] != CK_FALSE;
        else if (kind == Kind::text)
            json[key] = std::string(value.begin(), value.end());
        else
            json[key] = bytesToJson(value);
    }
    return json;
}

// The pointer leads into the map. It stays valid while the entry exists, but a later set of the
// same type changes the bytes behind it.
const Bytes* Attributes::find(CK_ATTRIBUTE_TYPE type) const {
    auto it = values_.find(type);
    return it == values_.end() ? nullptr : &it->second;
}

void Attributes::setUlong(CK_ATTRIBUTE_TYPE type, CK_ULONG value) { values_[type] = ulongBytes(value); }

// Where both sides have a type, the value from other wins; types found only here stay.
void Attributes::merge(const Attributes& other) {
    for (const auto& [type, value] : other.values_) values_[type] = value;
}

std::optional<CK_ULONG> Attributes::ulong(CK_ATTRIBUTE_TYPE type) const {
    const Bytes* value = find(type);
    // Demands the exact width, so a shorter or longer value counts as missing rather than being
    // cut or padded.
    if (!value || value->size() != sizeof(CK_ULONG)) return std::nullopt;
    CK_ULONG result;
    std::memcpy(&result, value->data(), sizeof result);
    return result;
}

// An empty value counts as absent too, which also keeps the read of the first byte in bounds. Any
// nonzero first byte means true.
bool Attributes::flag(CK_ATTRIBUTE_TYPE type, bool absent) const {
    const Bytes* value = find(type);
    if (!value || value->empty()) return absent;
    return (*value)[0] != CK_FALSE;
}

// An empty template matches every object, and an attribute missing here fails the match even if
// the template's value is empty.
bool Attributes::matches(const Attributes& searchTemplate) const {
    for (const auto& [type, value] : searchTemplate.values_) {
        const Bytes* own = find(type);
        if (!own || *own != value) return false;
    }
    return true;
}

}  // namespace TestToken
