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
    try {
        const auto config = Corvane::GlobalConfig::parse(text);
        if (fields(Corvane::GlobalConfig::parse(config.serialize())) != fields(config))
            std::abort();
    } catch (const Corvane::ConfigurationError&) {
    }
    return 0;
}
