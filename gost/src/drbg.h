#pragma once
// CTR_DRBG of NIST SP 800-90A with the derivation function and no prediction resistance, over
// Kuznyechik (key 32 bytes, block 16, seed 48). The block cipher is a parameter so that the
// construction itself can be checked against another implementation with another cipher.

#include "kuznyechik.h"

#include <pthread.h>

#include <cstddef>
#include <cstdint>

namespace gost {

constexpr size_t kDrbgKeySize = 32;
constexpr size_t kDrbgBlockSize = 16;
constexpr size_t kDrbgSeedSize = kDrbgKeySize + kDrbgBlockSize;
constexpr uint64_t kDrbgReseedInterval = 10000;

// Encrypts one 16-byte block under a 32-byte key schedule held in `state`.
struct DrbgCipher {
    void (*setKey)(void* state, const uint8_t* key);
    void (*encrypt)(const void* state, const uint8_t* in, uint8_t* out);
};

// The working state and the steps of SP 800-90A, without locking or entropy sourcing.
struct DrbgCore {
    uint8_t key[kDrbgKeySize];
    uint8_t v[kDrbgBlockSize];
    uint64_t reseedCounter;

    // Block_Cipher_df with a 48-byte output.
    static void derive(const DrbgCipher& cipher, void* scratch, const uint8_t* input, size_t len,
                       uint8_t* out);
    void update(const DrbgCipher& cipher, void* state, const uint8_t* provided);
    void instantiate(const DrbgCipher& cipher, void* state, const uint8_t* seedMaterial, size_t len);
    void reseed(const DrbgCipher& cipher, void* state, const uint8_t* seedMaterial, size_t len);
    void generate(const DrbgCipher& cipher, void* state, uint8_t* out, size_t len);
};

// The generator of a crypt context: the core over Kuznyechik, its key state and its mutex.
struct Drbg {
    DrbgCore core;
    kuz::PlainKey cipherKey;
    pthread_mutex_t mutex;
};

extern const DrbgCipher kKuznyechikDrbgCipher;

}  // namespace gost
