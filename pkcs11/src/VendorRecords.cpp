#include "kestova/pkcs11/VendorRecords.h"

#include <bit>
#include <cstring>

namespace kestova::pkcs11 {

// The fields are little-endian; copying them bytewise also keeps unaligned offsets legal.
static_assert(std::endian::native == std::endian::little);

std::uint64_t VendorRecord::fieldAt(std::size_t offset) const
{
    std::uint64_t value = 0;
    std::memcpy(&value, bytes_.data() + offset, sizeof value);
    return value;
}

void VendorRecord::setFieldAt(std::size_t offset, std::uint64_t value)
{
    std::memcpy(bytes_.data() + offset, &value, sizeof value);
}

}  // namespace kestova::pkcs11
