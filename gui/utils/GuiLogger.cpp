/*
 * Passes every message on twice, first to the AbstractLogger base and then to the log server
 * member, which gets the original message rather than a finished record.
 */
#include "GuiLogger.h"

#include <iostream>

namespace Gui {

GuiLogger::GuiLogger(const std::string& name) : AbstractLogger(name), server_(name) {}

GuiLogger::GuiLogger(const std::string& name, const std::string& socketPath)
    : AbstractLogger(name), server_(name, socketPath)
{
}

void GuiLogger::debug(std::string_view message, const Corvane::SourceLocation& location)
{
    AbstractLogger::debug(message, location);
    server_.debug(message, location);
}

void GuiLogger::info(std::string_view message)
{
    AbstractLogger::info(message);
    server_.info(message);
}

void GuiLogger::error(std::string_view message)
{
    AbstractLogger::error(message);
    server_.error(message);
}

// Flushing per record gets it out before write returns.
void GuiLogger::write(std::string_view record) { std::cerr << record << "\n" << std::flush; }

}  // namespace Gui
