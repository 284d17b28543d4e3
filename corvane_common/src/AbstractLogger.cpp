#include "corvane/AbstractLogger.h"

#include <unistd.h>

namespace Corvane {

void AbstractLogger::debug(std::string_view, const SourceLocation&) {}

void AbstractLogger::info(std::string_view message) { write(makeRecord("INFO: ", message)); }

void AbstractLogger::error(std::string_view message) { write(makeRecord("ERROR: ", message)); }

std::string AbstractLogger::makeRecord(std::string_view level, std::string_view message) const
{
    std::string record = name_;
    record += "[";
    record += std::to_string(getpid());
    record += "]: ";
    record += level;
    record += message;
    return record;
}

}  // namespace Corvane
