/*
 * Exercises the creation and release of a crypt_ctx through the callbacks the caller supplies. A
 * set of callbacks goes into crypt_new, and the tests look at the returned code, at what the
 * caller's pointer holds afterwards and at how the generator was seeded. FailingAllocator and
 * countingEntropyCalls are state shared between tests, so a test that checks their counts resets
 * them before it calls crypt_new.
 */
#include "CryptTest.h"
#include "context.h"

#include <gtest/gtest.h>

using namespace CryptTest;

namespace {

int failingEntropy(void*, size_t)
{
    // Nonzero reports failure; countingEntropy returns 0 for success.
    return 1;
}

int countingEntropyCalls = 0;
int countingEntropy(void* buf, size_t len)
{
    ++countingEntropyCalls;
    std::memset(buf, 0x5A, len);
    return 0;
}

}  // namespace

TEST(CryptContext, AllCallbacksNullUsesMallocAndHasNoGenerator)
{
    crypt_callbacks cb{};
    crypt_ctx* ctx = nullptr;
    ASSERT_EQ(crypt_new(&cb, &ctx), CRYPT_OK);
    ASSERT_NE(ctx, nullptr);
    uint8_t out[4];
    // A context without an entropy callback is still created, but asking it for random bytes is
    // refused.
    EXPECT_EQ(crypt_rand_generate(ctx, out, sizeof(out)), CRYPT_RNG_NOT_INITIALIZED);
    crypt_free(ctx);
}

TEST(CryptContext, RefusesInconsistentCallbacks)
{
    crypt_ctx* ctx = nullptr;
    crypt_callbacks randomWithoutEntropy{nullptr, countingEntropy, nullptr, nullptr};
    EXPECT_EQ(crypt_new(&randomWithoutEntropy, &ctx), CRYPT_BAD_ARGS);
    FailingAllocator::reset(0);
    crypt_callbacks allocateOnly{nullptr, nullptr, FailingAllocator::allocate, nullptr};
    EXPECT_EQ(crypt_new(&allocateOnly, &ctx), CRYPT_BAD_ARGS);
    // The lone allocate callback is refused before it has been called even once.
    EXPECT_EQ(FailingAllocator::allocations(), 0);
    crypt_callbacks freeOnly{nullptr, nullptr, nullptr, FailingAllocator::release};
    EXPECT_EQ(crypt_new(&freeOnly, &ctx), CRYPT_BAD_ARGS);
    EXPECT_EQ(crypt_new(nullptr, &ctx), CRYPT_BAD_ARGS);
    crypt_callbacks none{};
    EXPECT_EQ(crypt_new(&none, nullptr), CRYPT_BAD_ARGS);
    EXPECT_EQ(ctx, nullptr);
}

TEST(CryptContext, FailingEntropyGivesRngErrorAndLeavesOutputAlone)
{
    FailingAllocator::reset(0);
    crypt_callbacks cb{failingEntropy, nullptr, FailingAllocator::allocate, FailingAllocator::release};
    // A non-null marker, compared but not dereferenced: starting from nullptr, an untouched
    // pointer could not be told from one that was cleared.
    auto* sentinel = reinterpret_cast<crypt_ctx*>(0x1234);
    crypt_ctx* ctx = sentinel;
    EXPECT_EQ(crypt_new(&cb, &ctx), CRYPT_RNG_ERROR);
    EXPECT_EQ(ctx, sentinel);
    EXPECT_EQ(FailingAllocator::live(), 0);
}

TEST(CryptContext, RandomDefaultsToEntropy)
{
    crypt_callbacks cb{countingEntropy, nullptr, nullptr, nullptr};
    crypt_ctx* ctx = nullptr;
    ASSERT_EQ(crypt_new(&cb, &ctx), CRYPT_OK);
    EXPECT_EQ(ctx->callbacks.random, &countingEntropy);
    crypt_free(ctx);
}

TEST(CryptContext, SeedsGeneratorWithOneEntropyCall)
{
    // RandomDefaultsToEntropy also runs countingEntropy, so the count has to start afresh here.
    countingEntropyCalls = 0;
    crypt_callbacks cb{countingEntropy, nullptr, nullptr, nullptr};
    crypt_ctx* ctx = nullptr;
    ASSERT_EQ(crypt_new(&cb, &ctx), CRYPT_OK);
    EXPECT_EQ(countingEntropyCalls, 1);
    EXPECT_EQ(ctx->drbg.core.reseedCounter, 1u);
    crypt_free(ctx);
}

TEST(CryptContext, AllocationFailureGivesNoMemory)
{
    // With 1 the allocation made by crypt_new fails; with 0, as in the other tests, it succeeds.
    FailingAllocator::reset(1);
    crypt_callbacks cb = FailingAllocator::callbacks();
    crypt_ctx* ctx = nullptr;
    EXPECT_EQ(crypt_new(&cb, &ctx), CRYPT_NO_MEMORY);
    EXPECT_EQ(ctx, nullptr);
    EXPECT_EQ(FailingAllocator::live(), 0);
}

TEST(CryptContext, FreeReleasesThroughOwnCallbackAndAcceptsNull)
{
    crypt_free(nullptr);
    FailingAllocator::reset(0);
    crypt_callbacks cb = FailingAllocator::callbacks();
    crypt_ctx* ctx = nullptr;
    ASSERT_EQ(crypt_new(&cb, &ctx), CRYPT_OK);
    EXPECT_EQ(FailingAllocator::live(), 1);
    crypt_free(ctx);
    EXPECT_EQ(FailingAllocator::live(), 0);
}
