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
    Corvane::LocalUsersDesc table;
    try {
        table = Corvane::LocalUsersDesc::parse(text);
    } catch (const Corvane::ConfigurationError&) {
        return 0;
    }
    // Only bad input is refused: a table that was read is written and read back, and an exception on
    // the way is a fault that ends the run with its message.
    if (!(Corvane::LocalUsersDesc::parse(table.serialize()).users() == table.users()))
        std::abort();
    return 0;
}
