#pragma once

#include <cstdint>
#include <version>
#ifdef __cpp_lib_source_location
#include <source_location>
#endif

namespace Corvane {

// Where a debug call stands; each call site keeps one as a compile-time constant.
struct SourceLocation {
    const char* file;
    const char* function;
    std::uint32_t line;
    std::uint32_t column;

#ifdef __cpp_lib_source_location
    static constexpr SourceLocation from(const std::source_location& where)
    {
        return {where.file_name(), where.function_name(), where.line(), where.column()};
    }
#endif
};

}  // namespace Corvane

#ifdef __cpp_lib_source_location
#define CORVANE_SOURCE_LOCATION_ ::Corvane::SourceLocation::from(std::source_location::current())
#else
// clang 14 (the fuzzing compiler) has no std::source_location; its builtins give the same place.
#define CORVANE_SOURCE_LOCATION_                                                                             \
    ::Corvane::SourceLocation { __builtin_FILE(), __builtin_FUNCTION(), __builtin_LINE(), __builtin_COLUMN() }
#endif

// Logs a debug message with the call site's location (debug records produce no output).
#define CORVANE_DEBUG(message)                                                                               \
    do {                                                                                                     \
        static constexpr ::Corvane::SourceLocation corvaneDebugLocation_ = CORVANE_SOURCE_LOCATION_;         \
        ::Corvane::Logger::instance().debug((message), corvaneDebugLocation_);                               \
    } while (false)
