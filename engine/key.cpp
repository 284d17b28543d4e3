/*
 * Ties the engine's own key data to OpenSSL's EC_KEY and RSA objects and supplies the operation
 * tables used on it. A constructor allocates the data, its init step stores table and data in two
 * ex_data slots of the OpenSSL object, and the lookups later rebuild the pair from those slots.
 * Tables are layered: a fill routine first lays down the base entries, which refuse, then replaces
 * those its family supports. The slot indices are process-wide state and must be allocated before
 * a key is bound; until then binding fails and lookups yield the base key.
 */
#include "key.h"

#include <openssl/crypto.h>
#include <openssl/engine.h>
#include <openssl/err.h>

#include "crypto/ec.h"
#include "object.h"
#include "xteng_err.h"

static const char *const kv_eng_err_file = "engine/key";

namespace {

// {table pointer index, data pointer index}; 0 until allocated, kept for the process.
struct ex_index_pair {
    int ops = 0;
    int data = 0;
};
// Two separate pairs, because OpenSSL numbers ex_data indices per class: an EC_KEY index means
// nothing on an RSA.
ex_index_pair ec_indices;
ex_index_pair rsa_indices;

// Leaves a nonzero index alone, so repeated calls allocate nothing new. With no callbacks given,
// OpenSSL does not free what a slot points to: the key's release entry has to do that.
int alloc_index(int *index, int class_index, const char *name)
{
    // Index 0 would be indistinguishable from "not allocated": ask again for another one.
    while (*index == 0) {
        int got = CRYPTO_get_ex_new_index(class_index, 0, const_cast<char *>(name), nullptr, nullptr, nullptr);
        if (got < 0)
            return 0;
        *index = got;
    }
    return 1;
}

// The 0 returned is also NID_undef, so the result cannot be mistaken for an algorithm.
int base_get_algorithm_nid(const kv_eng_key *)
{
    KV_ENG_ERR(XT_GET_ALGORITHM_NID, XTENG_R_FUNCTION_NOT_PERMITTED);
    return 0;
}

int base_sign(const kv_eng_key *, const unsigned char *, size_t, unsigned char *, size_t *, void *)
{
    KV_ENG_ERR(KV_ENG_EC_KEY_SIGN, XTENG_R_FUNCTION_NOT_PERMITTED);
    return 0;
}

int base_verify(const kv_eng_key *, const unsigned char *, size_t, const unsigned char *, size_t)
{
    KV_ENG_ERR(KV_ENG_EC_KEY_VERIFY, XTENG_R_FUNCTION_NOT_PERMITTED);
    return 0;
}

int base_encrypt(const kv_eng_key *, EVP_PKEY_CTX *, unsigned char *, size_t *, const unsigned char *, size_t,
                 EVP_PKEY *)
{
    KV_ENG_ERR(KV_ENG_ENCRYPT, XTENG_R_FUNCTION_NOT_PERMITTED);
    return 0;
}

int base_invalidate(const kv_eng_key *)
{
    KV_ENG_ERR(KV_ENG_INVALIDATE, XTENG_R_FUNCTION_NOT_PERMITTED);
    return 0;
}

// Frees the data without unbinding anything, since a base key has no link to an OpenSSL object.
void base_release(const kv_eng_key *self)
{
    if (self->data != nullptr)
        OPENSSL_free(self->data);
}

// ECDSA family.
void ecdsa_release(const kv_eng_key *self)
{
    auto *data = static_cast<kv_eng_ecdsa_key_data *>(self->data);
    if (data == nullptr)
        return;
    // Rebind the base key before the free, or the EC_KEY's slot would keep pointing at freed
    // memory and the next lookup would hand it out. The EC_KEY is only borrowed and stays alive.
    kv_eng_ec_key_set_key(data->ec_key, kv_eng_key_ops_get(), nullptr);
    OPENSSL_free(data);
}

// Reads the data unchecked, so the key must not be a null one.
int ecdsa_get_curve_nid(const kv_eng_key *self)
{
    return static_cast<const kv_eng_ecdsa_key_data *>(self->data)->curve_nid;
}

int ecdsa_derive(const kv_eng_key *, unsigned char **, size_t *, const EC_POINT *, const EC_KEY *)
{
    KV_ENG_ERR(KV_ENG_DERIVE, XTENG_R_FUNCTION_NOT_PERMITTED);
    return 0;
}

// RSA family.
void rsa_release(const kv_eng_key *self)
{
    auto *data = static_cast<kv_eng_rsa_key_data *>(self->data);
    if (data == nullptr)
        return;
    // Unbind first, free second, as for EC keys.
    kv_eng_rsa_set_key(data->rsa, kv_eng_key_ops_get(), nullptr);
    OPENSSL_free(data);
}

int rsa_get_algorithm_nid(const kv_eng_key *self)
{
    return static_cast<const kv_eng_rsa_key_data *>(self->data)->algorithm_nid;
}

kv_eng_lazy_ops<kv_eng_key_ops> base_table;
kv_eng_lazy_ops<kv_eng_ecdsa_key_ops> ecdsa_table;
kv_eng_lazy_ops<kv_eng_rsa_key_ops> rsa_table;

}  // namespace

void kv_eng_key_ops_fill(kv_eng_key_ops *ops)
{
    ops->family = kv_eng_key_family::base;
    ops->release = base_release;
    ops->get_algorithm_nid = base_get_algorithm_nid;
    ops->sign = base_sign;
    ops->verify = base_verify;
    ops->encrypt = base_encrypt;
    ops->invalidate = base_invalidate;
}

// The parent's entries go in first; filled last, they would overwrite the overrides with refusals.
// Sign, verify, encrypt, invalidate and get_algorithm_nid stay refusing here, so the algorithm NID
// kept in the data is not reported through this table.
void kv_eng_ecdsa_key_ops_fill(kv_eng_ecdsa_key_ops *ops)
{
    kv_eng_key_ops_fill(ops);
    ops->family = kv_eng_key_family::ecdsa;
    ops->release = ecdsa_release;
    ops->get_curve_nid = ecdsa_get_curve_nid;
    ops->derive = ecdsa_derive;
}

void kv_eng_rsa_key_ops_fill(kv_eng_rsa_key_ops *ops)
{
    kv_eng_key_ops_fill(ops);
    ops->family = kv_eng_key_family::rsa;
    ops->release = rsa_release;
    ops->get_algorithm_nid = rsa_get_algorithm_nid;
}

const kv_eng_key_ops *kv_eng_key_ops_get() { return kv_eng_lazy_ops_get(base_table, kv_eng_key_ops_fill); }

const kv_eng_ecdsa_key_ops *kv_eng_ecdsa_key_ops_get()
{
    return kv_eng_lazy_ops_get(ecdsa_table, kv_eng_ecdsa_key_ops_fill);
}

const kv_eng_rsa_key_ops *kv_eng_rsa_key_ops_get() { return kv_eng_lazy_ops_get(rsa_table, kv_eng_rsa_key_ops_fill); }

kv_eng_key kv_eng_base_key() { return {kv_eng_key_ops_get(), nullptr}; }

// Either half missing counts as no key, which covers both the base key and the {null, null} of a
// failed constructor.
bool kv_eng_key_is_null(const kv_eng_key &key) { return key.ops == nullptr || key.data == nullptr; }

kv_eng_key_family kv_eng_key_family_of(const kv_eng_key &key)
{
    // The null test comes first so that a missing table is not dereferenced.
    return kv_eng_key_is_null(key) ? kv_eng_key_family::base : key.ops->family;
}

// Needs key->data already allocated. It binds key->ops, not the family's own table, so a derived
// table is found again by the lookups.
int kv_eng_ecdsa_key_init(kv_eng_key *key, EC_KEY *ec_key, int algorithm_nid, int curve_nid)
{
    auto *data = static_cast<kv_eng_ecdsa_key_data *>(key->data);
    data->ec_key = ec_key;
    data->algorithm_nid = algorithm_nid;
    data->curve_nid = curve_nid;
    if (!kv_eng_ec_key_set_key(ec_key, key->ops, key->data)) {
        KV_ENG_ERR(KV_ENG_EC_KEY_INIT, ERR_R_INTERNAL_ERROR);
        return 0;
    }
    EC_GROUP *group = EC_GROUP_new_by_curve_name(curve_nid);
    // EC_KEY_set_group stores a copy, so the local group is freed on both paths; EC_GROUP_free
    // accepts the null left by an unknown curve.
    int ok = group != nullptr && EC_KEY_set_group(ec_key, group);
    EC_GROUP_free(group);
    if (!ok) {
        // Undo the binding, because the caller frees the data once 0 is returned.
        kv_eng_ec_key_set_key(ec_key, kv_eng_key_ops_get(), nullptr);
        KV_ENG_ERR(KV_ENG_EC_KEY_INIT, XTENG_R_NO_EC_GROUP);
    }
    return ok;
}

kv_eng_key kv_eng_ecdsa_key_new(EC_KEY *ec_key, int algorithm_nid, int curve_nid)
{
    const kv_eng_ecdsa_key_ops *ops = kv_eng_ecdsa_key_ops_get();
    void *data = ops == nullptr ? nullptr : OPENSSL_zalloc(sizeof(kv_eng_ecdsa_key_data));
    if (data == nullptr)
        return {nullptr, nullptr};
    kv_eng_key key{ops, data};
    if (!kv_eng_ecdsa_key_init(&key, ec_key, algorithm_nid, curve_nid)) {
        // A plain free is enough: the failed init has not left this data bound.
        OPENSSL_free(data);
        return {nullptr, nullptr};
    }
    return key;
}

int kv_eng_ecdsa_key_set_pub_key(const kv_eng_key *key, const unsigned char *der, size_t length)
{
    return kv_eng_set_ossl_pub_key_from_octet_string(static_cast<kv_eng_ecdsa_key_data *>(key->data)->ec_key, der,
                                                     length);
}

// Binding is the last step that can fail, so unlike the EC version nothing has to be undone.
int kv_eng_rsa_key_init(kv_eng_key *key, RSA *rsa, int algorithm_nid)
{
    auto *data = static_cast<kv_eng_rsa_key_data *>(key->data);
    data->rsa = rsa;
    data->algorithm_nid = algorithm_nid;
    if (!kv_eng_rsa_set_key(rsa, key->ops, data)) {
        KV_ENG_ERR(KV_ENG_RSA_KEY_INIT, ERR_R_INTERNAL_ERROR);
        return 0;
    }
    return 1;
}

kv_eng_key kv_eng_rsa_key_new(RSA *rsa, int algorithm_nid)
{
    const kv_eng_rsa_key_ops *ops = kv_eng_rsa_key_ops_get();
    void *data = ops == nullptr ? nullptr : OPENSSL_zalloc(sizeof(kv_eng_rsa_key_data));
    if (data == nullptr)
        return {nullptr, nullptr};
    kv_eng_key key{ops, data};
    if (!kv_eng_rsa_key_init(&key, rsa, algorithm_nid)) {
        OPENSSL_free(data);
        return {nullptr, nullptr};
    }
    return key;
}

// Stops at the first failure; a later call resumes there, since finished indices are skipped.
int kv_eng_key_ex_indices_alloc()
{
    return alloc_index(&ec_indices.ops, CRYPTO_EX_INDEX_EC_KEY, "kvengine ec_key")
           && alloc_index(&ec_indices.data, CRYPTO_EX_INDEX_EC_KEY, "kvengine ec_key")
           && alloc_index(&rsa_indices.ops, CRYPTO_EX_INDEX_RSA, "kvengine rsa")
           && alloc_index(&rsa_indices.data, CRYPTO_EX_INDEX_RSA, "kvengine rsa");
}

// Overwrites the slots without releasing what they held, so an earlier key has to be released
// first.
int kv_eng_ec_key_set_key(EC_KEY *ec_key, const kv_eng_key_ops *ops, void *data)
{
    if (ec_key == nullptr || ec_indices.ops == 0
        || !EC_KEY_set_ex_data(ec_key, ec_indices.ops, const_cast<kv_eng_key_ops *>(ops)))
        return 0;
    return EC_KEY_set_ex_data(ec_key, ec_indices.data, data);
}

int kv_eng_rsa_set_key(RSA *rsa, const kv_eng_key_ops *ops, void *data)
{
    if (rsa == nullptr || rsa_indices.ops == 0
        || !RSA_set_ex_data(rsa, rsa_indices.ops, const_cast<kv_eng_key_ops *>(ops)))
        return 0;
    return RSA_set_ex_data(rsa, rsa_indices.data, data);
}

// The pair is returned by value, but its data still belongs to the bound key: it is valid until
// release and is not the caller's to free.
kv_eng_key kv_eng_ec_key_get_key(const EC_KEY *ec_key)
{
    if (ec_key == nullptr || ec_indices.ops == 0)
        return kv_eng_base_key();
    auto *ops = static_cast<const kv_eng_key_ops *>(EC_KEY_get_ex_data(ec_key, ec_indices.ops));
    void *data = EC_KEY_get_ex_data(ec_key, ec_indices.data);
    // Also the path taken after a release, which leaves the base table with null data.
    if (ops == nullptr || data == nullptr)
        return kv_eng_base_key();
    return {ops, data};
}

kv_eng_key kv_eng_rsa_get_key(const RSA *rsa)
{
    if (rsa == nullptr || rsa_indices.ops == 0)
        return kv_eng_base_key();
    auto *ops = static_cast<const kv_eng_key_ops *>(RSA_get_ex_data(rsa, rsa_indices.ops));
    void *data = RSA_get_ex_data(rsa, rsa_indices.data);
    if (ops == nullptr || data == nullptr)
        return kv_eng_base_key();
    return {ops, data};
}

// On success *pkey owns the EC_KEY, yet *ec_key is not cleared, so the caller must not free it
// then. On failure the caller still owns it.
int kv_eng_assign_ec_key(EVP_PKEY **pkey, EC_KEY **ec_key, int nid)
{
    ENGINE *supplier = nullptr;
    const EVP_PKEY_ASN1_METHOD *method = EVP_PKEY_asn1_find(&supplier, nid);
    ENGINE *ours = kv_eng_get0_engine();
    // A null supplier means the method did not come from an engine; the key would then bypass this
    // engine's ASN.1 code, so it is refused.
    int ok = method != nullptr && supplier != nullptr && ours != nullptr && supplier == ours
             && EVP_PKEY_assign(*pkey, nid, *ec_key);
    // EVP_PKEY_asn1_find returned a functional reference, which must be given back whether or not
    // the engine matched.
    if (supplier != nullptr)
        ENGINE_finish(supplier);
    if (!ok)
        KV_ENG_ERR(KV_ENG_NEW_P11_EVP_PKEY, XTENG_R_ENGINE_NOT_DEFAULT);
    return ok;
}
