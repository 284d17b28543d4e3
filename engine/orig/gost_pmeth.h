// The public-key methods of the GOST R 34.10 and GOST MAC key types and the factory that makes
// every public-key method the engine offers (RSA and EC copies included).
#pragma once

#include <openssl/evp.h>

// A new public-key method for nid, or null for a NID the engine does not know.
EVP_PKEY_METHOD *kv_eng_pmeth_new(int nid, int flags);

// Generates the key of the interface bound to ec_key; 0 without a software interface.
int gost_ec_keygen(EC_KEY *ec_key);
