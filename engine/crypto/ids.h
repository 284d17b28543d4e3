// Maps from OpenSSL NIDs and cipher flags to the crypt library's identifiers.
#pragma once

#include "crypto/crypt.h"

// Whether a key type NID is one of the GOST R 34.10 key types (2001, 2012 with 256 and 512 bits).
bool kv_eng_is_gost_key_type(int key_type_nid);
// Curve id of a GOST R 34.10 parameter-set NID (CryptoPro-A for unnamed ones).
unsigned kv_eng_curve_id(int paramset_nid);
// Hash id of a digest NID (Streebog-256 for unnamed ones).
unsigned kv_eng_hash_id(int digest_nid);
// GOST 28147-89 cipher id of a parameter-set NID (param-Z for unnamed ones).
unsigned kv_eng_gost89_cipher_id(int paramset_nid);
// Crypt mode of EVP cipher flags; `counter` picks the GOST 28147-89 counter for OFB.
unsigned kv_eng_cipher_mode(unsigned long evp_flags, bool counter);
