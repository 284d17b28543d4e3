// GOST R 34.12-2015 crypter (Magma, Kuznyechik) with CTR-ACPKM sections and TLSTREE re-keying.
#include <cstring>

#include <openssl/err.h>

#include "crypt_context.h"
#include "crypter/families.h"
#include "crypto/ids.h"
#include "crypto/tlstree.h"
#include "engine.h"
#include "object.h"
#include "orig/gost_asn1.h"
#include "xteng_err.h"

static const char *const kv_eng_err_file = "engine/crypter/gost3412_crypter";

namespace {

// Extends the shared data with the ACPKM section size and the TLSTREE state. The base must stay
// the first member, because data_of casts the base pointer to this type and the base code casts
// nothing back.
struct gost3412_data {
    kv_eng_crypter_data base;
    uint64_t section;
    crypt_tlstree *tlstree;
};

gost3412_data *data_of(kv_eng_crypter *c) { return reinterpret_cast<gost3412_data *>(c->data); }

int nid_of(kv_eng_crypter *c) { return EVP_CIPHER_CTX_get_nid(c->data->ctx); }

bool is_acpkm(int nid) { return nid == NID_magma_ctr_acpkm || nid == NID_kuznyechik_ctr_acpkm; }

// Decides the algorithm for the whole family: a NID missing from this list is run as Kuznyechik.
bool is_magma(int nid)
{
    switch (nid) {
    case NID_magma_ctr_acpkm:
    case NID_magma_ecb:
    case NID_magma_ctr:
    case NID_magma_ofb:
    case NID_magma_cbc:
    case NID_magma_cfb:
        return true;
    default:
        return false;
    }
}

// Declared early because gost3412_clone needs the table, while the function that fills the table
// needs gost3412_clone.
const kv_eng_crypter_ops *gost3412_ops();

void release_tlstree(gost3412_data *data)
{
    crypt_tlstree_reset(data->tlstree);
    crypt_tlstree_free(data->tlstree);
    data->tlstree = nullptr;
}

void gost3412_release(kv_eng_crypter *c)
{
    if (c->data == nullptr)
        return;
    // The base part must go first, while the record that holds its key or cipher is still
    // allocated.
    kv_eng_crypter_release_base(c->data);
    release_tlstree(data_of(c));
    OPENSSL_free(c->data);
    c->data = nullptr;
}

// Copies the section size and the TLSTREE state before the base state. That order matters:
// kv_eng_crypter_clone uses the base key setter, which does not touch the tree, so a source
// working on a derived record key still passes on the tree it derives from. On failure the partial
// copy is released and a handle with null data is returned.
kv_eng_crypter gost3412_clone(kv_eng_crypter *c, EVP_CIPHER_CTX *destination)
{
    kv_eng_crypter copy = {gost3412_ops(), kv_eng_crypter_alloc_data(sizeof(gost3412_data), destination)};
    if (copy.data == nullptr)
        return copy;
    data_of(&copy)->section = data_of(c)->section;
    int rc = crypt_tlstree_dup(data_of(c)->tlstree, &data_of(&copy)->tlstree);
    if (rc != CRYPT_OK) {
        // Makes sure the release below does not act on a half-made tree.
        data_of(&copy)->tlstree = nullptr;
        KV_ENG_ERR_CRYPT(KV_ENG_GOST3412_CRYPTER_CLONE, rc);
    }
    if (rc != CRYPT_OK || !kv_eng_crypter_clone(c, &copy)) {
        copy.ops->release(&copy);
        return {gost3412_ops(), nullptr};
    }
    return copy;
}

int gost3412_init(kv_eng_crypter *c, const unsigned char *key, const unsigned char *iv, int enc)
{
    if (iv != nullptr)
        std::memcpy(const_cast<unsigned char *>(EVP_CIPHER_CTX_original_iv(c->data->ctx)), iv,
                    EVP_CIPHER_CTX_get_iv_length(c->data->ctx));
    return kv_eng_crypter_init(c, key, iv, enc);
}

unsigned gost3412_alg_id(kv_eng_crypter *c) { return is_magma(nid_of(c)) ? CRYPT_ALG_MAGMA : CRYPT_ALG_KUZNYECHIK; }

// Makes the given key the root of the TLSTREE and also the key for plain use without records. The
// tree is keyed first, so if that fails the base key or running cipher is left as it was.
int kv_eng_gost3412_crypter_set1_key_(kv_eng_crypter *c, const unsigned char *key)
{
    crypt_tlstree *tlstree = data_of(c)->tlstree;
    crypt_tlstree_reset(tlstree);
    int rc = crypt_tlstree_set_key(tlstree, key, static_cast<size_t>(kv_eng_crypter_key_length(c->data)),
                                   kv_eng_tlstree_masks(gost3412_alg_id(c)));
    if (rc != CRYPT_OK) {
        KV_ENG_ERR_CRYPT(KV_ENG_GOST3412_CRYPTER_SET1_KEY_, rc);
        return 0;
    }
    return kv_eng_crypter_set1_key(c, key);
}

crypt_cipher_params *gost3412_params(kv_eng_crypter *c, crypt_cipher_params *params)
{
    EVP_CIPHER_CTX *ctx = c->data->ctx;
    params->mode = kv_eng_cipher_mode(EVP_CIPHER_flags(EVP_CIPHER_CTX_cipher(ctx)), false);
    params->key_change = is_acpkm(nid_of(c)) ? CRYPT_KEY_CHANGE_ACPKM : CRYPT_KEY_CHANGE_DEFAULT;
    // Read when the cipher is prepared, so a section size set later applies only after the next
    // key.
    params->section_size = data_of(c)->section;
    params->gamma_size = 0;
    // Borrows the context's working IV buffer instead of copying it, so the parameters must not
    // outlive the context.
    params->iv = EVP_CIPHER_CTX_iv_noconst(ctx);
    params->iv_len = static_cast<uint64_t>(EVP_CIPHER_CTX_get_iv_length(ctx));
    return params;
}

uint64_t read_be64(const unsigned char *bytes)
{
    uint64_t value = 0;
    for (int i = 0; i < 8; ++i)
        value = value << 8 | bytes[i];
    return value;
}

// Key and IV of TLS record `seq` (RFC 9189): the TLSTREE key, and the IV as original IV + seq.
int set_tlstree_record(kv_eng_crypter *c, uint64_t seq)
{
    unsigned char key[32];
    int rc = crypt_tlstree_derive(data_of(c)->tlstree, seq, key, sizeof key);
    if (rc != CRYPT_OK) {
        KV_ENG_ERR_CRYPT(KV_ENG_GOST3412_CRYPTER_CTRL, rc);
        return 0;
    }
    // Calls the base setter, not the table entry: the family's version would make this record key
    // the new root of the tree, and later records would derive from the wrong key. It also ends
    // the previous record's cipher, so the next data start a new one with the IV computed below.
    int ok = kv_eng_crypter_set1_key(c, key);
    kv_eng_scrub(key, sizeof key);  // the derived key does not stay on the stack
    EVP_CIPHER_CTX *ctx = c->data->ctx;
    // Big-endian addition over the whole IV: the 16-byte IVs are wider than the sequence number.
    const unsigned char *original = EVP_CIPHER_CTX_original_iv(ctx);
    unsigned char *current = EVP_CIPHER_CTX_iv_noconst(ctx);
    // Works from the last byte to the first, using one byte of seq each time. With an original IV
    // ending in 00 FF and seq 1, the last sum is 0x100, which stores 00 and carries 1, and the
    // next byte becomes 01. After eight bytes seq is zero and only the carry moves on; a carry out
    // of the first byte is dropped.
    unsigned carry = 0;
    for (int i = EVP_CIPHER_CTX_get_iv_length(ctx) - 1; i >= 0; --i, seq >>= 8) {
        unsigned sum = original[i] + static_cast<unsigned>(seq & 0xFF) + carry;
        current[i] = static_cast<unsigned char>(sum);
        carry = sum >> 8;
    }
    return ok;
}

int kv_eng_gost3412_crypter_ctrl(kv_eng_crypter *c, int type, int argument, void *pointer)
{
    switch (type) {
    case EVP_CTRL_KEY_MESH:
        if (!is_acpkm(nid_of(c))) {
            KV_ENG_ERR(KV_ENG_GOST3412_CRYPTER_CTRL, XTENG_R_FUNCTION_NOT_PERMITTED);
            return 0;
        }
        // One control serves both directions: a non-zero argument with a null pointer sets the
        // section size, a zero argument with a pointer reads it, and the other two combinations
        // are rejected.
        if (argument != 0 && pointer == nullptr) {
            data_of(c)->section = static_cast<uint64_t>(argument);
            return 1;
        }
        if (argument == 0 && pointer != nullptr) {
            *static_cast<uint64_t *>(pointer) = data_of(c)->section;
            return 1;
        }
        KV_ENG_ERR(KV_ENG_GOST3412_CRYPTER_CTRL, ERR_R_PASSED_INVALID_ARGUMENT);
        return 0;
    case EVP_CTRL_TLSTREE:
        if (pointer == nullptr || (argument != 0 && argument != 1)) {
            KV_ENG_ERR(KV_ENG_GOST3412_CRYPTER_CTRL, ERR_R_PASSED_INVALID_ARGUMENT);
            return 0;
        }
        // The pointer gives the sequence number as eight big-endian bytes, and the argument is
        // taken off it: bytes ending in 05 with argument 1 select record 4.
        return set_tlstree_record(c, read_be64(static_cast<const unsigned char *>(pointer)) - argument);
    default:
        KV_ENG_ERR(KV_ENG_GOST3412_CRYPTER_CTRL, 133);
        return -1;
    }
}

// Writes the original IV, not the working one, so the parameters do not depend on records
// processed since. The ukm field is the IV followed by eight zero bytes; an 8-byte IV gives 16
// bytes.
int kv_eng_gost3412_crypter_param_to_asn1(kv_eng_crypter *c, ASN1_TYPE *type)
{
    EVP_CIPHER_CTX *ctx = c->data->ctx;
    int iv_length = EVP_CIPHER_CTX_get_iv_length(ctx);
    unsigned char ukm[EVP_MAX_IV_LENGTH + 8] = {};
    std::memcpy(ukm, EVP_CIPHER_CTX_original_iv(ctx), iv_length);
    GOST2015_CIPHER_PARAMS *params = GOST2015_CIPHER_PARAMS_new();
    unsigned char *der = nullptr;
    // Stays -1 when an allocation fails, so the steps below run for both outcomes and cleanup is
    // in one place.
    int length = -1;
    if (params != nullptr && ASN1_OCTET_STRING_set(params->ukm, ukm, iv_length + 8))
        length = i2d_GOST2015_CIPHER_PARAMS(params, &der);
    int ok = length > 0 && kv_eng_crypter_set_sequence(type, der, length);
    if (!ok)
        KV_ENG_ERR(KV_ENG_GOST3412_CRYPTER_PARAM_TO_ASN1, ERR_R_MALLOC_FAILURE);
    // The encoder allocated this buffer, and the sequence holds its own copy.
    OPENSSL_free(der);
    GOST2015_CIPHER_PARAMS_free(params);
    return ok ? 1 : -1;
}

int kv_eng_gost3412_crypter_asn1_to_param(kv_eng_crypter *c, ASN1_TYPE *type)
{
    long length = 0;
    const unsigned char *der = kv_eng_crypter_get_sequence(type, &length);
    if (der == nullptr) {
        KV_ENG_ERR(KV_ENG_GOST3412_CRYPTER_ASN1_TO_PARAM, ERR_R_PASSED_INVALID_ARGUMENT);
        return -1;
    }
    // The IV is passed on when the cipher is prepared, so parameters are accepted only before the
    // first data.
    if (c->data->prepared) {
        KV_ENG_ERR(KV_ENG_GOST3412_CRYPTER_ASN1_TO_PARAM, XTENG_R_WRONG_CONTEXT);
        return -1;
    }
    // The decoder advances the local der pointer; the bytes inside type are not changed.
    GOST2015_CIPHER_PARAMS *params = d2i_GOST2015_CIPHER_PARAMS(nullptr, &der, length);
    if (params == nullptr) {
        KV_ENG_ERR(KV_ENG_GOST3412_CRYPTER_ASN1_TO_PARAM, ERR_R_PASSED_INVALID_ARGUMENT);
        return 0;
    }
    EVP_CIPHER_CTX *ctx = c->data->ctx;
    int iv_length = EVP_CIPHER_CTX_get_iv_length(ctx);
    int result = 0;
    // The length must match exactly, eight bytes more than the IV. Those trailing bytes are not
    // used here.
    if (ASN1_STRING_length(params->ukm) != iv_length + 8)
        KV_ENG_ERR(KV_ENG_GOST3412_CRYPTER_ASN1_TO_PARAM, XTENG_R_INVALID_IV_LENGTH);
    else {
        const unsigned char *ukm = ASN1_STRING_get0_data(params->ukm);
        std::memcpy(EVP_CIPHER_CTX_iv_noconst(ctx), ukm, iv_length);
        // Both copies are set, as in init, so that later records and re-encoding start from the
        // received IV.
        std::memcpy(const_cast<unsigned char *>(EVP_CIPHER_CTX_original_iv(ctx)), ukm, iv_length);
        result = 1;
    }
    GOST2015_CIPHER_PARAMS_free(params);
    return result;
}

void fill_gost3412(kv_eng_crypter_ops *ops)
{
    // Fills the shared entries first; the assignments after it replace release, init and set1_key,
    // so the order must stay.
    kv_eng_crypter_fill_base(ops);
    ops->release = gost3412_release;
    ops->clone = gost3412_clone;
    ops->init = gost3412_init;
    ops->ctrl = kv_eng_gost3412_crypter_ctrl;
    ops->param_to_asn1 = kv_eng_gost3412_crypter_param_to_asn1;
    ops->asn1_to_param = kv_eng_gost3412_crypter_asn1_to_param;
    ops->get_alg_id = gost3412_alg_id;
    ops->get_params = gost3412_params;
    ops->set1_key = kv_eng_gost3412_crypter_set1_key_;
}

kv_eng_lazy_ops<kv_eng_crypter_ops> gost3412_table;

const kv_eng_crypter_ops *gost3412_ops() { return kv_eng_lazy_ops_get(gost3412_table, fill_gost3412); }

}  // namespace

kv_eng_crypter kv_eng_gost3412_crypter_new(int nid, EVP_CIPHER_CTX *ctx)
{
    const kv_eng_crypter_ops *ops = gost3412_ops();
    if (ops == nullptr)
        return {nullptr, nullptr};
    kv_eng_crypter c = {ops, kv_eng_crypter_alloc_data(sizeof(gost3412_data), ctx)};
    if (c.data == nullptr)
        return c;
    // The default section is 1024 for Magma and 4096 for Kuznyechik in the ACPKM modes, and 0
    // elsewhere; EVP_CTRL_KEY_MESH can change it for those two modes.
    data_of(&c)->section = nid == NID_magma_ctr_acpkm ? 1024 : nid == NID_kuznyechik_ctr_acpkm ? 4096 : 0;
    int rc = crypt_tlstree_new(kv_eng_get0_crypt(), &data_of(&c)->tlstree);
    if (rc != CRYPT_OK) {
        data_of(&c)->tlstree = nullptr;
        KV_ENG_ERR_CRYPT(KV_ENG_GOST3412_CRYPTER_INIT, rc);
        // Neither key nor cipher exists yet, so freeing the record alone is enough.
        OPENSSL_free(c.data);
        c.data = nullptr;
    }
    return c;
}
