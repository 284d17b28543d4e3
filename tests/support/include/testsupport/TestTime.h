#pragma once

#include <chrono>

namespace TestSupport {

// How many times longer than the plain tree this tree runs the same code (the sanitizer tree:
// several times). The tests' time-outs are scaled by it, and so are the limits of their waits: a
// limit is a guard against a hang, never the measure of a behaviour.
int testTimeScale();

inline std::chrono::milliseconds scaledLimit(std::chrono::milliseconds limit)
{
    return limit * testTimeScale();
}

}  // namespace TestSupport
