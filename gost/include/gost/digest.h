#pragma once
// GOST R 34.11-2012 (Streebog) and GOST R 34.11-94 digests behind one interface, and HMAC over them.

#include "gost/crypt.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct crypt_digest crypt_digest;
typedef struct crypt_hmac crypt_hmac;

int crypt_digest_new(crypt_ctx* ctx, unsigned id, crypt_digest** out);
int crypt_digest_init(crypt_digest* digest);
// Ignored for a null digest or data, a zero length, or a digest not started (a later final says 1).
void crypt_digest_update(crypt_digest* digest, const void* data, size_t len);
int crypt_digest_final(crypt_digest* digest, uint8_t* out, size_t* len);
int crypt_digest_dup(const crypt_digest* src, crypt_digest** out);
void crypt_digest_free(crypt_digest* digest);
unsigned crypt_digest_get_type(const crypt_digest* digest);

// One-shot hash into out (the id's output size); an unknown id does nothing.
void crypt_hash(unsigned id, const void* data, size_t len, uint8_t* out);

int crypt_hmac_new(crypt_ctx* ctx, unsigned id, crypt_hmac** out);
int crypt_hmac_init(crypt_hmac* hmac, const void* key, size_t key_len);
void crypt_hmac_update(crypt_hmac* hmac, const void* data, size_t len);
int crypt_hmac_final(crypt_hmac* hmac, uint8_t* out, size_t* len);
int crypt_hmac_dup(const crypt_hmac* src, crypt_hmac** out);
void crypt_hmac_free(crypt_hmac* hmac);
unsigned crypt_hmac_get_type(const crypt_hmac* hmac);

#ifdef __cplusplus
}
#endif
