// The public-key method callbacks that work through the key interface bound to a key: signing,
// verification, key transport and key agreement; RSA and EC keys without an interface keep
// OpenSSL's own functions.
#pragma once

#include <cstddef>

#include <openssl/evp.h>

int kv_eng_sign(EVP_PKEY_CTX *ctx, unsigned char *signature, size_t *signature_length, const unsigned char *tbs,
                size_t tbs_length);
int kv_eng_verify(EVP_PKEY_CTX *ctx, const unsigned char *signature, size_t signature_length,
                  const unsigned char *tbs, size_t tbs_length);
int kv_eng_derive(EVP_PKEY_CTX *ctx, unsigned char *key, size_t *key_length);
int kv_eng_decrypt(EVP_PKEY_CTX *ctx, unsigned char *out, size_t *out_length, const unsigned char *in,
                   size_t in_length);
int kv_eng_encrypt(EVP_PKEY_CTX *ctx, unsigned char *out, size_t *out_length, const unsigned char *cek,
                   size_t cek_length);

// A copy of OpenSSL's RSA (6) or EC (408) method whose sign (and RSA decrypt) go through the
// engine; OpenSSL's own functions are kept for keys without an interface.
EVP_PKEY_METHOD *kv_eng_openssl_pmeth_copy(int nid, int flags);
