// Token-backed ("hard") key interfaces: each binds itself to an OpenSSL RSA or EC_KEY and keeps a
// dealer and the private key object on the shared session, so that the key's private operations
// run on the token. Each returns 1 with the interface bound, else 0 with nothing bound.
#pragma once

#include <openssl/ec.h>
#include <openssl/rsa.h>

#include "kvengine/kv_engine_p11.h"

int hard_rsa_key_new(RSA *rsa, kv_eng_p11_sess *session, CK_OBJECT_HANDLE private_key, CK_OBJECT_HANDLE public_key);
int hard_ecdsa_key_new(EC_KEY *ec_key, kv_eng_p11_sess *session, CK_OBJECT_HANDLE private_key,
                       CK_OBJECT_HANDLE public_key);
// The key's algorithm NID (811, 979 or 980) is stored in *algorithm_nid.
int hard_ec_key_new(EC_KEY *ec_key, kv_eng_p11_sess *session, CK_OBJECT_HANDLE private_key,
                    CK_OBJECT_HANDLE public_key, int *algorithm_nid);
