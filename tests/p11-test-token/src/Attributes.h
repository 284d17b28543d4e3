// The attributes of one object, and their JSON form.
#pragma once

#include "Pkcs11.h"

#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <string>

namespace TestToken {

Bytes ulongBytes(CK_ULONG value);
inline Bytes flagBytes(bool value) { return Bytes{static_cast<unsigned char>(value ? CK_TRUE : CK_FALSE)}; }
// A byte string in JSON: {"hex": "00ff"} or a text; written back as {"hex": ...}.
Bytes bytesFromJson(const nlohmann::json& value);
nlohmann::json bytesToJson(const Bytes& bytes);

class Attributes {
public:
    Attributes() = default;
    // The JSON object form: {"label": "x", "class": 0, "0x80003203": {"hex": "08"}, ...}.
    static Attributes fromJson(const nlohmann::json& json);
    static Attributes fromTemplate(const CK_ATTRIBUTE* attributes, CK_ULONG count);
    nlohmann::json toJson() const;

    bool has(CK_ATTRIBUTE_TYPE type) const { return values_.count(type) != 0; }
    const Bytes* find(CK_ATTRIBUTE_TYPE type) const;
    void set(CK_ATTRIBUTE_TYPE type, Bytes value) { values_[type] = std::move(value); }
    void setUlong(CK_ATTRIBUTE_TYPE type, CK_ULONG value);
    void setBool(CK_ATTRIBUTE_TYPE type, bool value) { values_[type] = flagBytes(value); }
    void setDefault(CK_ATTRIBUTE_TYPE type, Bytes value) { values_.emplace(type, std::move(value)); }
    void merge(const Attributes& other);

    std::optional<CK_ULONG> ulong(CK_ATTRIBUTE_TYPE type) const;
    bool flag(CK_ATTRIBUTE_TYPE type, bool absent = false) const;
    // Whether every attribute of the template is present here with the same bytes.
    bool matches(const Attributes& searchTemplate) const;

    const std::map<CK_ATTRIBUTE_TYPE, Bytes>& values() const { return values_; }

private:
    std::map<CK_ATTRIBUTE_TYPE, Bytes> values_;
};

}  // namespace TestToken
