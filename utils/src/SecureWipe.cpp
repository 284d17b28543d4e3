#include "utils/SecureWipe.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <random>
#include <thread>

namespace {

std::mt19937_64& threadGenerator()
{
    // The thread id keeps two threads seeded at the same clock reading apart.
    thread_local std::mt19937_64 generator(
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) +
        static_cast<std::uint64_t>(std::hash<std::thread::id>{}(std::this_thread::get_id())));
    return generator;
}

void storeLowBytes(unsigned char* out, std::uint64_t value, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i)
        out[i] = static_cast<unsigned char>(value >> (8 * i));
}

}  // namespace

void secureWipe(void* data, std::size_t size) noexcept
{
    auto& generator = threadGenerator();
    auto* bytes = static_cast<unsigned char*>(data);
    for (; size >= 8; size -= 8, bytes += 8)
        storeLowBytes(bytes, generator(), 8);
    if (size > 0)
        storeLowBytes(bytes, generator(), size);
    // Keeps the stores alive even when the buffer is freed right after the call.
    asm volatile("" : : "r"(data) : "memory");
}
