// A PIN as the token keeps it: a salted SHA-256 hash, so that state files never hold PINs.
#pragma once

#include "Pkcs11.h"

#include <string>
#include <string_view>

namespace TestToken {

class Pin {
public:
    Pin() = default;
    static Pin fromText(std::string_view pin);
    // The stored form "<salt hex>:<hash hex>".
    static Pin fromStored(const std::string& stored);
    std::string stored() const;

    bool isSet() const { return !hash_.empty(); }
    bool matches(std::string_view pin) const;

private:
    Bytes salt_;
    Bytes hash_;
};

}  // namespace TestToken
