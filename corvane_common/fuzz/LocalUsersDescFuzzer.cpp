// Any bytes in the local users description file: a clean ConfigurationError or a table that
// is written and read back unchanged.

#include "corvane/Exceptions.h"
#include "corvane/LocalUsersDesc.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        const auto table = Corvane::LocalUsersDesc::parse(text);
        if (!(Corvane::LocalUsersDesc::parse(table.serialize()).users() == table.users()))
            std::abort();
    } catch (const Corvane::ConfigurationError&) {
    }
    return 0;
}
