// What a token reports is outside input: its token information (serial and model texts feed the
// name and the model) and its attribute lengths and values (they size the typed attributes).
// A module stand-in answers from the fuzz input.

#include "kestova/pkcs11/Object.h"
#include "kestova/pkcs11/Token.h"

#include <algorithm>
#include <cstring>

using namespace kestova::pkcs11;

namespace {

struct Input {
    const std::uint8_t* data;
    std::size_t size;

    // Exhausted input reads as zeros, so a short input still completes the run: the type count
    // becomes 0 and the length answer CKR_OK.
    std::uint8_t byte()
    {
        if (size == 0)
            return 0;
        --size;
        return *data++;
    }
    void fill(void* target, std::size_t length)
    {
        // Copies no more than is left; the rest of the target keeps what it held before.
        const std::size_t n = std::min(length, size);
        std::memcpy(target, data, n);
        data += n;
        size -= n;
    }
};

// Global because the C entry points below take no context argument through which the input could
// reach them.
Input g_input{nullptr, 0};

CK_RV tokenInfo(CK_SLOT_ID, CK_TOKEN_INFO_PTR info)
{
    g_input.fill(info, sizeof *info);
    return CKR_OK;
}

const CK_RV kLengthAnswers[] = {CKR_OK, CKR_ATTRIBUTE_SENSITIVE, CKR_ATTRIBUTE_TYPE_INVALID, CKR_BUFFER_TOO_SMALL,
                                CKR_GENERAL_ERROR};

CK_RV attributeValue(CK_SESSION_HANDLE, CK_OBJECT_HANDLE, CK_ATTRIBUTE_PTR templ, CK_ULONG count)
{
    // The first element decides for the whole template. Testing count first keeps templ[0] unread
    // when the template is empty.
    const bool lengthQuery = count == 0 || templ[0].pValue == nullptr;
    for (CK_ULONG i = 0; i < count; ++i) {
        if (lengthQuery) {
            const std::uint8_t length = g_input.byte();
            // Byte 0xFF becomes the unavailable marker, so real lengths run from 0 to 254.
            templ[i].ulValueLen = length == 0xFF ? CK_UNAVAILABLE_INFORMATION : length;
        } else if (templ[i].pValue != nullptr) {
            g_input.fill(templ[i].pValue, templ[i].ulValueLen);
        }
    }
    // The code is drawn after the lengths, so an error can accompany plausible lengths: byte 7
    // gives 7 % 5 = 2, CKR_ATTRIBUTE_TYPE_INVALID.
    return lengthQuery ? kLengthAnswers[g_input.byte() % std::size(kLengthAnswers)] : CKR_OK;
}

// Types of every kind, and two without a class.
const AttributeType kTypes[] = {AttributeType::class_,   AttributeType::token,         AttributeType::label,
                                AttributeType::id,       AttributeType::modulusBits,   AttributeType::prime,
                                AttributeType::valueLen, AttributeType::vendorPinPolicyMinLength};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    g_input = {data, size};
    // Entries left null make FunctionList throw FunctionNotSupportedException.
    CK_FUNCTION_LIST standard{};
    standard.C_GetTokenInfo = tokenInfo;
    standard.C_GetAttributeValue = attributeValue;
    const FunctionList functions(&standard, nullptr, nullptr);

    Token token(functions, 0, CK_SLOT_INFO{}, "fuzz");
    try {
        (void)token.getName();
    } catch (const std::exception&) {
    }

    std::vector<AttributeType> types;
    // Picks zero to five types, repeats included; a first byte of 8 gives two.
    for (std::uint8_t n = g_input.byte() % 6; n > 0; --n)
        types.push_back(kTypes[g_input.byte() % std::size(kTypes)]);
    try {
        const AttributeMap read = Object(functions, 1, 1).getAttributes(types);
        // A non-empty value must have storage behind it. The trap is no C++ exception, so the
        // catch below cannot swallow it.
        for (const auto& raw : read.toCkAttributes())
            if (raw.ulValueLen != 0 && raw.pValue == nullptr)
                __builtin_trap();
    } catch (const std::exception&) {
    }
    return 0;
}
