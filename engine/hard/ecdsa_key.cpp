// hard_ecdsa_key: an EC key whose ECDSA signatures and ECDH agreements run on the token.
#include "hard/hard_keys.h"

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/ecdsa.h>
#include <openssl/err.h>

#include "key.h"
#include "object.h"
#include "p11/dealer.h"
#include "xteng_err.h"

static const char *const kv_eng_err_file = "engine/hard/ecdsa_key";

namespace {

// The shared ECDSA operations are given a pointer to this whole struct as the key's data, so base
// has to stay first.
struct hard_ecdsa_key {
    kv_eng_ecdsa_key_data base;
    ecdsa_dealer dealer;
    p11_ecdsa_private_key private_key;
};

hard_ecdsa_key *data_of(const kv_eng_key *self) { return static_cast<hard_ecdsa_key *>(self->data); }

// Declared ahead because hard_ecdsa_dup needs the table and is itself an entry in it.
const kv_eng_ecdsa_key_ops *hard_ecdsa_ops();

// Meant for data whose dealer has been set; the earlier failures in hard_ecdsa_key_new release
// private_key on its own.
void release_parts(hard_ecdsa_key *data)
{
    p11_dealer_release(&data->dealer);
    p11_object_release(&data->private_key);
}

void hard_ecdsa_release(const kv_eng_key *self)
{
    hard_ecdsa_key *data = data_of(self);
    if (data == nullptr)
        return;
    // Unbinds the EC_KEY before data is freed, so that it does not keep a pointer to freed memory.
    // base.ec_key is read here, which is why this release is used after a successful
    // kv_eng_ecdsa_key_init and not before.
    kv_eng_ec_key_set_key(data->base.ec_key, kv_eng_key_ops_get(), nullptr);
    release_parts(data);
    OPENSSL_free(data);
}

// The token's raw r || s into a new ECDSA_SIG.
int hard_ecdsa_sign(const kv_eng_key *self, const unsigned char *tbs, size_t tbs_length, unsigned char *signature,
                    size_t *signature_length, void *aux)
{
    // aux points to the caller's ECDSA_SIG pointer, which receives the result and its ownership.
    // The signature buffer serves as working space for the raw bytes.
    hard_ecdsa_key *data = data_of(self);
    if (!ecdsa_dealer_sign(data->dealer, data->private_key, tbs, tbs_length, signature, signature_length))
        return 0;
    // Both numbers have the same width, so 64 bytes give r from bytes 0 to 31 and s from bytes 32
    // to 63. An empty or odd-length answer, such as 63 bytes, cannot be split this way and is
    // refused.
    const size_t half = *signature_length / 2;
    if (half == 0 || *signature_length % 2 != 0) {
        KV_ENG_ERR(KV_ENG_EC_KEY_SIGN, XTENG_R_WRONG_DATA_FROM_TOKEN);
        return 0;
    }
    BIGNUM *r = BN_bin2bn(signature, static_cast<int>(half), nullptr);
    BIGNUM *s = BN_bin2bn(signature + half, static_cast<int>(half), nullptr);
    ECDSA_SIG *result = ECDSA_SIG_new();
    // ECDSA_SIG_set0 takes over r and s when it succeeds. It is the last test in the chain, so on
    // any failure both numbers still belong to this function and are freed; the free functions
    // accept null.
    if (r == nullptr || s == nullptr || result == nullptr || !ECDSA_SIG_set0(result, r, s)) {
        BN_free(r);
        BN_free(s);
        ECDSA_SIG_free(result);
        KV_ENG_ERR(KV_ENG_EC_KEY_SIGN, ERR_R_MALLOC_FAILURE);
        return 0;
    }
    *static_cast<ECDSA_SIG **>(aux) = result;
    return 1;
}

int hard_ecdsa_invalidate(const kv_eng_key *self) { return p11_object_detach(&data_of(self)->private_key); }

// ECDH on the token: the secret key's value is copied out and the token object destroyed.
int hard_ecdsa_derive(const kv_eng_key *self, unsigned char **secret, size_t *secret_length, const EC_POINT *peer,
                      const EC_KEY *ec_key)
{
    hard_ecdsa_key *data = data_of(self);
    const EC_GROUP *group = EC_KEY_get0_group(ec_key);
    // The first call has no buffer and returns the size needed, for example 65 bytes on P-256: one
    // format byte and two 32-byte coordinates. A missing group gives 0, which leads to the error
    // below without an allocation.
    size_t point_length =
        group == nullptr ? 0 : EC_POINT_point2oct(group, peer, POINT_CONVERSION_UNCOMPRESSED, nullptr, 0, nullptr);
    auto *point = point_length == 0 ? nullptr : static_cast<unsigned char *>(OPENSSL_malloc(point_length));
    if (point == nullptr
        || EC_POINT_point2oct(group, peer, POINT_CONVERSION_UNCOMPRESSED, point, point_length, nullptr)
               != point_length) {
        OPENSSL_free(point);
        KV_ENG_ERR(KV_ENG_DERIVE, ERR_R_EC_LIB);
        return 0;
    }
    p11_secret_key key = ecdsa_dealer_derive(data->dealer, point, point_length, data->private_key);
    // Freed before the result is looked at, so both outcomes share this one call.
    OPENSSL_free(point);
    if (p11_object_is_empty(key))
        return 0;
    p11_bytes value{};
    int ok = p11_secret_key_value(&key, &value);
    unsigned char *copy = nullptr;
    if (ok) {
        // The secret becomes the caller's, so it needs its own OpenSSL allocation; value is wiped
        // and freed below.
        copy = static_cast<unsigned char *>(OPENSSL_memdup(value.data, value.length == 0 ? 1 : value.length));
        ok = copy != nullptr;
    }
    // Taken before value is cleared, because the length is needed afterwards both for the result
    // and for wiping the copy on failure.
    size_t copy_length = value.length;
    p11_bytes_clear_free(&value);
    // The destroy call stands first so that it runs even when ok is already 0; the other way
    // round, && would skip it and leave the derived key on the token.
    ok = p11_object_destroy(&key) && ok;
    p11_object_release(&key);
    // The copy is wiped as well as freed, and *secret and *secret_length stay as the caller left
    // them.
    if (!ok) {
        OPENSSL_clear_free(copy, copy_length);
        return 0;
    }
    *secret = copy;
    *secret_length = copy_length;
    return 1;
}

// An interface for a copy of the EC_KEY, on the same token key.
kv_eng_key hard_ecdsa_dup(const kv_eng_key *self, EC_KEY *destination)
{
    const kv_eng_ecdsa_key_ops *ops = hard_ecdsa_ops();
    hard_ecdsa_key *source = data_of(self);
    auto *data = ops == nullptr ? nullptr : static_cast<hard_ecdsa_key *>(OPENSSL_zalloc(sizeof(hard_ecdsa_key)));
    if (data == nullptr)
        return {nullptr, nullptr};
    // The copy gets its own private object and its own dealer on the source's session, so either
    // key can be released without the other.
    p11_ecdsa_private_key_copy(&data->private_key, source->private_key);
    data->dealer = p11_dealer_new<ecdsa_dealer>(source->dealer.session);
    kv_eng_key key{ops, data};
    if (!kv_eng_ecdsa_key_init(&key, destination, source->base.algorithm_nid, source->base.curve_nid)) {
        // destination was not bound, so the parts are freed directly; hard_ecdsa_release would try
        // to unbind it.
        release_parts(data);
        OPENSSL_free(data);
        return {nullptr, nullptr};
    }
    return key;
}

// The defaults go in first; the assignments after them replace the operations that need the token.
void fill_hard_ecdsa(kv_eng_ecdsa_key_ops *ops)
{
    kv_eng_ecdsa_key_ops_fill(ops);
    ops->release = hard_ecdsa_release;
    ops->sign = hard_ecdsa_sign;
    ops->invalidate = hard_ecdsa_invalidate;
    ops->derive = hard_ecdsa_derive;
    ops->dup = hard_ecdsa_dup;
}

kv_eng_lazy_ops<kv_eng_ecdsa_key_ops> hard_ecdsa_table;

const kv_eng_ecdsa_key_ops *hard_ecdsa_ops() { return kv_eng_lazy_ops_get(hard_ecdsa_table, fill_hard_ecdsa); }

// Objects found by one label may still be halves of two keys: both must name one curve, and a
// private object that carries the point must carry the public object's.
bool halves_of_one_key(const p11_ecdsa_private_key &private_key, const p11_ecdsa_public_key &public_key)
{
    // Without a private object there is nothing to compare, so the public key is accepted as it
    // is.
    if (private_key.handle == CK_INVALID_HANDLE)
        return true;
    if (private_key.curve_nid != public_key.curve_nid) {
        KV_ENG_ERR(KV_ENG_NEW_P11_EVP_PKEY, XTENG_R_WRONG_KEY);
        return false;
    }
    // present keeps two cases apart: a private object that carries no point is accepted on its
    // curve alone, while a failure to read the point rejects the pair.
    p11_bytes point{};
    bool present = false;
    if (!p11_ecdsa_private_key_point(private_key, &point, &present))
        return false;
    // The lengths are compared first, so CRYPTO_memcmp does not read past the shorter point.
    bool same = !present
                || (point.length == public_key.point.length
                    && CRYPTO_memcmp(point.data, public_key.point.data, point.length) == 0);
    p11_bytes_free(&point);
    if (!same)
        KV_ENG_ERR(KV_ENG_NEW_P11_EVP_PKEY, XTENG_R_WRONG_KEY);
    return same;
}

}  // namespace

// Checks that the two objects belong together before the EC_KEY is bound, so a mismatched pair
// leaves it untouched. public_object lives until its point has been copied into the key.
int hard_ecdsa_key_new(EC_KEY *ec_key, kv_eng_p11_sess *session, CK_OBJECT_HANDLE private_key,
                       CK_OBJECT_HANDLE public_key)
{
    const kv_eng_ecdsa_key_ops *ops = hard_ecdsa_ops();
    auto *data = ops == nullptr ? nullptr : static_cast<hard_ecdsa_key *>(OPENSSL_zalloc(sizeof(hard_ecdsa_key)));
    if (data == nullptr)
        return 0;
    p11_ecdsa_public_key public_object;
    if (!p11_ecdsa_private_key_new(&data->private_key, session, private_key)) {
        OPENSSL_free(data);
        return 0;
    }
    if (!p11_ecdsa_public_key_new(&public_object, session, public_key)) {
        p11_object_release(&data->private_key);
        OPENSSL_free(data);
        return 0;
    }
    if (!halves_of_one_key(data->private_key, public_object)) {
        p11_ecdsa_public_key_release(&public_object);
        p11_object_release(&data->private_key);
        OPENSSL_free(data);
        return 0;
    }
    // From here on a failure has a dealer to release too, hence release_parts in place of
    // releasing private_key alone.
    data->dealer = p11_dealer_new<ecdsa_dealer>(session);
    kv_eng_key key{ops, data};
    // The curve may come from the public object, because a private object with another curve has
    // already been refused.
    if (!kv_eng_ecdsa_key_init(&key, ec_key, public_object.algorithm_nid, public_object.curve_nid)) {
        p11_ecdsa_public_key_release(&public_object);
        release_parts(data);
        OPENSSL_free(data);
        return 0;
    }
    // No private number is set: the key's methods sign and agree on the token, and OpenSSL would
    // write any number it found here out as the private key.
    int ok = kv_eng_ecdsa_key_set_pub_key(&key, public_object.point.data, public_object.point.length);
    p11_ecdsa_public_key_release(&public_object);
    if (!ok) {
        // The EC_KEY is bound by now, so the full release is needed to unbind it before data goes.
        hard_ecdsa_release(&key);
        return 0;
    }
    return 1;
}
