#pragma once
// The crypt context as the library's objects see it.

#include "drbg.h"
#include "gost/crypt.h"

#include <cstdint>

struct crypt_ctx {
    crypt_callbacks callbacks;  // random already defaulted to entropy
    gost::Drbg drbg;            // used only when callbacks.entropy is set
    uint8_t hasClmul;           // CPUID.1:ECX bit 1, read by MGM
};

namespace gost {

inline bool hasEntropy(const crypt_ctx* ctx)
{
    return ctx->callbacks.entropy != nullptr;
}

// Seeds the context's generator from its entropy callback and the system: 0, 4, 6 or 17.
int instantiateGenerator(crypt_ctx* ctx);


// Creates a mutex: 0, 6 for lack of memory, 17 otherwise.
int initMutex(pthread_mutex_t* mutex);

}  // namespace gost

extern "C" {
// Bytes of the context's generator, for the key masks of cipher contexts: 0, 16 without a
// generator, 17 when its mutex cannot be locked.
int crypt_rand_generate(crypt_ctx* ctx, uint8_t* out, size_t len);
}
