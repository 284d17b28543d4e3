/*
 * Unwraps a single DER octet string and copies out its contents, giving nothing when the tag, the
 * length and the buffer size do not agree.
 */
#include "corvane/details/DerOctetString.h"

namespace Corvane::details {

namespace {

constexpr unsigned char kOctetStringTag = 0x04;
constexpr unsigned char kLongFormFlag = 0x80;

}  // namespace

std::optional<std::vector<unsigned char>> derOctetStringContents(const unsigned char* data, std::size_t size)
{
    if (size < 2 || data[0] != kOctetStringTag)
        return std::nullopt;
    std::size_t header = 2;
    std::size_t length = data[1];
    if (data[1] >= kLongFormFlag) {
        const std::size_t lengthBytes = data[1] - kLongFormFlag;
        // 0x80 is BER's indefinite length; more bytes than a size holds cannot fit the buffer.
        if (lengthBytes == 0 || lengthBytes > sizeof(std::size_t) || lengthBytes > size - 2)
            return std::nullopt;
        length = 0;
        // Big-endian: the bytes 04 82 01 00 give length 256 and header 4, so size must be 260.
        for (std::size_t i = 0; i < lengthBytes; ++i)
            length = (length << 8) | data[2 + i];
        header += lengthBytes;
    }
    // Refuses both truncated input and trailing bytes. The checks above keep header within size,
    // so the subtraction cannot wrap.
    if (length != size - header)
        return std::nullopt;
    return std::vector<unsigned char>(data + header, data + size);
}

}  // namespace Corvane::details
