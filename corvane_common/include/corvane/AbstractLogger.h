#pragma once

#include "corvane/Logger.h"

#include <string>

namespace Corvane {

// Holds the logger's name and formats records: name "[" pid "]: " level message, as one line
// (backslash escapes for the backslash and the control bytes of the name and the message).
class AbstractLogger : public Logger {
public:
    explicit AbstractLogger(std::string name) : name_(std::move(name)) {}

    void debug(std::string_view message, const SourceLocation& location) override;
    void info(std::string_view message) override;
    void error(std::string_view message) override;

    const std::string& name() const { return name_; }

private:
    std::string makeRecord(std::string_view level, std::string_view message) const;

    std::string name_;
};

}  // namespace Corvane
