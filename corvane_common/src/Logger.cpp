#include "corvane/Logger.h"

#include "corvane/AbstractLogger.h"

#include <cstdlib>
#include <iostream>
#include <mutex>
#include <utility>

namespace Corvane {
namespace {

class DefaultLogger : public AbstractLogger {
public:
    DefaultLogger() : AbstractLogger("corvane") {}
    void write(std::string_view record) override { std::cerr << record << "\n" << std::flush; }
};

// The installed logger. Threads copy the pointer under the lock and log through their copy,
// so a logger being replaced lives until its last writer is done.
struct Installed {
    std::mutex mutex;
    std::shared_ptr<Logger> logger;
};

// Never destroyed: records logged from other static destructors must still find it.
Installed& installed()
{
    static Installed* const slot = new Installed;
    return *slot;
}

void releaseAtExit() { Logger::reset(); }

const bool kReleaseRegistered = [] {
    installed();
    return std::atexit(releaseAtExit) == 0;
}();

void replace(std::shared_ptr<Logger> next)
{
    std::shared_ptr<Logger> previous;
    {
        std::lock_guard lock(installed().mutex);
        previous = std::exchange(installed().logger, std::move(next));
    }
    // The previous logger dies here, outside the lock, unless a writer still holds it.
}

}  // namespace

LoggerHandle Logger::instance()
{
    std::lock_guard lock(installed().mutex);
    if (!installed().logger)
        installed().logger = std::make_shared<DefaultLogger>();
    return LoggerHandle(installed().logger);
}

void Logger::setInstance(std::unique_ptr<Logger>&& logger) { replace(std::shared_ptr<Logger>(std::move(logger))); }

void Logger::reset() { replace(nullptr); }

}  // namespace Corvane
