#pragma once
// The digest context as the HMAC and key derivation code see it.

#include "gost/digest.h"
#include "gost94.h"
#include "streebog.h"

struct crypt_digest {
    crypt_ctx* ctx;
    unsigned id;
    bool started;  // between init and final; updates and finals outside it are refused
    size_t outSize;
    union {
        gost::streebog::State streebog;
        gost::gost94::State gost94;
    } state;
};

namespace gost {

constexpr unsigned kMaxHashId = CRYPT_HASH_GOST94_TEST;
constexpr size_t kMaxDigestSize = 64;

size_t digestSize(unsigned id);

// Wipes the HMAC key block and leaves the context unkeyed until the next init.
void clearHmacKey(crypt_hmac* h);

}  // namespace gost
