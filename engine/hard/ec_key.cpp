// hard_ec_key: a GOST R 34.10 key whose signatures and VKO/KEG agreements run on the token;
// verification and key transport use the GOST family's operations on the public key in memory.
#include "hard/hard_keys.h"

#include <cstring>

#include <openssl/crypto.h>
#include <openssl/err.h>

#include "key.h"
#include "object.h"
#include "p11/dealer.h"
#include "xteng_err.h"

static const char *const kv_eng_err_file = "engine/hard/ec_key";

namespace {

// Required for VKO alone; hard_ec_derive_keg passes its UKM on without a length check.
constexpr size_t kVkoUkmLength = 8;

// The shared GOST operations receive the same self->data pointer, so base has to stay the first
// member for them to find it.
struct hard_ec_key {
    kv_eng_gost_key_data base;
    gost_dealer dealer;
    p11_gost_private_key private_key;  // empty without a private key
};

hard_ec_key *data_of(const kv_eng_key *self) { return static_cast<hard_ec_key *>(self->data); }

// Also runs from the early failures of hard_ec_key_new, when the dealer is still the zeroed memory
// of OPENSSL_zalloc.
void release_parts(hard_ec_key *data)
{
    p11_dealer_release(&data->dealer);
    if (!p11_object_is_empty(data->private_key))
        p11_object_release(&data->private_key);
}

// The token parts go first because they live inside data, which must not be touched once
// kv_eng_gost_key_release has run.
void hard_ec_release(const kv_eng_key *self)
{
    hard_ec_key *data = data_of(self);
    if (data == nullptr)
        return;
    release_parts(data);
    kv_eng_gost_key_release(self);
}

// Takes the function code from the caller, so that the queued error names the operation that was
// refused.
bool has_private_key(const hard_ec_key *data, int function)
{
    if (!p11_object_is_empty(data->private_key))
        return true;
    ERR_XTENG_error(function, XTENG_R_COULD_NOT_FIND_PRIVATE_KEY, kv_eng_err_file, __LINE__);
    return false;
}

int hard_ec_sign(const kv_eng_key *self, const unsigned char *tbs, size_t tbs_length, unsigned char *signature,
                 size_t *signature_length, void *)
{
    hard_ec_key *data = data_of(self);
    if (!has_private_key(data, XTENG_F_KV_ENG_EC_KEY_SIGN))
        return 0;
    return kv_eng_p11_gost_dealer_sign(data->dealer, data->private_key, tbs, tbs_length, signature,
                                       signature_length);
}

// A key without a private object has nothing to detach, which counts as success.
int hard_ec_invalidate(const kv_eng_key *self)
{
    hard_ec_key *data = data_of(self);
    return p11_object_is_empty(data->private_key) ? 1 : p11_object_detach(&data->private_key);
}

// VKO or KEG on the token; the derived key's value (of exactly out_length bytes) is copied out and
// the token object destroyed.
int kv_eng_hard_ec_key_derive(const kv_eng_key *self, const kv_eng_peer_info *peer, unsigned char *out,
                              size_t out_length, bool keg)
{
    hard_ec_key *data = data_of(self);
    if (!has_private_key(data, XTENG_F_KV_ENG_HARD_EC_KEY_DERIVE))
        return 0;
    p11_secret_key key = keg ? kv_eng_p11_gost_dealer_derive_keg(data->dealer, data->private_key, *peer)
                             : kv_eng_p11_gost_dealer_derive_vko(data->dealer, data->private_key, *peer);
    if (p11_object_is_empty(key))
        return 0;
    // Zeroed so that the clearing below has a defined value to work on even when reading the key
    // fails.
    p11_bytes value{};
    int copied = 0;
    if (p11_secret_key_value(&key, &value)) {
        // The length must match exactly: with out_length 32, a 64-byte value is refused instead of
        // cut, and a 16-byte one instead of leaving half of out unwritten.
        if (value.length == out_length) {
            std::memcpy(out, value.data, out_length);
            copied = 1;
        } else {
            KV_ENG_ERR(KV_ENG_HARD_EC_KEY_DERIVE, XTENG_R_WRONG_KEK_LEN);
        }
    }
    p11_bytes_clear_free(&value);
    // Destroying needs the object's handle, so it comes before the release. It runs whether or not
    // the copy succeeded, since the derived key would otherwise stay on the token.
    int destroyed = p11_object_destroy(&key);
    p11_object_release(&key);
    // A key that could not be destroyed fails the whole call, so the copy already in out is wiped
    // and the caller gets no key along with a 0.
    if (copied && !destroyed)
        OPENSSL_cleanse(out, out_length);
    return copied && destroyed;
}

int hard_ec_derive_keg(const kv_eng_key *self, const kv_eng_peer_info *peer, unsigned char *out, size_t out_length)
{
    return kv_eng_hard_ec_key_derive(self, peer, out, out_length, true);
}

int kv_eng_hard_ec_key_derive_vko(const kv_eng_key *self, const kv_eng_peer_info *peer, unsigned char *out,
                                  size_t out_length)
{
    // Refused before the token is asked to do anything: a 16-byte UKM, for instance, ends here.
    if (peer->ukm_length != kVkoUkmLength) {
        KV_ENG_ERR(KV_ENG_HARD_EC_KEY_DERIVE_VKO, XTENG_R_WRONG_UKM_LEN);
        return 0;
    }
    return kv_eng_hard_ec_key_derive(self, peer, out, out_length, false);
}

// The family's defaults are written first and then partly replaced; filling them last would undo
// the token versions.
void fill_hard_ec(kv_eng_gost_key_ops *ops)
{
    kv_eng_gost_key_ops_fill(ops);
    ops->release = hard_ec_release;
    ops->sign = hard_ec_sign;
    ops->invalidate = hard_ec_invalidate;
    ops->derive_keg = hard_ec_derive_keg;
    ops->derive_vko = kv_eng_hard_ec_key_derive_vko;
}

kv_eng_lazy_ops<kv_eng_gost_key_ops> hard_ec_table;

// Objects found by one label may still be halves of two keys: both must name one algorithm and
// one parameter set (a GOST private object carries no public value to compare).
bool halves_of_one_key(const p11_gost_private_key &private_key, const p11_gost_public_key &public_key)
{
    // An empty private object has nothing to disagree with, so a public-only key passes.
    if (p11_object_is_empty(private_key)
        || (private_key.algorithm_nid == public_key.algorithm_nid
            && private_key.paramset_nid == public_key.paramset_nid))
        return true;
    KV_ENG_ERR(KV_ENG_NEW_P11_EVP_PKEY, XTENG_R_WRONG_KEY);
    return false;
}

}  // namespace

// Cleanup changes along the way: until kv_eng_gost_key_init succeeds, the parts and data are freed
// by hand; afterwards hard_ec_release does it. The public object is temporary and is released on
// each path that read it. *algorithm_nid is written on success alone.
int hard_ec_key_new(EC_KEY *ec_key, kv_eng_p11_sess *session, CK_OBJECT_HANDLE private_key,
                    CK_OBJECT_HANDLE public_key, int *algorithm_nid)
{
    const kv_eng_gost_key_ops *ops = kv_eng_lazy_ops_get(hard_ec_table, fill_hard_ec);
    auto *data = ops == nullptr ? nullptr : static_cast<hard_ec_key *>(OPENSSL_zalloc(sizeof(hard_ec_key)));
    if (data == nullptr)
        return 0;
    // With CK_INVALID_HANDLE the private object keeps its zeroed state, which the other methods
    // test with p11_object_is_empty.
    if (private_key != CK_INVALID_HANDLE && !p11_gost_private_key_new(&data->private_key, session, private_key)) {
        OPENSSL_free(data);
        return 0;
    }
    p11_gost_public_key public_object;
    if (!p11_gost_public_key_new(&public_object, session, public_key)) {
        release_parts(data);
        OPENSSL_free(data);
        return 0;
    }
    if (!halves_of_one_key(data->private_key, public_object)) {
        p11_gost_public_key_release(&public_object);
        release_parts(data);
        OPENSSL_free(data);
        return 0;
    }
    // Either object could name the algorithm when both exist, since halves_of_one_key has just
    // found them equal; the public one serves when it stands alone.
    const p11_gost_key &named = p11_object_is_empty(data->private_key) ? public_object : data->private_key;
    const int algorithm = named.algorithm_nid;
    const int paramset = named.paramset_nid;
    data->dealer = p11_dealer_new<gost_dealer>(session);
    kv_eng_key key{ops, data};
    if (!kv_eng_gost_key_init(&key, ec_key, algorithm, paramset)) {
        p11_gost_public_key_release(&public_object);
        release_parts(data);
        OPENSSL_free(data);
        return 0;
    }
    // Has to precede the release of public_object, whose bytes it reads. A failure from here on
    // goes through hard_ec_release, as the key is already initialised.
    int ok = kv_eng_gost_key_set_pub_key(&key, public_object.value.data, public_object.value.length);
    p11_gost_public_key_release(&public_object);
    if (!ok) {
        hard_ec_release(&key);
        return 0;
    }
    *algorithm_nid = algorithm;
    return 1;
}
