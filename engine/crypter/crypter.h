// Crypter: the engine's per-EVP_CIPHER_CTX cipher object, kept in the context's cipher data.
// It holds a copy of the key until the first data arrive, then a running crypt cipher context.
#pragma once

#include <cstddef>
#include <cstdint>

#include <openssl/evp.h>

#include "crypto/crypt.h"

struct kv_eng_crypter_ops;
struct kv_eng_crypter_data;

struct kv_eng_crypter {
    const kv_eng_crypter_ops *ops;
    kv_eng_crypter_data *data;
};

struct kv_eng_crypter_ops {
    void (*release)(kv_eng_crypter *);
    kv_eng_crypter (*clone)(kv_eng_crypter *, EVP_CIPHER_CTX *destination);
    int (*init)(kv_eng_crypter *, const unsigned char *key, const unsigned char *iv, int enc);
    int (*cipher_update)(kv_eng_crypter *, unsigned char *out, const unsigned char *in, size_t length);
    int (*ctrl)(kv_eng_crypter *, int type, int argument, void *pointer);
    int (*param_to_asn1)(kv_eng_crypter *, ASN1_TYPE *);
    int (*asn1_to_param)(kv_eng_crypter *, ASN1_TYPE *);
    unsigned (*get_alg_id)(kv_eng_crypter *);
    crypt_cipher_params *(*get_params)(kv_eng_crypter *, crypt_cipher_params *);
    int (*set_cipher_context)(kv_eng_crypter *, crypt_cipher *, int enc);
    int (*set1_key)(kv_eng_crypter *, const unsigned char *key);
};

// Base data; the families extend it with the base as first member. The key copy (on the
// secure heap) and the cipher context are never held at the same time.
struct kv_eng_crypter_data {
    EVP_CIPHER_CTX *ctx;  // not owned
    unsigned char *key;
    crypt_cipher *cipher;
    unsigned char enc;
    unsigned char prepared;
};

// The crypter of an engine cipher NID, or one with null data (error recorded).
kv_eng_crypter kv_eng_crypter_new_for_cipher(int nid, EVP_CIPHER_CTX *ctx);

// Base behaviour shared by the families.
void kv_eng_crypter_fill_base(kv_eng_crypter_ops *ops);
// Allocates `size` bytes of data (a family's record) for `ctx`, unprepared and without key.
kv_eng_crypter_data *kv_eng_crypter_alloc_data(size_t size, EVP_CIPHER_CTX *ctx);
int kv_eng_crypter_set1_key(kv_eng_crypter *, const unsigned char *key);
int kv_eng_crypter_init(kv_eng_crypter *, const unsigned char *key, const unsigned char *iv, int enc);
void kv_eng_crypter_release_base(kv_eng_crypter_data *data);
// Copies the base state of `source` into the new `destination` crypter.
int kv_eng_crypter_clone(kv_eng_crypter *source, kv_eng_crypter *destination);
// Creates and keys the crypt cipher context on the first data.
int kv_eng_crypter_prepare_cipher(kv_eng_crypter *);
int kv_eng_crypter_key_length(const kv_eng_crypter_data *data);
