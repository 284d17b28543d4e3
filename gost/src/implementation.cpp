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

namespace cores {
namespace {

std::atomic<Implementation> chosen{fastest()};

}  // namespace

bool available(Implementation implementation)
{
    return implementation == Implementation::portable || vectorUnitsPresent();
}

Implementation fastest()
{
    return vectorUnitsPresent() ? Implementation::vector : Implementation::portable;
}

void choose(Implementation implementation)
{
    chosen.store(implementation, std::memory_order_relaxed);
}

bool vectorChosen()
{
    return chosen.load(std::memory_order_relaxed) == Implementation::vector;
}

}  // namespace cores
}  // namespace gost
