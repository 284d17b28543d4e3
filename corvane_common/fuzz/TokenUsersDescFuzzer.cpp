// The token users description arrives from whatever token is plugged in: parsing must never
// crash, hang or leak, and whatever it accepts must be written and read back unchanged.

#include "corvane/Exceptions.h"
#include "corvane/TokenUsersDesc.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        const auto table = Corvane::TokenUsersDesc::parse(text);
        if (!(Corvane::TokenUsersDesc::parse(table.serialize()).users() == table.users()))
            std::abort();
    } catch (const Corvane::ConfigurationError&) {
    }
    return 0;
}
