// hard_rsa_key: an RSA key whose signatures and decryptions run on the token.
#include "hard/hard_keys.h"

#include <openssl/crypto.h>
#include <openssl/err.h>

#include "key.h"
#include "object.h"
#include "p11/dealer.h"
#include "xteng_err.h"

static const char *const kv_eng_err_file = "engine/hard/rsa_key";

namespace {

// base comes first because the shared RSA operations get this struct's address as the key's data.
struct hard_rsa_key {
    kv_eng_rsa_key_data base;
    rsa_dealer dealer;
    p11_rsa_private_key private_key;
    // True when no private handle was given. dealer and private_key are then left zeroed, so the
    // methods test this flag before they use either.
    bool public_only;
};

hard_rsa_key *data_of(const kv_eng_key *self) { return static_cast<hard_rsa_key *>(self->data); }

void release_parts(hard_rsa_key *data)
{
    if (!data->public_only) {
        p11_dealer_release(&data->dealer);
        p11_rsa_key_release(&data->private_key);
    }
}

// The RSA is unbound while data is still valid, so it is not left pointing at freed memory.
void hard_rsa_release(const kv_eng_key *self)
{
    hard_rsa_key *data = data_of(self);
    if (data == nullptr)
        return;
    kv_eng_rsa_set_key(data->base.rsa, kv_eng_key_ops_get(), nullptr);
    release_parts(data);
    OPENSSL_free(data);
}

// aux must point to a kv_eng_rsa_padding; it is dereferenced without a null check once a private
// key is known to exist.
int hard_rsa_sign(const kv_eng_key *self, const unsigned char *tbs, size_t tbs_length, unsigned char *signature,
                  size_t *signature_length, void *aux)
{
    hard_rsa_key *data = data_of(self);
    if (data->public_only) {
        KV_ENG_ERR(KV_ENG_HARD_RSA_KEY_SIGN, XTENG_R_COULD_NOT_FIND_PRIVATE_KEY);
        return 0;
    }
    return kv_eng_p11_rsa_dealer_sign(data->dealer, data->private_key, tbs, tbs_length, signature, signature_length,
                                      *static_cast<const kv_eng_rsa_padding *>(aux));
}

int hard_rsa_decrypt(const kv_eng_key *self, unsigned char *out, size_t *out_length, const unsigned char *in,
                     size_t in_length, const kv_eng_rsa_padding *padding)
{
    hard_rsa_key *data = data_of(self);
    if (data->public_only) {
        KV_ENG_ERR(KV_ENG_HARD_RSA_KEY_DECRYPT, XTENG_R_COULD_NOT_FIND_PRIVATE_KEY);
        return 0;
    }
    return rsa_dealer_decrypt(data->dealer, data->private_key, in, in_length, out, out_length, *padding);
}

// A public-only key has no token object to detach and reports success.
int hard_rsa_invalidate(const kv_eng_key *self)
{
    hard_rsa_key *data = data_of(self);
    return data->public_only ? 1 : p11_object_detach(&data->private_key);
}

void fill_hard_rsa(kv_eng_rsa_key_ops *ops)
{
    kv_eng_rsa_key_ops_fill(ops);
    ops->release = hard_rsa_release;
    ops->sign = hard_rsa_sign;
    ops->invalidate = hard_rsa_invalidate;
    ops->decrypt = hard_rsa_decrypt;
}

kv_eng_lazy_ops<kv_eng_rsa_key_ops> hard_rsa_table;

// Gives the RSA its own copies, since the caller soon releases the token object's numbers. The
// private exponent is passed as null because it stays on the token. RSA_set0_key owns n and e
// after success; on failure they are freed here.
int set_public_numbers(RSA *rsa, const p11_rsa_key &key)
{
    BIGNUM *n = BN_dup(key.modulus);
    BIGNUM *e = BN_dup(key.public_exponent);
    if (n == nullptr || e == nullptr || !RSA_set0_key(rsa, n, e, nullptr)) {
        BN_free(n);
        BN_free(e);
        KV_ENG_ERR(KV_ENG_NEW_P11_EVP_PKEY, ERR_R_MALLOC_FAILURE);
        return 0;
    }
    return 1;
}

// Objects found by one label may still be halves of two keys: signatures would then fail against
// the public key that goes with them.
bool halves_of_one_key(const p11_rsa_private_key &private_key, const p11_rsa_key &public_key)
{
    // Both numbers have to match: two keys can easily share the exponent 65537, so it is the
    // modulus that usually tells them apart.
    if (BN_cmp(private_key.modulus, public_key.modulus) == 0
        && BN_cmp(private_key.public_exponent, public_key.public_exponent) == 0)
        return true;
    KV_ENG_ERR(KV_ENG_NEW_P11_EVP_PKEY, XTENG_R_WRONG_KEY);
    return false;
}

}  // namespace

// Binding comes last, after both objects have been read and compared. No step follows it that
// could fail, so the failure paths free their parts by hand and do not need hard_rsa_release. The
// RSA stays the caller's throughout, even when its public numbers have already been set.
int hard_rsa_key_new(RSA *rsa, kv_eng_p11_sess *session, CK_OBJECT_HANDLE private_key, CK_OBJECT_HANDLE public_key)
{
    const kv_eng_rsa_key_ops *ops = kv_eng_lazy_ops_get(hard_rsa_table, fill_hard_rsa);
    if (ops == nullptr)
        return 0;
    p11_rsa_key public_object;
    if (!p11_rsa_key_new(&public_object, session, public_key))
        return 0;
    // A failure to set the numbers also gives null data, so it shares the cleanup with a failed
    // allocation.
    auto *data = set_public_numbers(rsa, public_object)
                     ? static_cast<hard_rsa_key *>(OPENSSL_zalloc(sizeof(hard_rsa_key)))
                     : nullptr;
    if (data == nullptr) {
        p11_rsa_key_release(&public_object);
        return 0;
    }
    data->public_only = private_key == CK_INVALID_HANDLE;
    // The private object is read and compared before a dealer is made, so these failures have no
    // dealer to release.
    if (!data->public_only) {
        if (!p11_rsa_key_new(&data->private_key, session, private_key)) {
            p11_rsa_key_release(&public_object);
            OPENSSL_free(data);
            return 0;
        }
        if (!halves_of_one_key(data->private_key, public_object)) {
            p11_rsa_key_release(&data->private_key);
            p11_rsa_key_release(&public_object);
            OPENSSL_free(data);
            return 0;
        }
        data->dealer = p11_dealer_new<rsa_dealer>(session);
    }
    // No longer needed: the RSA holds copies of the numbers and the comparison is done.
    p11_rsa_key_release(&public_object);
    kv_eng_key key{ops, data};
    if (!kv_eng_rsa_key_init(&key, rsa, NID_rsaEncryption)) {
        // Does nothing for a public-only key, whose dealer and private object were not set up.
        release_parts(data);
        OPENSSL_free(data);
        return 0;
    }
    return 1;
}
