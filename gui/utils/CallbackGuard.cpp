#include "CallbackGuard.h"

#include "corvane/Logger.h"

namespace Gui {

void logEscapedException(const char* where, const char* what) noexcept
{
    try {
        Corvane::Logger::instance().error(std::string("Exception in ") + where + ": " + what);
    } catch (...) {
        // Nothing is left to report with.
    }
}

}  // namespace Gui
