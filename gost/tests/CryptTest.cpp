/*
 * Supplies the crypt library tests with hex conversion, stored vectors, repeatable pseudo-random
 * bytes, and contexts whose randomness and memory the tests control. The entropy callback draws
 * from pseudoRandom through a per-thread seed and counter, which constructing a Context resets.
 * The allocation counters are plain globals, so FailingAllocator::reset has to come before a
 * counted run; checkEveryAllocationFailure does this itself and takes a fresh crypt_ctx for each
 * attempt.
 */
#include "CryptTest.h"

#include "context.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <stdexcept>

namespace CryptTest {

Bytes hex(std::string_view text)
{
    Bytes out;
    // Two digits make one byte; an unpaired last digit is left out, so "abc" gives the single byte
    // 0xab.
    for (size_t i = 0; i + 1 < text.size(); i += 2) {
        out.push_back(static_cast<uint8_t>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
    }
    return out;
}

std::string toHex(const uint8_t* data, size_t len)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < len; ++i) {
        s += digits[data[i] >> 4];
        s += digits[data[i] & 15];
    }
    return s;
}

const nlohmann::json& vectors(const std::string& algorithm)
{
    // Parsed once, on the first call, and kept for the life of the process; an unknown algorithm
    // name makes at() throw.
    static const nlohmann::json all = [] {
        std::ifstream in(GOST_TEST_VECTORS);
        if (!in) {
            throw std::runtime_error("cannot open " GOST_TEST_VECTORS);
        }
        return nlohmann::json::parse(in);
    }();
    return all.at(algorithm);
}

Bytes pseudoRandom(size_t len, uint32_t seed)
{
    Bytes out(len);
    // The + 1 keeps seed 0 from giving a zero state, which the xorshift steps below could never
    // leave.
    uint64_t x = 0x9E3779B97F4A7C15ull * (seed + 1);
    for (auto& b : out) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        b = static_cast<uint8_t>(x >> 24);
    }
    return out;
}

namespace {

thread_local uint32_t entropySeed = 1;
thread_local uint64_t entropyCounter = 0;

int deterministicEntropy(void* buf, size_t len)
{
    // The counter gives successive requests different streams, while the same seed and order of
    // requests repeats them.
    Bytes b = pseudoRandom(len, entropySeed * 7919u + static_cast<uint32_t>(entropyCounter++));
    std::memcpy(buf, b.data(), len);
    return 0;
}

}  // namespace

Context::Context(uint32_t seed)
{
    // Restarts the stream for the whole thread, so contexts already alive on it draw from the new
    // seed as well.
    entropySeed = seed;
    entropyCounter = 0;
    crypt_callbacks cb{deterministicEntropy, nullptr, nullptr, nullptr};
    if (crypt_new(&cb, &ctx_) != CRYPT_OK) {
        throw std::runtime_error("crypt_new failed");
    }
}

crypt_ctx* newContextAllocatingWith(void* (*allocate)(size_t), void (*release)(void*))
{
    crypt_callbacks cb{deterministicEntropy, nullptr, allocate, release};
    crypt_ctx* ctx = nullptr;
    if (crypt_new(&cb, &ctx) != CRYPT_OK) {
        throw std::runtime_error("crypt_new failed");
    }
    return ctx;
}

Context::~Context()
{
    crypt_free(ctx_);
}

void disableClmul(crypt_ctx* ctx)
{
    ctx->hasClmul = 0;
}

namespace {
int failAtAllocation = 0;
int allocationCount = 0;
int liveBlocks = 0;
}  // namespace

void FailingAllocator::reset(int failAt)
{
    failAtAllocation = failAt;
    allocationCount = 0;
    liveBlocks = 0;
}

int FailingAllocator::allocations()
{
    return allocationCount;
}

int FailingAllocator::live()
{
    return liveBlocks;
}

void* FailingAllocator::allocate(size_t size)
{
    // The first call after a reset counts as 1, so failAt 0 never triggers; a refused call adds no
    // live block.
    if (++allocationCount == failAtAllocation) {
        return nullptr;
    }
    ++liveBlocks;
    return std::malloc(size);
}

void FailingAllocator::release(void* block)
{
    --liveBlocks;
    std::free(block);
}

crypt_callbacks FailingAllocator::callbacks()
{
    return {deterministicEntropy, nullptr, allocate, release};
}

int checkEveryAllocationFailure(int (*make)(crypt_ctx* ctx, void** object), void (*release)(void* object))
{
    for (int k = 1;; ++k) {
        SCOPED_TRACE("failing allocation " + std::to_string(k));
        FailingAllocator::reset(0);
        crypt_callbacks cb = FailingAllocator::callbacks();
        crypt_ctx* ctx = nullptr;
        int rc = crypt_new(&cb, &ctx);
        if (rc != CRYPT_OK) {
            ADD_FAILURE() << "crypt_new failed";
            return -1;
        }
        // Counts on from what crypt_new has allocated: after one allocation there, k = 1 fails the
        // second overall, which is the first inside make().
        failAtAllocation = allocationCount + k;
        int before = FailingAllocator::live();
        void* object = nullptr;
        rc = make(ctx, &object);
        if (rc == CRYPT_OK) {
            int made = allocationCount - 1;  // the context's own allocation not counted
            release(object);
            EXPECT_EQ(FailingAllocator::live(), before);
            crypt_free(ctx);
            EXPECT_EQ(FailingAllocator::live(), 0);
            return made;
        }
        EXPECT_EQ(rc, CRYPT_NO_MEMORY);
        EXPECT_EQ(FailingAllocator::live(), before);
        crypt_free(ctx);
        EXPECT_EQ(FailingAllocator::live(), 0);
        if (k > 64) {
            ADD_FAILURE() << "constructor never succeeded";
            return -1;
        }
    }
}

}  // namespace CryptTest
