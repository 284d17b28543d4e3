#include "implementation.h"

#include <atomic>

namespace gost {

bool vectorUnitsPresent()
{
#ifdef GOST_VECTOR_CODE
    static const bool present = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                                __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi") &&
                                __builtin_cpu_supports("gfni");
    return present;
#else
    return false;
#endif
}

bool runsOn(Implementation implementation, bool vectorUnits)
{
    return implementation == Implementation::portable || (implementation == Implementation::vector && vectorUnits);
}

namespace cores {
namespace {

std::atomic<Implementation> chosen{fastest()};

}  // namespace

bool available(Implementation implementation)
{
    return runsOn(implementation, vectorUnitsPresent());
}

Implementation fastest()
{
    return vectorUnitsPresent() ? Implementation::vector : Implementation::portable;
}

bool choose(Implementation implementation)
{
    return choose(implementation, vectorUnitsPresent());
}

bool choose(Implementation implementation, bool vectorUnits)
{
    if (!runsOn(implementation, vectorUnits)) {
        return false;
    }
    chosen.store(implementation, std::memory_order_relaxed);
    return true;
}

bool vectorChosen()
{
    return chosen.load(std::memory_order_relaxed) == Implementation::vector;
}

}  // namespace cores
}  // namespace gost
