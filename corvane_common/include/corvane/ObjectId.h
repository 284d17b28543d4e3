#pragma once

// The identifier that ties an account's key pair, certificate and strong password together on a
// token (its CKA_ID). Text form: two lower-case hexadecimal digits per byte, no separators.

#include <string>
#include <vector>

namespace Corvane {

using ObjectId = std::vector<unsigned char>;

// 8 bytes from a generator seeded by the standard random device.
ObjectId generateObjectId();

std::string objectIdToHex(const ObjectId& id);

// Accepts either case. Throws boost::algorithm::non_hex_input for a character that is not a
// hexadecimal digit and boost::algorithm::not_enough_input for an odd number of digits.
ObjectId objectIdFromHex(const std::string& text);

}  // namespace Corvane
