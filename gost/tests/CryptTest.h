#pragma once
// Helpers shared by the crypt library tests: hex, the published vectors, contexts.

#include "gost/crypt.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace CryptTest {

using Bytes = std::vector<uint8_t>;

Bytes hex(std::string_view text);
std::string toHex(const uint8_t* data, size_t len);
inline std::string toHex(const Bytes& b)
{
    return toHex(b.data(), b.size());
}

// The published vectors (tests/vectors/vectors.json), one list of cases per algorithm.
const nlohmann::json& vectors(const std::string& algorithm);

// Deterministic bytes for random inputs: the same seed gives the same stream.
Bytes pseudoRandom(size_t len, uint32_t seed);

// A context with a deterministic entropy stream chosen by seed, freed on destruction.
class Context {
public:
    explicit Context(uint32_t seed = 1);
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;
    ~Context();
    crypt_ctx* get() const { return ctx_; }
    operator crypt_ctx*() const { return ctx_; }

private:
    crypt_ctx* ctx_ = nullptr;
};

// A context on the deterministic entropy stream whose objects are allocated and released through
// the given functions, for tests that watch the memory; the caller frees it.
crypt_ctx* newContextAllocatingWith(void* (*allocate)(size_t), void (*release)(void*));

// Makes MGM use its portable multiplication on this context.
void disableClmul(crypt_ctx* ctx);

// Allocator whose k-th allocation fails; counts live blocks so leaks show.
struct FailingAllocator {
    static void reset(int failAt);
    static int allocations();
    static int live();
    static void* allocate(size_t size);
    static void release(void* block);
    static crypt_callbacks callbacks();
};

// Runs make() on a fresh context with its k-th allocation failing, k = 1, 2, ... until it succeeds; every failure must be
// 6 and leave nothing allocated. Returns the number of allocations of the successful run.
int checkEveryAllocationFailure(int (*make)(crypt_ctx* ctx, void** object), void (*release)(void* object));

}  // namespace CryptTest
