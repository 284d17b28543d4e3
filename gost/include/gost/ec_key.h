#pragma once
// GOST R 34.10-2001/2012 keys: setting and reading them, generation, signing and verification,
// and the VKO key agreement of RFC 4357 and RFC 7836. Numbers in byte strings are little-endian;
// a signature is r || s, a public key x || y, each half of the curve's size.

#include "gost/crypt.h"

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct crypt_ec_key crypt_ec_key;

// Private key size of a curve id (32 or 64), and public key size (64 or 128); 0 for an unknown id.
size_t crypt_ec_key_size(unsigned curve);
size_t crypt_ec_pub_key_size(unsigned curve);

int crypt_ec_key_new(crypt_ctx* ctx, unsigned kind, unsigned curve, crypt_ec_key** out);
// Zeroes the key and releases it; null is ignored.
void crypt_ec_key_free(crypt_ec_key* key);
unsigned crypt_ec_key_get_kind(const crypt_ec_key* key);
unsigned crypt_ec_key_get_curve(const crypt_ec_key* key);

// Sets a private key, a public key or both; with check, the parts are validated first. A private
// key is stored reduced mod q.
int crypt_ec_key_set(crypt_ec_key* key, const uint8_t* pub, size_t pub_len, const uint8_t* priv, size_t priv_len,
                     bool check);
// The public key, derived from the private key on first need.
int crypt_ec_key_get_public(crypt_ec_key* key, uint8_t* out, size_t* len);
int crypt_ec_key_get_private(const crypt_ec_key* key, uint8_t* out, size_t* len);
// A new private key from the context's random callback; the public key follows on demand.
int crypt_ec_key_generate(crypt_ec_key* key);

// The digest is read as a little-endian number of the curve's size; the nonce comes from the
// context's entropy callback.
int crypt_ec_sign(crypt_ec_key* key, const uint8_t* digest, size_t digest_len, uint8_t* sig, size_t* sig_len);
// 0 for a valid signature, 11 for an invalid one.
int crypt_ec_verify(crypt_ec_key* key, const uint8_t* digest, size_t digest_len, const uint8_t* sig,
                    size_t sig_len);

// The hash (hash id of gost/crypt.h) of the shared point t * peer, t = d * UKM * cofactor mod q;
// an empty UKM counts as 1.
int crypt_ec_vko(unsigned hash_id, crypt_ec_key* key, const uint8_t* peer, size_t peer_len, const uint8_t* ukm,
                 size_t ukm_len, uint8_t* out, size_t* out_len);

#ifdef __cplusplus
}
#endif
