// The GOST key family's own operations: verification, key agreement for EVP_PKEY_derive and
// key transport in the GostR3410-KeyTransport and PSKeyTransport formats.
#pragma once

#include <cstddef>

#include <openssl/evp.h>

#include "key.h"

// The public key string of a GOST EVP_PKEY into a 128-byte buffer; 0 with an error when absent.
int kv_eng_pkey_public_string(const EVP_PKEY *pkey, unsigned char *buffer, size_t *length);
