// Objects on a token as the engine refers to them: each holds a reference to a shared session
// and a PKCS#11 object handle, reads what the engine needs once when it is made, and can detach
// itself from the token object or destroy it. Every token access runs inside the session lock.
#pragma once

#include <cstddef>

#include <openssl/bn.h>

#include "kvengine/kv_engine_p11.h"

// Bytes read from a token attribute; free with OPENSSL_free (or p11_bytes_clear_free for secrets).
struct p11_bytes {
    unsigned char *data;
    size_t length;
};
void p11_bytes_free(p11_bytes *bytes);
void p11_bytes_clear_free(p11_bytes *bytes);

// Attribute reads; the caller holds the session lock.
int p11_read_attribute(kv_eng_p11_sess *session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type, p11_bytes *out);
int p11_read_number_attribute(kv_eng_p11_sess *session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type,
                              CK_ULONG *value);

// Base: {session reference, handle}; a null session is the empty object.
struct p11_object {
    kv_eng_p11_sess *session;
    CK_OBJECT_HANDLE handle;
};
void p11_object_init(p11_object *object, kv_eng_p11_sess *session, CK_OBJECT_HANDLE handle);
void p11_object_release(p11_object *object);
int p11_object_detach(p11_object *object);
int p11_object_destroy(p11_object *object);
bool p11_object_is_empty(const p11_object &object);

// A key derived on the token.
struct p11_secret_key : p11_object {};
// The key's CKA_VALUE, read under the session lock; wipe it with p11_bytes_clear_free.
int p11_secret_key_value(p11_secret_key *key, p11_bytes *out);

// EC keys: algorithm NID 794 (ecdsa-with-SHA256) and the curve NID of CKA_EC_PARAMS; handle 0
// gives both NIDs 0 without a token call.
struct p11_ecdsa_key : p11_object {
    int algorithm_nid;
    int curve_nid;
};
using p11_ecdsa_private_key = p11_ecdsa_key;
struct p11_ecdsa_public_key : p11_ecdsa_key {
    p11_bytes point;  // CKA_EC_POINT
};
int p11_ecdsa_private_key_new(p11_ecdsa_private_key *key, kv_eng_p11_sess *session, CK_OBJECT_HANDLE handle);
int p11_ecdsa_private_key_copy(p11_ecdsa_private_key *key, const p11_ecdsa_private_key &other);
int p11_ecdsa_public_key_new(p11_ecdsa_public_key *key, kv_eng_p11_sess *session, CK_OBJECT_HANDLE handle);
// The CKA_EC_POINT of a private key object, which some tokens keep there too: 1 with *present
// false and no error queued when the object has none (or keeps it sensitive).
int p11_ecdsa_private_key_point(const p11_ecdsa_private_key &key, p11_bytes *point, bool *present);
void p11_ecdsa_public_key_release(p11_ecdsa_public_key *key);

// GOST R 34.10 keys: algorithm NID (811, 979, 980) and parameter-set NID.
struct p11_gost_key : p11_object {
    int algorithm_nid;
    int paramset_nid;
};
using p11_gost_private_key = p11_gost_key;
struct p11_gost_public_key : p11_gost_key {
    p11_bytes value;  // CKA_VALUE: little-endian x || y
};
int p11_gost_private_key_new(p11_gost_private_key *key, kv_eng_p11_sess *session, CK_OBJECT_HANDLE handle);
int p11_gost_public_key_new(p11_gost_public_key *key, kv_eng_p11_sess *session, CK_OBJECT_HANDLE handle);
void p11_gost_public_key_release(p11_gost_public_key *key);

// RSA keys: algorithm NID 6 with the modulus and public exponent (both owned).
struct p11_rsa_key : p11_object {
    int algorithm_nid;
    BIGNUM *public_exponent;
    BIGNUM *modulus;
};
using p11_rsa_private_key = p11_rsa_key;
int p11_rsa_key_new(p11_rsa_key *key, kv_eng_p11_sess *session, CK_OBJECT_HANDLE handle);
void p11_rsa_key_release(p11_rsa_key *key);

// Search template: attribute values in one buffer, each starting 8-byte aligned.
struct p11_template {
    unsigned char *values;
    size_t used;
    CK_ATTRIBUTE *attributes;
    CK_ULONG count;
};
void p11_template_init(p11_template *templ);
void p11_template_release(p11_template *templ);
int p11_template_add(p11_template *templ, CK_ATTRIBUTE_TYPE type, const void *bytes, size_t length);
int p11_template_add_number(p11_template *templ, CK_ATTRIBUTE_TYPE type, CK_ULONG value);
int p11_template_copy(p11_template *copy, const p11_template &source);
