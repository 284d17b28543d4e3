// Conversions between OpenSSL EC_KEY public points and GOST public key strings
// (x || y, each coordinate little-endian, padded to half the string).
#pragma once

#include <cstddef>

#include <openssl/ec.h>

struct crypt_ec_key;

// Length of the public key string of a curve NID, or 0 for a curve that is no GOST curve.
size_t kv_eng_public_key_length(int curve_nid);

int kv_eng_public_key_to_buf(const EC_KEY *key, unsigned char *buffer, size_t *length);
int kv_eng_set_ossl_pub_key_from_buf(EC_KEY *key, const unsigned char *buffer, size_t length);
// The same from a DER OCTET STRING holding an uncompressed point (ECDSA token keys).
int kv_eng_set_ossl_pub_key_from_octet_string(EC_KEY *key, const unsigned char *der, size_t length);
// The public key the crypt library holds for (or derives from) its key object.
int kv_eng_set_ossl_pub_key_from_crypt(EC_KEY *key, crypt_ec_key *crypt_key);
