// CTR-ACPKM-OMAC crypter (Magma, Kuznyechik): CTR-ACPKM encryption with an OMAC tag over
// the plaintext, both keyed from one key by KDF_TREE.
#include <cstring>

#include <openssl/err.h>
#include <openssl/x509.h>

#include "crypt_context.h"
#include "crypter/families.h"
#include "crypto/ids.h"
#include "engine.h"
#include "object.h"
#include "orig/gost_asn1.h"
#include "xteng_err.h"

static const char *const kv_eng_err_file = "engine/crypter/gost3412_omac_crypter";

namespace {

// Tag attribute of CMS AuthEnvelopedData with these ciphers.
constexpr const char *kTagAttribute = "1.2.643.7.1.0.6.1.1";
constexpr unsigned char kKdfLabel[] = "kdf tree";
constexpr size_t kSeedLength = 8;

// kv_eng_crypter stores a pointer to base, and data_of casts it back to omac_data, so base must
// stay the first member and the block must be allocated with sizeof(omac_data).
struct omac_data {
    kv_eng_crypter_data base;
    // Read by omac_params during preparation, so a change through EVP_CTRL_KEY_MESH has to come
    // before the first data.
    uint64_t section;
    crypt_cipher *mac;
    // When encrypting, finish leaves the encrypted tag here. When decrypting, the caller puts the
    // received tag here before the final call. Magma uses the first 8 bytes.
    unsigned char tag[16];
};

omac_data *data_of(kv_eng_crypter *c) { return reinterpret_cast<omac_data *>(c->data); }

// Whatever is not Magma is handled as Kuznyechik; the lengths below and the algorithm id follow
// from this test.
bool is_magma(kv_eng_crypter *c) { return EVP_CIPHER_CTX_get_nid(c->data->ctx) == NID_magma_ctr_acpkm_omac; }
// The part of the IV that starts the counter. The KDF seed follows directly after it.
size_t half_block(kv_eng_crypter *c) { return is_magma(c) ? 4 : 8; }
size_t tag_length(kv_eng_crypter *c) { return is_magma(c) ? 8 : 16; }

// Declared early because omac_clone needs the table, while fill_omac, which builds it, needs
// omac_clone.
const kv_eng_crypter_ops *omac_ops();

// Clearing c->data makes a second call return at once. The MAC is freed before the block because
// its pointer is stored inside.
void omac_release(kv_eng_crypter *c)
{
    if (c->data == nullptr)
        return;
    kv_eng_crypter_release_base(c->data);
    crypt_cipher_free(data_of(c)->mac);
    OPENSSL_free(c->data);
    c->data = nullptr;
}

// Copies a crypter, even in mid-message, into another EVP context. The MAC state is duplicated, so
// the two can go on separately. On failure the half-built copy is released and the result has ops
// set but data null, so callers test data.
kv_eng_crypter omac_clone(kv_eng_crypter *c, EVP_CIPHER_CTX *destination)
{
    kv_eng_crypter copy = {omac_ops(), kv_eng_crypter_alloc_data(sizeof(omac_data), destination)};
    if (copy.data == nullptr)
        return copy;
    data_of(&copy)->section = data_of(c)->section;
    std::memcpy(data_of(&copy)->tag, data_of(c)->tag, sizeof data_of(c)->tag);
    int rc = CRYPT_OK;
    if (data_of(c)->mac != nullptr) {
        rc = crypt_cipher_dup(data_of(c)->mac, &data_of(&copy)->mac);
        if (rc != CRYPT_OK) {
            // omac_release would otherwise free whatever the failed duplication left in this
            // field.
            data_of(&copy)->mac = nullptr;
            KV_ENG_ERR_CRYPT(KV_ENG_CRYPTER_CLONE, rc);
        }
    }
    if (rc != CRYPT_OK || !kv_eng_crypter_clone(c, &copy)) {
        copy.ops->release(&copy);
        return {omac_ops(), nullptr};
    }
    return copy;
}

// The MAC key is derived from the crypter's key, so a new key makes the running MAC useless and it
// is dropped. With an IV alone it stays until a preparation replaces it.
int omac_init(kv_eng_crypter *c, const unsigned char *key, const unsigned char *iv, int enc)
{
    if (key != nullptr) {
        crypt_cipher_free(data_of(c)->mac);
        data_of(c)->mac = nullptr;
    }
    return kv_eng_crypter_init(c, key, iv, enc);
}

unsigned omac_alg_id(kv_eng_crypter *c) { return is_magma(c) ? CRYPT_ALG_MAGMA : CRYPT_ALG_KUZNYECHIK; }

// params->iv points into the EVP context and is no copy, so the context has to outlive its use.
crypt_cipher_params *omac_params(kv_eng_crypter *c, crypt_cipher_params *params)
{
    params->mode = CRYPT_MODE_CTR;
    params->key_change = CRYPT_KEY_CHANGE_ACPKM;
    params->section_size = data_of(c)->section;
    params->gamma_size = 0;
    params->iv = EVP_CIPHER_CTX_iv_noconst(c->data->ctx);
    params->iv_len = half_block(c);
    return params;
}

// Derives the cipher and MAC keys and starts both contexts; reports its failures.
int kv_eng_gost3412_omac_crypter_prepare_cipher(kv_eng_crypter *c)
{
    kv_eng_crypter_data *base = c->data;
    if (base->key == nullptr) {
        KV_ENG_ERR(KV_ENG_GOST3412_OMAC_CRYPTER_PREPARE_CIPHER, XTENG_R_WRONG_KEY);
        return 0;
    }
    crypt_cipher_params params{};
    omac_params(c, &params);
    // sizeof kKdfLabel counts the terminating null, which serves as the zero byte: 9 + 8 = 17
    // bytes.
    unsigned char message[sizeof kKdfLabel + kSeedLength];  // label, zero byte, seed
    std::memcpy(message, kKdfLabel, sizeof kKdfLabel);
    // The seed is IV bytes 4 to 11 for Magma and 8 to 15 for Kuznyechik, so the derived keys
    // depend on the IV as well as on the key.
    std::memcpy(message + sizeof kKdfLabel, EVP_CIPHER_CTX_iv(base->ctx) + half_block(c), kSeedLength);
    unsigned char keys[64];
    crypt_cipher *cipher = nullptr, *mac = nullptr;
    crypt_ctx *crypt = kv_eng_get0_crypt();
    int enc = EVP_CIPHER_CTX_is_encrypting(base->ctx);
    const crypt_mac_params mac_defaults{};
    // One derivation yields 64 bytes: the first 32 key the cipher, the last 32 the MAC. Each later
    // step runs only while rc is CRYPT_OK, so the first failure is the one reported.
    int rc = crypt_kdf_tree(crypt, base->key, 32, message, sizeof message, 1, sizeof keys, 0, sizeof keys, keys);
    if (rc == CRYPT_OK)
        rc = crypt_cipher_new(crypt, omac_alg_id(c), &cipher);
    if (rc == CRYPT_OK)
        rc = crypt_cipher_new(crypt, omac_alg_id(c), &mac);
    if (rc == CRYPT_OK)
        rc = crypt_mac_init(mac, keys + 32, 32, &mac_defaults);
    if (rc == CRYPT_OK)
        rc = enc ? crypt_cipher_encrypt_init(cipher, keys, 32, &params)
                 : crypt_cipher_decrypt_init(cipher, keys, 32, &params);
    kv_eng_scrub(keys, sizeof keys);  // the derived keys do not stay on the stack
    if (rc != CRYPT_OK) {
        crypt_cipher_free(cipher);
        crypt_cipher_free(mac);
        KV_ENG_ERR_CRYPT(KV_ENG_GOST3412_OMAC_CRYPTER_PREPARE_CIPHER, rc);
        return 0;
    }
    // The old MAC is replaced only after both new contexts have started, so a failure above leaves
    // it in place.
    crypt_cipher_free(data_of(c)->mac);
    data_of(c)->mac = mac;
    return c->ops->set_cipher_context(c, cipher, enc);
}

int feed_mac(crypt_cipher *mac, const unsigned char *bytes, size_t length)
{
    int rc = crypt_mac_update(mac, bytes, length);
    if (rc != CRYPT_OK)
        KV_ENG_ERR_CRYPT(KV_ENG_GOST3412_OMAC_CRYPTER_CIPHER_UPDATE, rc);
    return rc == CRYPT_OK;
}

// The cipher context keeps its place in the key stream between calls, so their order matters.
// Equal pointers select the in-place functions.
int crypt_data(kv_eng_crypter_data *base, unsigned char *out, const unsigned char *in, size_t length)
{
    int rc;
    if (out == in)
        rc = base->enc ? crypt_cipher_encrypt_inplace(base->cipher, out, length)
                       : crypt_cipher_decrypt_inplace(base->cipher, out, length);
    else
        rc = base->enc ? crypt_cipher_encrypt(base->cipher, in, out, length)
                       : crypt_cipher_decrypt(base->cipher, in, out, length);
    if (rc != CRYPT_OK)
        KV_ENG_ERR_CRYPT(KV_ENG_GOST3412_OMAC_CRYPTER_CIPHER_UPDATE, rc);
    return rc == CRYPT_OK;
}

// Ends the message. The tag goes through the same CTR stream as the data, continuing where the
// last update stopped. Encrypting stores the result for the ctrl calls to hand out; decrypting
// recovers the sender's tag and compares it with the computed one. Returns 0 on success, as no
// output bytes are produced, and -1 on failure or mismatch.
int finish(kv_eng_crypter *c)
{
    kv_eng_crypter_data *base = c->data;
    omac_data *data = data_of(c);
    size_t length = tag_length(c);
    unsigned char computed[16];
    int rc = crypt_mac_final(data->mac, computed, &length);
    if (rc != CRYPT_OK) {
        KV_ENG_ERR_CRYPT(KV_ENG_GOST3412_OMAC_CRYPTER_CIPHER_UPDATE, rc);
        return -1;
    }
    if (base->enc) {
        if (!crypt_data(base, computed, computed, length))
            return -1;
        std::memcpy(data->tag, computed, length);
        return 0;
    }
    // This overwrites the stored tag with its decrypted form, so it must be set again before
    // another message is finished.
    if (!crypt_data(base, data->tag, data->tag, length))
        return -1;
    return CRYPTO_memcmp(computed, data->tag, length) == 0 ? 0 : -1;
}

// A null in with zero length ends the message, a null in with a length is an error, and a non-null
// in with zero length does nothing. Preparation waits for the first real call, so that key, IV,
// section size and ASN.1 parameters can arrive in separate steps.
int kv_eng_gost3412_omac_crypter_cipher_update(kv_eng_crypter *c, unsigned char *out, const unsigned char *in,
                                               size_t length)
{
    // The byte count is returned as an int, which could not hold a larger value.
    if (length > 0x7FFFFFFF) {
        KV_ENG_ERR(KV_ENG_GOST3412_OMAC_CRYPTER_CIPHER_UPDATE, XTENG_R_CRYPT_INVALID_LENGTH);
        return -1;
    }
    if (in == nullptr && length > 0)
        return -1;
    if (in != nullptr && length == 0)
        return 0;
    // The final call passes here too, so an empty message also gets a tag.
    if (!c->data->prepared && !kv_eng_gost3412_omac_crypter_prepare_cipher(c))
        return -1;
    if (in == nullptr)
        return finish(c);
    crypt_cipher *mac = data_of(c)->mac;
    // The MAC covers the plaintext, which sets the order. Encrypting must feed it before the
    // cipher runs, since an in-place call overwrites in; decrypting has the plaintext only
    // afterwards, in out. The caller learns of a tag mismatch only from the final call.
    if (c->data->enc) {
        if (!feed_mac(mac, in, length) || !crypt_data(c->data, out, in, length))
            return -1;
    } else if (!crypt_data(c->data, out, in, length) || !feed_mac(mac, out, length))
        return -1;
    return static_cast<int>(length);
}

// The length must match exactly, 8 for Magma and 16 for Kuznyechik; shortened tags are refused.
int tag_ctrl(kv_eng_crypter *c, int type, int argument, void *pointer)
{
    if (static_cast<size_t>(argument) != tag_length(c) || pointer == nullptr)
        return 0;
    if (type == EVP_CTRL_AEAD_GET_TAG)
        std::memcpy(pointer, data_of(c)->tag, tag_length(c));
    else
        std::memcpy(data_of(c)->tag, pointer, tag_length(c));
    return 1;
}

// With argument 0, pointer is the attribute stack to read the expected tag from, which has to
// happen before decryption ends. Otherwise it is the address of the stack to add the tag to, once
// encryption has ended.
int process_unprotected(kv_eng_crypter *c, int argument, void *pointer)
{
    if (pointer == nullptr)
        return -1;
    ASN1_OBJECT *attribute = OBJ_txt2obj(kTagAttribute, 1);
    if (attribute == nullptr)
        return -1;
    int result = -1;
    int length = static_cast<int>(tag_length(c));
    if (argument == 0) {
        auto *attributes = static_cast<STACK_OF(X509_ATTRIBUTE) *>(pointer);
        // With -3 OpenSSL returns null if the attribute occurs more than once or does not hold
        // exactly one value, so an ambiguous tag counts as missing.
        auto *tag = static_cast<ASN1_OCTET_STRING *>(
            X509at_get0_data_by_OBJ(attributes, attribute, -3, V_ASN1_OCTET_STRING));
        if (tag != nullptr && ASN1_STRING_length(tag) == length) {
            std::memcpy(data_of(c)->tag, ASN1_STRING_get0_data(tag), length);
            result = 1;
        }
    } else {
        auto **attributes = static_cast<STACK_OF(X509_ATTRIBUTE) **>(pointer);
        if (X509at_add1_attr_by_OBJ(attributes, attribute, V_ASN1_OCTET_STRING, data_of(c)->tag, length) != nullptr)
            result = 1;
    }
    ASN1_OBJECT_free(attribute);
    return result;
}

int omac_ctrl(kv_eng_crypter *c, int type, int argument, void *pointer)
{
    switch (type) {
    case EVP_CTRL_AEAD_GET_TAG:
    case EVP_CTRL_AEAD_SET_TAG:
        return tag_ctrl(c, type, argument, pointer);
    case EVP_CTRL_AEAD_TLS1_AAD:  // 0x16: answers the tag length
        if (argument != 0 || pointer == nullptr)
            return 0;
        *static_cast<int *>(pointer) = static_cast<int>(tag_length(c));
        return 1;
    // A non-zero argument with a null pointer sets the section size, and zero with a pointer to a
    // uint64_t reads it. Other combinations return 0.
    case EVP_CTRL_KEY_MESH:
        if (argument != 0 && pointer == nullptr) {
            data_of(c)->section = static_cast<uint64_t>(argument);
            return 1;
        }
        if (argument == 0 && pointer != nullptr) {
            *static_cast<uint64_t *>(pointer) = data_of(c)->section;
            return 1;
        }
        return 0;
    case EVP_CTRL_PROCESS_UNPROTECTED:
        return process_unprotected(c, argument, pointer);
    default:
        return 0;
    }
}

// Counter start and KDF seed travel together as one UKM: 4 + 8 = 12 bytes for Magma, 8 + 8 = 16
// for Kuznyechik. The reader below demands the same length.
int kv_eng_gost3412_omac_crypter_param_to_asn1(kv_eng_crypter *c, ASN1_TYPE *type)
{
    GOST2015_CIPHER_PARAMS *params = GOST2015_CIPHER_PARAMS_new();
    unsigned char *der = nullptr;
    int length = -1;
    int ukm_length = static_cast<int>(half_block(c) + kSeedLength);
    if (params != nullptr && ASN1_OCTET_STRING_set(params->ukm, EVP_CIPHER_CTX_iv(c->data->ctx), ukm_length))
        length = i2d_GOST2015_CIPHER_PARAMS(params, &der);
    int ok = length > 0 && kv_eng_crypter_set_sequence(type, der, length);
    if (!ok)
        KV_ENG_ERR(KV_ENG_GOST3412_OMAC_CRYPTER_PARAM_TO_ASN1, ERR_R_MALLOC_FAILURE);
    OPENSSL_free(der);
    GOST2015_CIPHER_PARAMS_free(params);
    return ok ? 1 : -1;
}

int kv_eng_gost3412_omac_crypter_asn1_to_param(kv_eng_crypter *c, ASN1_TYPE *type)
{
    long length = 0;
    const unsigned char *der = kv_eng_crypter_get_sequence(type, &length);
    if (der == nullptr) {
        KV_ENG_ERR(KV_ENG_GOST3412_OMAC_CRYPTER_ASN1_TO_PARAM, ERR_R_PASSED_INVALID_ARGUMENT);
        return -1;
    }
    // Once prepared, cipher_update does not read the IV again, so parameters arriving now would
    // have no effect.
    if (c->data->prepared) {
        KV_ENG_ERR(KV_ENG_GOST3412_OMAC_CRYPTER_ASN1_TO_PARAM, XTENG_R_WRONG_CONTEXT);
        return -1;
    }
    GOST2015_CIPHER_PARAMS *params = d2i_GOST2015_CIPHER_PARAMS(nullptr, &der, length);
    if (params == nullptr) {
        KV_ENG_ERR(KV_ENG_GOST3412_OMAC_CRYPTER_ASN1_TO_PARAM, ERR_R_PASSED_INVALID_ARGUMENT);
        return 0;
    }
    int ukm_length = static_cast<int>(half_block(c) + kSeedLength);
    int result = 0;
    if (ASN1_STRING_length(params->ukm) != ukm_length)
        KV_ENG_ERR(KV_ENG_GOST3412_OMAC_CRYPTER_ASN1_TO_PARAM, XTENG_R_INVALID_IV_LENGTH);
    else {
        std::memcpy(EVP_CIPHER_CTX_iv_noconst(c->data->ctx), ASN1_STRING_get0_data(params->ukm),
                    EVP_CIPHER_CTX_get_iv_length(c->data->ctx));
        result = 1;
    }
    GOST2015_CIPHER_PARAMS_free(params);
    return result;
}

// The base entries go in first and the assignments then replace those that differ; the reverse
// order would undo them.
void fill_omac(kv_eng_crypter_ops *ops)
{
    kv_eng_crypter_fill_base(ops);
    ops->release = omac_release;
    ops->clone = omac_clone;
    ops->init = omac_init;
    ops->cipher_update = kv_eng_gost3412_omac_crypter_cipher_update;
    ops->ctrl = omac_ctrl;
    ops->param_to_asn1 = kv_eng_gost3412_omac_crypter_param_to_asn1;
    ops->asn1_to_param = kv_eng_gost3412_omac_crypter_asn1_to_param;
    ops->get_alg_id = omac_alg_id;
    ops->get_params = omac_params;
}

kv_eng_lazy_ops<kv_eng_crypter_ops> omac_table;

const kv_eng_crypter_ops *omac_ops() { return kv_eng_lazy_ops_get(omac_table, fill_omac); }

}  // namespace

// Sets the default section size but no key. If the table is unavailable both fields are null; if
// the allocation fails ops is set and data is null, so the caller has to check data.
kv_eng_crypter kv_eng_gost3412_omac_crypter_new(int nid, EVP_CIPHER_CTX *ctx)
{
    const kv_eng_crypter_ops *ops = omac_ops();
    if (ops == nullptr)
        return {nullptr, nullptr};
    kv_eng_crypter c = {ops, kv_eng_crypter_alloc_data(sizeof(omac_data), ctx)};
    if (c.data != nullptr)
        data_of(&c)->section = nid == NID_magma_ctr_acpkm_omac ? 8192 : 262144;
    return c;
}
