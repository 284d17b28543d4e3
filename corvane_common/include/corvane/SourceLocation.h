#pragma once

#include <cstdint>
#include <source_location>

namespace Corvane {

// Where a debug call stands; each call site keeps one as a compile-time constant.
struct SourceLocation {
    const char* file;
    const char* function;
    std::uint32_t line;
    std::uint32_t column;

    static constexpr SourceLocation from(const std::source_location& where)
    {
        return {where.file_name(), where.function_name(), where.line(), where.column()};
    }
};

}  // namespace Corvane

// Logs a debug message with the call site's location (debug records produce no output).
#define CORVANE_DEBUG(message)                                                                               \
    do {                                                                                                     \
        static constexpr ::Corvane::SourceLocation corvaneDebugLocation_ =                                   \
            ::Corvane::SourceLocation::from(std::source_location::current());                                \
        ::Corvane::Logger::instance().debug((message), corvaneDebugLocation_);                               \
    } while (false)
