/*
 * Routes private-key operations of OpenSSL RSA and EC_KEY objects to a kv_eng_key bound to the
 * object, and to OpenSSL's own code when none is bound. kv_eng_rsa_method_new and
 * kv_eng_ec_key_method_new build the two method tables, which must exist before objects can be
 * created with them. Callbacks that need family-specific operations check the key's family first.
 * The finish callbacks release the bound key, so the object owns it.
 */
#include "ec/key_method.h"

#include <openssl/ecdsa.h>
#include <openssl/err.h>
#include <p11-kit/pkcs11.h>

#include "key.h"
#include "xteng_err.h"

static const char *const kv_eng_err_file = "engine/ec/key_method";

namespace {

RSA_METHOD *rsa_method = nullptr;
EC_KEY_METHOD *ec_key_method = nullptr;

using ec_finish_fn = void (*)(EC_KEY *);
using ec_copy_fn = int (*)(EC_KEY *, const EC_KEY *);
using ec_compute_key_fn = int (*)(unsigned char **, size_t *, const EC_POINT *, const EC_KEY *);
// OpenSSL's own callbacks, saved by kv_eng_ec_key_method_new before it installs the replacements,
// which chain to them.
ec_finish_fn default_ec_finish = nullptr;
ec_copy_fn default_ec_copy = nullptr;
ec_compute_key_fn default_compute_key = nullptr;

void release_bound(const kv_eng_key &key) { key.ops->release(&key); }

int rsa_priv_enc(int length, const unsigned char *in, unsigned char *out, RSA *rsa, int padding)
{
    kv_eng_key key = kv_eng_rsa_get_key(rsa);
    if (kv_eng_key_is_null(key))
        return RSA_meth_get_priv_enc(RSA_get_default_method())(length, in, out, rsa, padding);
    // Goes in as the modulus size, the room available in out (256 for a 2048-bit key), and comes
    // back as the signature length.
    size_t out_length = static_cast<size_t>(RSA_size(rsa));
    kv_eng_rsa_padding record{padding, nullptr, nullptr};
    int rc = key.ops->sign(&key, in, static_cast<size_t>(length), out, &out_length, &record);
    // -1 is RSA_private_encrypt's only failure: OpenSSL's own RSA method takes 0 for an empty signature.
    return rc == 1 ? static_cast<int>(out_length) : -1;
}

int rsa_priv_dec(int length, const unsigned char *in, unsigned char *out, RSA *rsa, int padding)
{
    kv_eng_key key = kv_eng_rsa_get_key(rsa);
    if (kv_eng_key_is_null(key))
        return RSA_meth_get_priv_dec(RSA_get_default_method())(length, in, out, rsa, padding);
    // The cast alone proves nothing: ops->decrypt may be read only once the family check has
    // passed, as another family's table need not have that slot.
    auto *ops = static_cast<const kv_eng_rsa_key_ops *>(key.ops);
    if (key.ops->family != kv_eng_key_family::rsa || ops->decrypt == nullptr) {
        KV_ENG_ERR(KV_ENG_DECRYPT, XTENG_R_FUNCTION_NOT_PERMITTED);
        return -1;
    }
    size_t out_length = static_cast<size_t>(RSA_size(rsa));
    CK_RSA_PKCS_OAEP_PARAMS *oaep = nullptr;
    if (padding == RSA_PKCS1_OAEP_PADDING) {
        oaep = static_cast<CK_RSA_PKCS_OAEP_PARAMS *>(OPENSSL_zalloc(sizeof(CK_RSA_PKCS_OAEP_PARAMS)));
        if (oaep == nullptr)
            return -1;
        // The padding number carries no digest choice, so the parameters follow OpenSSL's OAEP
        // default, SHA-1 for both the hash and MGF1.
        oaep->hash_alg = CKM_SHA_1;
        oaep->mgf = CKG_MGF1_SHA1;
    }
    kv_eng_rsa_padding record{padding, oaep, nullptr};
    int rc = ops->decrypt(&key, out, &out_length, in, static_cast<size_t>(length), &record);
    OPENSSL_free(oaep);
    return rc == 1 ? static_cast<int>(out_length) : -1;
}

int rsa_finish(RSA *rsa)
{
    kv_eng_key key = kv_eng_rsa_get_key(rsa);
    if (!kv_eng_key_is_null(key)) {
        release_bound(key);
        // Clears the binding so that nothing can reach the released interface while the default
        // finish runs.
        kv_eng_rsa_set_key(rsa, nullptr, nullptr);
    }
    auto finish = RSA_meth_get_finish(RSA_get_default_method());
    return finish == nullptr ? 1 : finish(rsa);
}

ECDSA_SIG *ec_sign_sig(const unsigned char *digest, int digest_length, const BIGNUM *kinv, const BIGNUM *r,
                       EC_KEY *ec_key)
{
    kv_eng_key key = kv_eng_ec_key_get_key(ec_key);
    if (kv_eng_key_is_null(key)) {
        int (*sign)(int, const unsigned char *, int, unsigned char *, unsigned int *, const BIGNUM *,
                    const BIGNUM *, EC_KEY *) = nullptr;
        int (*sign_setup)(EC_KEY *, BN_CTX *, BIGNUM **, BIGNUM **) = nullptr;
        ECDSA_SIG *(*sign_sig)(const unsigned char *, int, const BIGNUM *, const BIGNUM *, EC_KEY *) = nullptr;
        EC_KEY_METHOD_get_sign(EC_KEY_OpenSSL(), &sign, &sign_setup, &sign_sig);
        return sign_sig(digest, digest_length, kinv, r, ec_key);
    }
    // Only ECDSA interfaces sign into an ECDSA_SIG; a GOST interface signs through its own methods.
    if (key.ops->family != kv_eng_key_family::ecdsa) {
        KV_ENG_ERR(KV_ENG_SIGN, XTENG_R_FUNCTION_NOT_PERMITTED);
        return nullptr;
    }
    int size = ECDSA_size(ec_key);
    auto *buffer = size > 0 ? static_cast<unsigned char *>(OPENSSL_malloc(static_cast<size_t>(size))) : nullptr;
    if (buffer == nullptr)
        return nullptr;
    size_t length = static_cast<size_t>(size);
    // The result wanted is the ECDSA_SIG that sign hands back through its last argument; the byte
    // buffer only serves the call and is dropped. kinv and r play no part for a bound key.
    ECDSA_SIG *signature = nullptr;
    int rc = key.ops->sign(&key, digest, static_cast<size_t>(digest_length), buffer, &length, &signature);
    OPENSSL_free(buffer);
    // A success code without a signature object also counts as failure. ECDSA_SIG_free accepts
    // null, so one path covers both cases.
    if (rc != 1 || signature == nullptr) {
        ECDSA_SIG_free(signature);
        KV_ENG_ERR(KV_ENG_SIGN, ERR_R_INTERNAL_ERROR);
        return nullptr;
    }
    return signature;
}

int ec_compute_key(unsigned char **secret, size_t *secret_length, const EC_POINT *peer, const EC_KEY *ec_key)
{
    kv_eng_key key = kv_eng_ec_key_get_key(ec_key);
    if (kv_eng_key_is_null(key))
        return default_compute_key(secret, secret_length, peer, ec_key);
    // GOST interfaces agree keys through the public-key methods (VKO, KEG), never as ECDH.
    if (key.ops->family != kv_eng_key_family::ecdsa) {
        KV_ENG_ERR(KV_ENG_DERIVE, XTENG_R_FUNCTION_NOT_PERMITTED);
        return 0;
    }
    return static_cast<const kv_eng_ecdsa_key_ops *>(key.ops)->derive(&key, secret, secret_length, peer, ec_key);
}

void ec_finish(EC_KEY *ec_key)
{
    kv_eng_key key = kv_eng_ec_key_get_key(ec_key);
    if (!kv_eng_key_is_null(key)) {
        release_bound(key);
        kv_eng_ec_key_set_key(ec_key, nullptr, nullptr);
    }
    if (default_ec_finish != nullptr)
        default_ec_finish(ec_key);
}

// Runs inside EC_KEY_copy, after the key material and ex_data were copied. Gives the destination
// its own duplicate of a bound key, or fails with no binding left; an unbound source goes straight
// to the default copy.
int ec_copy(EC_KEY *destination, const EC_KEY *source)
{
    if (destination == nullptr || source == nullptr)
        return 0;
    kv_eng_key key = kv_eng_ec_key_get_key(source);
    if (!kv_eng_key_is_null(key)) {
        // OpenSSL has already copied the ex_data pointers: the copy must never share (and, when
        // it is freed, release) the source's interface.
        kv_eng_ec_key_set_key(destination, nullptr, nullptr);
        // Only token ECDSA keys can be duplicated; a GOST interface has no duplicate operation.
        auto *ops = static_cast<const kv_eng_ecdsa_key_ops *>(key.ops);
        if (key.ops->family != kv_eng_key_family::ecdsa || ops->dup == nullptr) {
            KV_ENG_ERR(KV_ENG_EC_KEY_INIT, XTENG_R_FUNCTION_NOT_PERMITTED);
            return 0;
        }
        kv_eng_key copy = ops->dup(&key, destination);
        if (kv_eng_key_is_null(copy))
            return 0;
        // Until the binding succeeds nobody else owns the duplicate, so a failure must release it
        // here.
        if (!kv_eng_ec_key_set_key(destination, copy.ops, copy.data)) {
            copy.ops->release(&copy);
            return 0;
        }
    }
    return default_ec_copy == nullptr ? 1 : default_ec_copy(destination, source);
}

}  // namespace

// Starts from a copy of the default method, so operations not replaced here, such as the
// public-key ones, keep OpenSSL's behaviour. A failed setter frees the half-built table.
int kv_eng_rsa_method_new()
{
    if (!kv_eng_key_ex_indices_alloc())
        return 0;
    rsa_method = RSA_meth_dup(RSA_get_default_method());
    if (rsa_method == nullptr)
        return 0;
    if (!RSA_meth_set_flags(rsa_method, 0) || !RSA_meth_set_priv_enc(rsa_method, rsa_priv_enc)
        || !RSA_meth_set_priv_dec(rsa_method, rsa_priv_dec) || !RSA_meth_set_finish(rsa_method, rsa_finish)) {
        kv_eng_rsa_method_free();
        return 0;
    }
    return 1;
}

int kv_eng_ec_key_method_new()
{
    if (!kv_eng_key_ex_indices_alloc())
        return 0;
    ec_key_method = EC_KEY_METHOD_new(EC_KEY_OpenSSL());
    if (ec_key_method == nullptr)
        return 0;
    int (*init)(EC_KEY *) = nullptr;
    int (*set_group)(EC_KEY *, const EC_GROUP *) = nullptr;
    int (*set_private)(EC_KEY *, const BIGNUM *) = nullptr;
    int (*set_public)(EC_KEY *, const EC_POINT *) = nullptr;
    // The EC_KEY_METHOD setters replace a whole group of callbacks at once, so the current ones
    // are read first and the unchanged ones passed back. Passing null for set_group, for instance,
    // would drop OpenSSL's handler.
    EC_KEY_METHOD_get_init(ec_key_method, &init, &default_ec_finish, &default_ec_copy, &set_group, &set_private,
                           &set_public);
    EC_KEY_METHOD_get_compute_key(ec_key_method, &default_compute_key);
    int (*sign)(int, const unsigned char *, int, unsigned char *, unsigned int *, const BIGNUM *, const BIGNUM *,
                EC_KEY *) = nullptr;
    int (*sign_setup)(EC_KEY *, BN_CTX *, BIGNUM **, BIGNUM **) = nullptr;
    ECDSA_SIG *(*sign_sig)(const unsigned char *, int, const BIGNUM *, const BIGNUM *, EC_KEY *) = nullptr;
    EC_KEY_METHOD_get_sign(ec_key_method, &sign, &sign_setup, &sign_sig);
    EC_KEY_METHOD_set_init(ec_key_method, init, ec_finish, ec_copy, set_group, set_private, set_public);
    // Only sign_sig is replaced. OpenSSL's default sign builds its DER output by way of sign_sig,
    // so DER signing reaches the bound key too.
    EC_KEY_METHOD_set_sign(ec_key_method, sign, sign_setup, ec_sign_sig);
    EC_KEY_METHOD_set_compute_key(ec_key_method, ec_compute_key);
    return 1;
}

// Objects created with this table keep a pointer to it, so they must be freed before the table is.
void kv_eng_rsa_method_free()
{
    RSA_meth_free(rsa_method);
    rsa_method = nullptr;
}

void kv_eng_ec_key_method_free()
{
    EC_KEY_METHOD_free(ec_key_method);
    ec_key_method = nullptr;
}

const RSA_METHOD *kv_eng_get0_rsa_method() { return rsa_method; }

const EC_KEY_METHOD *kv_eng_get0_ec_key_method() { return ec_key_method; }

EC_KEY *kv_eng_ec_key_new_with_method()
{
    EC_KEY *ec_key = EC_KEY_new();
    // Without the table the object would have no callback to release a bound key, so creation
    // fails instead of falling back to the default method.
    if (ec_key != nullptr && (ec_key_method == nullptr || !EC_KEY_set_method(ec_key, ec_key_method))) {
        EC_KEY_free(ec_key);
        return nullptr;
    }
    return ec_key;
}

RSA *kv_eng_rsa_new_with_method()
{
    RSA *rsa = RSA_new();
    if (rsa != nullptr && (rsa_method == nullptr || !RSA_set_method(rsa, rsa_method))) {
        RSA_free(rsa);
        return nullptr;
    }
    // The flag tells OpenSSL that the private components may be absent from the object, as with a
    // key held in a token.
    if (rsa != nullptr)
        RSA_set_flags(rsa, RSA_FLAG_EXT_PKEY);
    return rsa;
}
