// Any bytes in the global configuration file: a clean ConfigurationError or a record that is
// written and read back unchanged.

#include "corvane/Exceptions.h"
#include "corvane/GlobalConfig.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <tuple>

namespace {

auto fields(const Corvane::GlobalConfig& c)
{
    return std::tie(c.host_id, c.system_gui, c.domain_type, c.original_greeter, c.original_authselect_profile);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    Corvane::GlobalConfig config;
    try {
        config = Corvane::GlobalConfig::parse(text);
    } catch (const Corvane::ConfigurationError&) {
        return 0;
    }
    // Only bad input is refused: a record that was read is written and read back, and an exception on
    // the way is a fault that ends the run with its message.
    if (fields(Corvane::GlobalConfig::parse(config.serialize())) != fields(config))
        std::abort();
    return 0;
}
