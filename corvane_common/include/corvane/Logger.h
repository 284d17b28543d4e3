#pragma once

#include "corvane/SourceLocation.h"

#include <memory>
#include <string_view>

namespace Corvane {

class LoggerHandle;

// The process-wide logger interface.
class Logger {
public:
    virtual ~Logger() = default;
    virtual void debug(std::string_view message, const SourceLocation& location) = 0;
    virtual void info(std::string_view message) = 0;
    virtual void error(std::string_view message) = 0;
    virtual void write(std::string_view record) = 0;

    // The installed logger; a default logger named "corvane" on standard error when none is.
    static LoggerHandle instance();
    // Installs a new logger, then destroys the previous one once no thread is using it.
    static void setInstance(std::unique_ptr<Logger>&& logger);
    // Destroys the installed logger and leaves none installed.
    static void reset();
};

// The installed logger as one caller sees it: it keeps that logger alive while the caller
// uses it, so a replacement on another thread never destroys a logger in mid-call. It hands out
// no reference to the logger: a reference kept past the handle would outlive a replacement.
class LoggerHandle {
public:
    explicit LoggerHandle(std::shared_ptr<Logger> logger) : logger_(std::move(logger)) {}

    void debug(std::string_view message, const SourceLocation& location) { logger_->debug(message, location); }
    void info(std::string_view message) { logger_->info(message); }
    void error(std::string_view message) { logger_->error(message); }
    void write(std::string_view record) { logger_->write(record); }

    // Whether both handles see the same logger.
    bool operator==(const LoggerHandle&) const = default;

private:
    std::shared_ptr<Logger> logger_;
};

}  // namespace Corvane
