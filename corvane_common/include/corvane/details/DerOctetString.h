#pragma once

#include <cstddef>
#include <optional>
#include <vector>

namespace Corvane::details {

// The contents of one DER OCTET STRING that fills the buffer exactly; none when the tag is not
// OCTET STRING, the length is not definite or the length and the buffer disagree.
std::optional<std::vector<unsigned char>> derOctetStringContents(const unsigned char* data, std::size_t size);

}  // namespace Corvane::details
