// Constructors of the three crypter families; each yields null data on failure.
#pragma once

#include "crypter/crypter.h"

kv_eng_crypter kv_eng_gost3412_crypter_new(int nid, EVP_CIPHER_CTX *ctx);
kv_eng_crypter kv_eng_gost3412_omac_crypter_new(int nid, EVP_CIPHER_CTX *ctx);
kv_eng_crypter kv_eng_gost89_crypter_new(int nid, EVP_CIPHER_CTX *ctx);

// Stores DER bytes as the SEQUENCE value of `type`; 1, or 0 on allocation failure.
int kv_eng_crypter_set_sequence(ASN1_TYPE *type, const unsigned char *der, int length);
// The DER bytes of a SEQUENCE value, or NULL when `type` holds no SEQUENCE.
const unsigned char *kv_eng_crypter_get_sequence(const ASN1_TYPE *type, long *length);
