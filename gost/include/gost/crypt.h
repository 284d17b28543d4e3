#pragma once
// Crypt library of GOST primitives: the context every object hangs from, the caller's
// callbacks, the return codes and the identifier spaces shared by every operation.
// Plain functions, no strings, no logging; numbers in byte strings are little-endian.

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum crypt_code {
    CRYPT_OK = 0,
    CRYPT_NOT_INITIALIZED = 1,
    CRYPT_ALREADY_INITIALIZED = 2,
    CRYPT_BAD_ARGS = 3,
    CRYPT_RNG_ERROR = 4,
    CRYPT_BAD_ALG = 5,
    CRYPT_NO_MEMORY = 6,
    CRYPT_INVALID_LENGTH = 7,
    CRYPT_COMPUTATION_FAILED = 8,
    CRYPT_UNSUPPORTED_ALG = 9,
    CRYPT_INVALID_KEY = 10,
    CRYPT_INVALID_SIGNATURE = 11,
    CRYPT_INVALID_PARAMSET = 12,
    CRYPT_NOT_PADDED = 13,
    CRYPT_UNSUPPORTED_MODE = 14,
    CRYPT_OVERLAPPED_DATA = 15,
    CRYPT_RNG_NOT_INITIALIZED = 16,
    CRYPT_INTERNAL = 17,
};

enum crypt_hash_id {
    CRYPT_HASH_GOST94_CRYPTOPRO = 0,
    CRYPT_HASH_STREEBOG256 = 1,
    CRYPT_HASH_STREEBOG512 = 2,
    CRYPT_HASH_GOST94_TEST = 3,
};

// High nibble: family (1 GOST 28147-89, 2 Magma, 3 Kuznyechik); low nibble: S-box set.
enum crypt_alg_id {
    CRYPT_ALG_GOST89_Z = 16,
    CRYPT_ALG_GOST89_A = 17,
    CRYPT_ALG_GOST89_B = 18,
    CRYPT_ALG_GOST89_C = 19,
    CRYPT_ALG_GOST89_D = 20,
    CRYPT_ALG_MAGMA = 32,
    CRYPT_ALG_KUZNYECHIK = 48,
};

enum crypt_mode {
    CRYPT_MODE_ECB = 0,
    CRYPT_MODE_CNT = 1,
    CRYPT_MODE_CTR = 2,
    CRYPT_MODE_CFB = 3,
    CRYPT_MODE_CBC = 4,
    CRYPT_MODE_OFB = 5,
    CRYPT_MODE_MGM = 6,
};

enum crypt_curve_id {
    CRYPT_CURVE_TC26_256_A = 42,
    CRYPT_CURVE_CRYPTOPRO_A = 43,
    CRYPT_CURVE_CRYPTOPRO_B = 44,
    CRYPT_CURVE_CRYPTOPRO_C = 45,
    CRYPT_CURVE_TC26_512_A = 74,
    CRYPT_CURVE_TC26_512_B = 75,
    CRYPT_CURVE_TC26_512_C = 76,
};

enum crypt_key_kind {
    CRYPT_KEY_GOST3410 = 1,
};

// Fills buf with len unpredictable bytes; 0 on success, anything else on failure.
typedef int (*crypt_random_fn)(void* buf, size_t len);
typedef void* (*crypt_allocate_fn)(size_t size);
typedef void (*crypt_free_fn)(void* block);

typedef struct crypt_callbacks {
    crypt_random_fn entropy;   // seeds the generator and draws signature nonces; may be null
    crypt_random_fn random;    // draws generated private keys; null means entropy
    crypt_allocate_fn allocate;
    crypt_free_fn free;        // allocate and free come together, or both null for malloc/free
} crypt_callbacks;

typedef struct crypt_ctx crypt_ctx;

int crypt_new(const crypt_callbacks* callbacks, crypt_ctx** out);
void crypt_free(crypt_ctx* ctx);

#ifdef __cplusplus
}
#endif
