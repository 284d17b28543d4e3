/*
 * Builds and tears down the library context. crypt_new checks the callbacks, completes a local
 * copy with defaults, allocates the context through that copy and hands it out only once the
 * generator, set up when an entropy callback is given, has been seeded. crypt_free gives the
 * memory back through the same allocator.
 */
#include "context.h"

#include "memory.h"

#include <cpuid.h>

#include <cstdlib>

namespace {

bool processorHasClmul()
{
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) {
        return false;
    }
    return (ecx & bit_PCLMUL) != 0;
}

}  // namespace

int crypt_new(const crypt_callbacks* callbacks, crypt_ctx** out)
{
    if (!callbacks || !out) {
        return CRYPT_BAD_ARGS;
    }
    if (!callbacks->entropy && callbacks->random) {
        return CRYPT_BAD_ARGS;
    }
    // The negations differ when just one of the pair is set; memory must go back through the
    // partner of the function that allocated it.
    if (!callbacks->allocate != !callbacks->free) {
        return CRYPT_BAD_ARGS;
    }
    crypt_callbacks chosen = *callbacks;
    if (!chosen.allocate) {
        chosen.allocate = std::malloc;
        chosen.free = std::free;
    }
    if (!chosen.random) {
        chosen.random = chosen.entropy;
    }
    auto* ctx = static_cast<crypt_ctx*>(chosen.allocate(sizeof(crypt_ctx)));
    if (!ctx) {
        return CRYPT_NO_MEMORY;
    }
    std::memset(ctx, 0, sizeof(*ctx));
    ctx->callbacks = chosen;
    if (gost::hasEntropy(ctx)) {
        int rc = gost::instantiateGenerator(ctx);
        if (rc != CRYPT_OK) {
            gost::wipe(ctx, sizeof(*ctx));
            chosen.free(ctx);
            return rc;
        }
    }
    ctx->hasClmul = processorHasClmul() ? 1 : 0;
    *out = ctx;
    return CRYPT_OK;
}

void crypt_free(crypt_ctx* ctx)
{
    if (!ctx) {
        return;
    }
    if (gost::hasEntropy(ctx)) {
        pthread_mutex_destroy(&ctx->drbg.mutex);
    }
    // Copied out first, since the wipe erases the callbacks stored inside the context.
    crypt_free_fn release = ctx->callbacks.free;
    gost::wipe(ctx, sizeof(*ctx));
    release(ctx);
}
