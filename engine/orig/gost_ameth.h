// ASN.1 methods of the GOST R 34.10 and GOST MAC key types, and copies of OpenSSL's RSA and EC
// methods: encoding, decoding, printing and comparison of keys and parameters.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

// A new ASN.1 method for nid, or null for a NID the engine does not know.
EVP_PKEY_ASN1_METHOD *kv_eng_ameth_new(int nid, const char *pem, const char *info);

// The algorithm parameters of a GOST key as a DER SEQUENCE, or null.
ASN1_STRING *encode_gost_algor_params(const EVP_PKEY *key);
// Makes a software key for the type and curve that `algorithm` names and assigns it to pkey.
int decode_gost_algor_params(EVP_PKEY *pkey, const X509_ALGOR *algorithm);
