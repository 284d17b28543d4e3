#pragma once

#include "corvane/LogServerLogger.h"

#include <string>

namespace Gui {

// The greeter's logger: every record goes to standard error and to the log server.
class GuiLogger : public Corvane::AbstractLogger {
public:
    explicit GuiLogger(const std::string& name);
    GuiLogger(const std::string& name, const std::string& socketPath);

    void debug(std::string_view message, const Corvane::SourceLocation& location) override;
    void info(std::string_view message) override;
    void error(std::string_view message) override;
    void write(std::string_view record) override;

private:
    Corvane::LogServerLogger server_;
};

}  // namespace Gui
