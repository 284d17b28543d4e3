#pragma once

// Records exchanged with the vendor entries: 256 bytes whose known fields are 8-byte unsigned
// little-endian integers at fixed byte offsets, possibly unaligned; the other bytes are the
// vendor's and are left alone.

#include "kestova/pkcs11/Cryptoki.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace kestova::pkcs11 {

class VendorRecord {
public:
    static constexpr std::size_t kSize = 256;

    void* data() { return bytes_.data(); }
    std::uint64_t fieldAt(std::size_t offset) const;
    void setFieldAt(std::size_t offset, std::uint64_t value);

private:
    std::array<unsigned char, kSize> bytes_{};
};

// Kestova extended token information; its size field is preset to the record's size.
class TokenInfoExtended : public VendorRecord {
public:
    TokenInfoExtended() { setFieldAt(0, kSize); }
    std::uint64_t recordSize() const { return fieldAt(0x00); }
    std::uint64_t adminPinAttemptsLeft() const { return fieldAt(0x58); }
    std::uint64_t userPinAttemptsLeft() const { return fieldAt(0x68); }
    std::uint64_t tokenType() const { return fieldAt(0xD0); }
};

// JaCarta PIN information for the PIN that the call named.
class JcPinInfo : public VendorRecord {
public:
    std::uint64_t attemptsLeft() const { return fieldAt(0); }
};

// JaCarta GOST PIN information of the user PIN.
class JcGostPinInfo : public VendorRecord {
public:
    std::uint64_t userPinAttemptLimit() const { return fieldAt(108); }
    std::uint64_t userPinAttemptsUsed() const { return fieldAt(116); }
};

}  // namespace kestova::pkcs11
