#pragma once

#include <exception>
#include <string>

namespace Gui {

void logEscapedException(const char* where, const char* what) noexcept;

// Runs the body of a GLib callback or a Qt slot: an exception must not unwind into their C or
// event-loop code, so it is logged and handed to onFailure (which must not throw) instead.
template <typename Body, typename OnFailure>
void runGuarded(const char* where, Body&& body, OnFailure&& onFailure) noexcept
{
    try {
        body();
        return;
    } catch (const std::exception& e) {
        logEscapedException(where, e.what());
    } catch (...) {
        logEscapedException(where, "unknown exception");
    }
    onFailure();
}

template <typename Body>
void runGuarded(const char* where, Body&& body) noexcept
{
    runGuarded(where, std::forward<Body>(body), [] {});
}

}  // namespace Gui
