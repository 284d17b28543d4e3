#pragma once
// Key derivation over HMAC-Streebog-256: KDF_TREE_GOSTR3411_2012_256 and KDF_GOSTR3411_2012_256
// (R 50.1.113-2016, RFC 7836) and the TLSTREE context of RFC 9189.

#include "gost/crypt.h"

#ifdef __cplusplus
extern "C" {
#endif

// Bytes offset .. offset + out_len - 1 of the l-byte KDF_TREE output; message = label || 0x00 || seed.
int crypt_kdf_tree(crypt_ctx* ctx, const uint8_t* key, size_t key_len, const uint8_t* message, size_t message_len,
                   size_t r, size_t l, size_t offset, size_t out_len, uint8_t* out);
int crypt_kdf_256(crypt_ctx* ctx, const uint8_t* key, size_t key_len, const uint8_t* message, size_t message_len,
                  uint8_t* out, size_t out_len);
// Replaces a 32-byte key in place by KDF_256(key, 26 bd b8 78 || 00 || ukm).
int crypt_kdf_ukm(crypt_ctx* ctx, uint8_t* key, size_t key_len, const uint8_t* ukm, size_t ukm_len);

typedef struct crypt_tlstree_masks {
    uint64_t c1;
    uint64_t c2;
    uint64_t c3;
} crypt_tlstree_masks;

typedef struct crypt_tlstree crypt_tlstree;

int crypt_tlstree_new(crypt_ctx* ctx, crypt_tlstree** out);
int crypt_tlstree_dup(const crypt_tlstree* src, crypt_tlstree** out);
void crypt_tlstree_free(crypt_tlstree* tree);
int crypt_tlstree_set_key(crypt_tlstree* tree, const uint8_t* root_key, size_t key_len,
                          const crypt_tlstree_masks* masks);
int crypt_tlstree_reset(crypt_tlstree* tree);
int crypt_tlstree_derive(crypt_tlstree* tree, uint64_t seq, uint8_t* out, size_t out_len);

#ifdef __cplusplus
}
#endif
