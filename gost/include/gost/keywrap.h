#pragma once
// Wrapping a 32-byte key under a key-encryption key: the GOST 28147-89 and CryptoPro key wraps of
// RFC 4357 and KExp15/KImp15 of R 1323565.1.017.

#include "gost/crypt.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct crypt_wrapped_key {
    uint8_t ukm[16];           // left-aligned, 8 to 16 bytes used
    uint64_t ukm_len;
    uint8_t encrypted_key[32];
    uint8_t mac[4];            // IMIT of the plain key
} crypt_wrapped_key;

int crypt_key_wrap_gost89(crypt_ctx* ctx, unsigned id, const uint8_t* kek, size_t kek_len, const uint8_t* key,
                          size_t key_len, const uint8_t* ukm, size_t ukm_len, crypt_wrapped_key* out);
int crypt_key_unwrap_gost89(crypt_ctx* ctx, unsigned id, const uint8_t* kek, size_t kek_len,
                            const crypt_wrapped_key* in, uint8_t* key, size_t key_len);
// CryptoPro KEK diversification, in place on the 32-byte KEK.
int crypt_key_diversify_cryptopro(crypt_ctx* ctx, unsigned id, uint8_t* kek, size_t kek_len, const uint8_t* ukm,
                                  size_t ukm_len);
int crypt_key_wrap_4357(crypt_ctx* ctx, unsigned id, const uint8_t* kek, size_t kek_len, const uint8_t* key,
                        size_t key_len, const uint8_t* ukm, size_t ukm_len, crypt_wrapped_key* out);
int crypt_key_unwrap_4357(crypt_ctx* ctx, unsigned id, const uint8_t* kek, size_t kek_len,
                          const crypt_wrapped_key* in, uint8_t* key, size_t key_len);

int crypt_kexp15(crypt_ctx* ctx, unsigned id, const uint8_t* mac_key, size_t mac_key_len, const uint8_t* enc_key,
                 size_t enc_key_len, const uint8_t* key, size_t key_len, const uint8_t* iv, size_t iv_len,
                 uint8_t* out, size_t* out_len);
int crypt_kimp15(crypt_ctx* ctx, unsigned id, const uint8_t* mac_key, size_t mac_key_len, const uint8_t* enc_key,
                 size_t enc_key_len, const uint8_t* in, size_t in_len, const uint8_t* iv, size_t iv_len,
                 uint8_t* key, size_t key_len);

#ifdef __cplusplus
}
#endif
