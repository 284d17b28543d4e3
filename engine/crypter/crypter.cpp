/*
 * Provides the cipher behaviour that the crypter families share, and picks the family for a NID.
 * Setting a key only stores a copy; the first cipher_update calls kv_eng_crypter_prepare_cipher,
 * which asks the family for algorithm and parameters, keys a crypt cipher and passes it to
 * set_cipher_context, where the key copy is wiped. Setting a key again ends the running cipher and
 * returns to the stored-key state. Families replace single entries of the ops table, so shared
 * code calls through the table where their version must run.
 */
#include "crypter/crypter.h"

#include <cstring>

#include <openssl/crypto.h>
#include <openssl/err.h>

#include "engine.h"
#include "object.h"
#include "xteng_err.h"

static const char *const kv_eng_err_file = "engine/crypter/crypter";

namespace {

// Leaves the data with neither cipher nor key, so a new key must be set before more data can be
// processed.
void end_cipher(kv_eng_crypter_data *data)
{
    if (data->enc)
        crypt_cipher_encrypt_final(data->cipher);
    else
        crypt_cipher_decrypt_final(data->cipher);
    crypt_cipher_free(data->cipher);
    data->cipher = nullptr;
    data->prepared = 0;
}

void free_key(kv_eng_crypter_data *data)
{
    // The length is read from the EVP context at this moment, so it must still equal the length
    // the key was allocated with.
    OPENSSL_secure_clear_free(data->key, static_cast<size_t>(kv_eng_crypter_key_length(data)));
    data->key = nullptr;
}

void base_release(kv_eng_crypter *c)
{
    if (c->data == nullptr)
        return;
    kv_eng_crypter_release_base(c->data);
    OPENSSL_free(c->data);
    c->data = nullptr;
}

// Takes ownership of the cipher. The key copy goes first, which keeps key and cipher from being
// held together.
int base_set_cipher_context(kv_eng_crypter *c, crypt_cipher *cipher, int enc)
{
    free_key(c->data);
    c->data->cipher = cipher;
    c->data->enc = enc ? 1 : 0;
    c->data->prepared = 1;
    return 1;
}

int kv_eng_crypter_cipher_update(kv_eng_crypter *c, unsigned char *out, const unsigned char *in, size_t length)
{
    // Parameters and direction are read here, on the first data, so settings made between init and
    // that point still count.
    if (!c->data->prepared && !kv_eng_crypter_prepare_cipher(c))
        return 0;
    kv_eng_crypter_data *data = c->data;
    int rc;
    // Only identical pointers select the in-place calls; partly overlapping buffers go to the
    // two-buffer calls.
    if (out == in)
        rc = data->enc ? crypt_cipher_encrypt_inplace(data->cipher, out, length)
                       : crypt_cipher_decrypt_inplace(data->cipher, out, length);
    else
        rc = data->enc ? crypt_cipher_encrypt(data->cipher, in, out, length)
                       : crypt_cipher_decrypt(data->cipher, in, out, length);
    if (rc != CRYPT_OK) {
        KV_ENG_ERR_CRYPT(KV_ENG_CRYPTER_CIPHER_UPDATE, rc);
        return 0;
    }
    return 1;
}

}  // namespace

int kv_eng_crypter_key_length(const kv_eng_crypter_data *data) { return EVP_CIPHER_CTX_get_key_length(data->ctx); }

void kv_eng_crypter_fill_base(kv_eng_crypter_ops *ops)
{
    ops->release = base_release;
    ops->init = kv_eng_crypter_init;
    ops->cipher_update = kv_eng_crypter_cipher_update;
    ops->set_cipher_context = base_set_cipher_context;
    ops->set1_key = kv_eng_crypter_set1_key;
}

kv_eng_crypter_data *kv_eng_crypter_alloc_data(size_t size, EVP_CIPHER_CTX *ctx)
{
    auto *data = static_cast<kv_eng_crypter_data *>(OPENSSL_zalloc(size));
    if (data == nullptr) {
        KV_ENG_ERR(ALLOC_DATA, ERR_R_MALLOC_FAILURE);
        return nullptr;
    }
    data->ctx = ctx;
    return data;
}

void kv_eng_crypter_release_base(kv_eng_crypter_data *data)
{
    // The prepared flag tells which of the two secrets exists: the running cipher, or the key
    // copy, which may still be null.
    if (data->prepared)
        end_cipher(data);
    else
        free_key(data);
}

int kv_eng_crypter_set1_key(kv_eng_crypter *c, const unsigned char *key)
{
    kv_eng_crypter_data *data = c->data;
    if (data->prepared)
        end_cipher(data);
    size_t length = static_cast<size_t>(kv_eng_crypter_key_length(data));
    // An unused earlier key leaves its buffer behind, and that buffer is overwritten instead of
    // reallocated.
    if (data->key == nullptr) {
        data->key = static_cast<unsigned char *>(OPENSSL_secure_malloc(length));
        if (data->key == nullptr) {
            KV_ENG_ERR(KV_ENG_CRYPTER_SET1_KEY, ERR_R_MALLOC_FAILURE);
            return 0;
        }
    }
    std::memcpy(data->key, key, length);
    return 1;
}

int kv_eng_crypter_init(kv_eng_crypter *c, const unsigned char *key, const unsigned char *iv, int)
{
    // Goes through the table so that a family can also key its own state. A null key or IV leaves
    // the current one in place, so both can arrive in separate calls.
    if (key != nullptr && !c->ops->set1_key(c, key))
        return 0;
    if (iv != nullptr)
        std::memcpy(EVP_CIPHER_CTX_iv_noconst(c->data->ctx), iv, EVP_CIPHER_CTX_get_iv_length(c->data->ctx));
    return 1;
}

int kv_eng_crypter_clone(kv_eng_crypter *source, kv_eng_crypter *destination)
{
    kv_eng_crypter_data *from = source->data;
    if (from->prepared) {
        crypt_cipher *copy = nullptr;
        int rc = crypt_cipher_dup(from->cipher, &copy);
        if (rc != CRYPT_OK) {
            KV_ENG_ERR_CRYPT(KV_ENG_CRYPTER_CLONE, rc);
            return 0;
        }
        // The destination's own entry takes over the duplicate, and with it the source's
        // direction.
        return destination->ops->set_cipher_context(destination, copy, from->enc);
    }
    // Calls the base setter directly, so family state that was copied beforehand is not keyed
    // again. A source without a key is a valid, empty clone.
    return from->key == nullptr || kv_eng_crypter_set1_key(destination, from->key);
}

int kv_eng_crypter_prepare_cipher(kv_eng_crypter *c)
{
    kv_eng_crypter_data *data = c->data;
    if (data->key == nullptr) {
        KV_ENG_ERR(KV_ENG_CRYPTER_PREPARE_CIPHER, XTENG_R_WRONG_KEY);
        return 0;
    }
    crypt_cipher_params params{};
    c->ops->get_params(c, &params);
    crypt_cipher *cipher = nullptr;
    int rc = crypt_cipher_new(kv_eng_get0_crypt(), c->ops->get_alg_id(c), &cipher);
    if (rc != CRYPT_OK) {
        KV_ENG_ERR_CRYPT(KV_ENG_CRYPTER_PREPARE_CIPHER, rc);
        return 0;
    }
    int enc = EVP_CIPHER_CTX_is_encrypting(data->ctx);
    size_t length = static_cast<size_t>(kv_eng_crypter_key_length(data));
    rc = enc ? crypt_cipher_encrypt_init(cipher, data->key, length, &params)
             : crypt_cipher_decrypt_init(cipher, data->key, length, &params);
    if (rc != CRYPT_OK) {
        // The cipher has no owner yet, so it is freed here; the key copy stays.
        crypt_cipher_free(cipher);
        KV_ENG_ERR_CRYPT(KV_ENG_CRYPTER_PREPARE_CIPHER, rc);
        return 0;
    }
    return c->ops->set_cipher_context(c, cipher, enc);
}

#include "crypter/families.h"

kv_eng_crypter kv_eng_crypter_new_for_cipher(int nid, EVP_CIPHER_CTX *ctx)
{
    switch (nid) {
    case NID_id_Gost28147_89:
    case NID_gost89_cnt:
    case NID_gost89_cnt_12:
    case NID_gost89_cbc:
    case NID_gost89_ecb:
        return kv_eng_gost89_crypter_new(nid, ctx);
    case NID_magma_ctr_acpkm_omac:
    case NID_kuznyechik_ctr_acpkm_omac:
        return kv_eng_gost3412_omac_crypter_new(nid, ctx);
    // Every NID not listed above lands here, so a new cipher of another family needs its own case.
    default:
        return kv_eng_gost3412_crypter_new(nid, ctx);
    }
}

int kv_eng_crypter_set_sequence(ASN1_TYPE *type, const unsigned char *der, int length)
{
    ASN1_STRING *sequence = ASN1_STRING_new();
    if (sequence == nullptr || !ASN1_STRING_set(sequence, der, length)) {
        ASN1_STRING_free(sequence);
        return 0;
    }
    // ASN1_TYPE_set takes ownership of the string, so it is not freed here.
    ASN1_TYPE_set(type, V_ASN1_SEQUENCE, sequence);
    return 1;
}

const unsigned char *kv_eng_crypter_get_sequence(const ASN1_TYPE *type, long *length)
{
    if (type == nullptr || ASN1_TYPE_get(type) != V_ASN1_SEQUENCE)
        return nullptr;
    *length = ASN1_STRING_length(type->value.sequence);
    // The bytes still belong to the ASN1_TYPE and live only as long as its value.
    return ASN1_STRING_get0_data(type->value.sequence);
}
