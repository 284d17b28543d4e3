// Token key pairs as OpenSSL keys: the key type of the public key object picks the RSA, EC or
// GOST token key.
#include <openssl/err.h>
#include <openssl/evp.h>

#include "crypto/ids.h"
#include "hard/hard_keys.h"
#include "key.h"
#include "p11/object.h"
#include "p11/vendor.h"
#include "xteng_err.h"

static const char *const kv_eng_err_file = "engine/hard/evp_pkey";

namespace {

// Holds the session lock for the one attribute read.
int read_key_type(kv_eng_p11_sess *session, CK_OBJECT_HANDLE public_key, CK_ULONG *type)
{
    if (!kv_eng_p11_sess_lock(session))
        return 0;
    int ok = p11_read_number_attribute(session, public_key, CKA_KEY_TYPE, type);
    // Unlocking stands first so that it happens even after a failed read; a failed unlock also
    // fails the call.
    return kv_eng_p11_sess_unlock(session) && ok;
}

int assign_rsa(EVP_PKEY *pkey, kv_eng_p11_sess *session, CK_OBJECT_HANDLE private_key, CK_OBJECT_HANDLE public_key)
{
    RSA *rsa = kv_eng_rsa_new_with_method();
    if (rsa == nullptr)
        return 0;
    // A successful EVP_PKEY_assign hands the RSA to pkey. It is the last test, so on failure the
    // RSA is still owned here and has to be freed.
    if (!hard_rsa_key_new(rsa, session, private_key, public_key) || !EVP_PKEY_assign(pkey, EVP_PKEY_RSA, rsa)) {
        RSA_free(rsa);
        return 0;
    }
    return 1;
}

int assign_ec(EVP_PKEY *pkey, kv_eng_p11_sess *session, CK_OBJECT_HANDLE private_key, CK_OBJECT_HANDLE public_key,
              bool gost)
{
    EC_KEY *ec_key = kv_eng_ec_key_new_with_method();
    if (ec_key == nullptr)
        return 0;
    // Stays in use for ECDSA keys; hard_ec_key_new replaces it with the GOST algorithm's NID,
    // which then becomes the key's type.
    int nid = EVP_PKEY_EC;
    int ok = gost ? hard_ec_key_new(ec_key, session, private_key, public_key, &nid)
                  : hard_ecdsa_key_new(ec_key, session, private_key, public_key);
    if (ok)
        ok = gost ? kv_eng_assign_ec_key(&pkey, &ec_key, nid) : EVP_PKEY_assign(pkey, EVP_PKEY_EC, ec_key);
    if (!ok)
        EC_KEY_free(ec_key);
    return ok;
}

}  // namespace

// The type is read from the public object, so public_key has to be a real handle even when the
// private one is also given.
EVP_PKEY *kv_eng_new_p11_evp_pkey(kv_eng_p11_sess *session, CK_OBJECT_HANDLE private_key,
                                  CK_OBJECT_HANDLE public_key)
{
    CK_ULONG type = 0;
    if (session == nullptr || !read_key_type(session, public_key, &type))
        return nullptr;
    EVP_PKEY *pkey = EVP_PKEY_new();
    if (pkey == nullptr)
        return nullptr;
    // Stays 0 for an unsupported key type, which then shares the cleanup below. Both GOST key
    // types take the same path, as hard_ec_key_new reads the exact algorithm from the objects.
    int ok = 0;
    if (type == CKK_RSA)
        ok = assign_rsa(pkey, session, private_key, public_key);
    else if (type == CKK_EC)
        ok = assign_ec(pkey, session, private_key, public_key, false);
    else if (type == CKK_GOSTR3410 || type == kv_eng_ckk_gostr3410_512)
        ok = assign_ec(pkey, session, private_key, public_key, true);
    else
        KV_ENG_ERR(KV_ENG_NEW_P11_EVP_PKEY, XTENG_R_WRONG_KEY);
    if (!ok) {
        EVP_PKEY_free(pkey);
        return nullptr;
    }
    return pkey;
}

int kv_eng_invalidate_p11_evp_pkey(EVP_PKEY *pkey)
{
    // A null pkey becomes type 0, which matches neither branch, so no getter is called on it.
    int type = pkey == nullptr ? 0 : EVP_PKEY_get_base_id(pkey);
    kv_eng_key key = kv_eng_base_key();
    // A key of OpenSSL's providers has no key object to look at: its lookup's error is not ours.
    ERR_set_mark();
    if (type == EVP_PKEY_RSA) {
        key = kv_eng_rsa_get_key(EVP_PKEY_get0_RSA(pkey));
    } else if (type == EVP_PKEY_EC || kv_eng_is_gost_key_type(type)) {
        key = kv_eng_ec_key_get_key(static_cast<const EC_KEY *>(EVP_PKEY_get0(pkey)));
    }
    // Drops errors raised since the mark, and therefore has to come before this function queues
    // its own.
    ERR_pop_to_mark();
    if (kv_eng_key_is_null(key)) {
        KV_ENG_ERR(KV_ENG_INVALIDATE_P11_EVP_PKEY, XTENG_R_WRONG_KEY);
        return 0;
    }
    // The bound key decides what this means: it detaches the private object, while a public-only
    // RSA or GOST key just returns 1.
    return key.ops->invalidate(&key);
}
