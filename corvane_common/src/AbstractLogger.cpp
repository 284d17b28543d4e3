#include "corvane/AbstractLogger.h"

#include <unistd.h>

namespace Corvane {
namespace {

// A record is one line with no NUL in it: a line end in outside text (a login read from a token,
// say) would otherwise start a forged record of its own, and a NUL ends a record on the log
// server's stream. The backslash is escaped too, so every escape reads back to one byte.
void appendOneLine(std::string& record, std::string_view text)
{
    static constexpr char kHexDigits[] = "0123456789abcdef";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '\\': record += "\\\\"; break;
        case '\n': record += "\\n"; break;
        case '\r': record += "\\r"; break;
        case '\t': record += "\\t"; break;
        default:
            if (byte < 0x20 || byte == 0x7f) {
                record += "\\x";
                record += kHexDigits[byte >> 4];
                record += kHexDigits[byte & 0xf];
            } else {
                record += c;
            }
        }
    }
}

}  // namespace

void AbstractLogger::debug(std::string_view, const SourceLocation&) {}

void AbstractLogger::info(std::string_view message) { write(makeRecord("INFO: ", message)); }

void AbstractLogger::error(std::string_view message) { write(makeRecord("ERROR: ", message)); }

std::string AbstractLogger::makeRecord(std::string_view level, std::string_view message) const
{
    std::string record;
    record.reserve(name_.size() + level.size() + message.size() + 16);
    appendOneLine(record, name_);
    record += "[";
    record += std::to_string(getpid());
    record += "]: ";
    record += level;
    appendOneLine(record, message);
    return record;
}

}  // namespace Corvane
