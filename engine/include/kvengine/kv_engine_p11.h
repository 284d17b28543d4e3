// Token sessions and token-backed keys of the "kvengine" engine, for the token code: it hands an
// open PKCS#11 session to the engine, makes an EVP_PKEY of a key pair on the token and drops its
// own session reference; the key keeps references of its own.
#pragma once

#include <openssl/evp.h>
#include <p11-kit/pkcs11.h>

// A shared, reference-counted PKCS#11 session with a lock around each sequence of calls.
struct kv_eng_p11_sess;

// A lock shared with code outside the engine that uses the same PKCS#11 session; each function
// takes the context and returns nonzero on success.
struct kv_eng_p11_lock_record {
    void *context;
    int (*lock)(void *context);
    int (*unlock)(void *context);
};

// Wraps an open session (nothing is called on the module). close_on_release: C_CloseSession when
// the last reference goes. lock: NULL for a lock of the session's own, else copied. NULL on failure.
kv_eng_p11_sess *kv_eng_p11_sess_new(CK_FUNCTION_LIST *functions, CK_SESSION_HANDLE session, int close_on_release,
                                     const kv_eng_p11_lock_record *lock);
void kv_eng_p11_sess_free(kv_eng_p11_sess *session);
int kv_eng_p11_sess_up_ref(kv_eng_p11_sess *session);
int kv_eng_p11_sess_lock(kv_eng_p11_sess *session);
int kv_eng_p11_sess_unlock(kv_eng_p11_sess *session);

// An EVP_PKEY (RSA, EC or GOST R 34.10) whose private operations run on the token; private_key 0
// for a public key only. The session must stay open while the key is used on the token.
EVP_PKEY *kv_eng_new_p11_evp_pkey(kv_eng_p11_sess *session, CK_OBJECT_HANDLE private_key,
                                  CK_OBJECT_HANDLE public_key);
// Detaches a token-backed key from its token object: its token operations fail from then on.
int kv_eng_invalidate_p11_evp_pkey(EVP_PKEY *pkey);
// Moves a hash context of an engine digest (right after EVP_DigestInit) onto a token session.
int kv_eng_md_add1_p11_session(EVP_MD_CTX *ctx, kv_eng_p11_sess *session);
