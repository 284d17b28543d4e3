/*
 * Finds out what the processor can run and keeps one process-wide choice between the portable and
 * the vector core. The choice starts at the fastest core available, choose changes it after
 * checking it against the processor, and the ciphers read it through vectorChosen.
 */
#include "implementation.h"

#include <atomic>
#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <cpuid.h>
#define GOST_CPUID 1
#endif

namespace gost {

bool vectorUnitsPresent()
{
#ifdef GOST_VECTOR_CODE
    // All five extensions are required together; the static keeps the answer after the first call.
    static const bool present = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                                __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi") &&
                                __builtin_cpu_supports("gfni");
    return present;
#else
    return false;
#endif
}

std::string processorVendor()
{
#ifdef GOST_CPUID
    unsigned highestLeaf = 0;
    unsigned b = 0;
    unsigned c = 0;
    unsigned d = 0;
    if (!__get_cpuid(0, &highestLeaf, &b, &c, &d)) {
        return {};
    }
    // The twelve characters come in EBX, EDX, ECX.
    char vendor[12];
    std::memcpy(vendor, &b, 4);
    std::memcpy(vendor + 4, &d, 4);
    std::memcpy(vendor + 8, &c, 4);
    // The length is passed because the twelve characters have no terminating zero.
    return std::string(vendor, sizeof vendor);
#else
    return {};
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
    // A refused request leaves the earlier choice in force.
    if (!runsOn(implementation, vectorUnits)) {
        return false;
    }
    // Relaxed order is enough, as the flag publishes no other data.
    chosen.store(implementation, std::memory_order_relaxed);
    return true;
}

bool vectorChosen()
{
    return chosen.load(std::memory_order_relaxed) == Implementation::vector;
}

}  // namespace cores
}  // namespace gost
