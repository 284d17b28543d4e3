/*
 * Generates random object identifiers and converts them to and from hexadecimal text. Generated
 * ones have 8 bytes, or 16 digits, but the conversions take any length.
 */
#include "corvane/ObjectId.h"

#include <boost/algorithm/hex.hpp>

#include <iterator>
#include <random>

namespace Corvane {

namespace {
constexpr std::size_t kGeneratedIdSize = 8;
}

ObjectId generateObjectId()
{
    std::random_device device("default");
    std::mt19937 engine(device());
    // Drawn as int because the standard does not allow character types here; 0 to 255 fits the
    // cast below.
    std::uniform_int_distribution<int> byte(0, 255);
    ObjectId id;
    id.reserve(kGeneratedIdSize);
    for (std::size_t i = 0; i < kGeneratedIdSize; ++i)
        id.push_back(static_cast<unsigned char>(byte(engine)));
    return id;
}

// Two lower-case digits for each byte: 0x0A, 0xFF gives "0aff".
std::string objectIdToHex(const ObjectId& id)
{
    std::string text;
    boost::algorithm::hex_lower(id.begin(), id.end(), std::back_inserter(text));
    return text;
}

// Takes digits of either case and throws on an odd count or any other character; an empty text
// gives an empty id.
ObjectId objectIdFromHex(const std::string& text)
{
    ObjectId id;
    boost::algorithm::unhex(text.begin(), text.end(), std::back_inserter(id));
    return id;
}

}  // namespace Corvane
