// GOST 28147-89 crypter: parameter sets and CryptoPro key meshing.
#include <cstring>

#include <openssl/err.h>
#include <openssl/objects.h>

#include "crypter/families.h"
#include "crypto/ids.h"
#include "object.h"
#include "orig/gost_asn1.h"
#include "xteng_err.h"

static const char *const kv_eng_err_file = "engine/crypter/gost89_crypter";

namespace {

// As in the OMAC crypter, base must stay first, because data_of casts the base pointer to this
// type.
struct gost89_data {
    kv_eng_crypter_data base;
    // 0 turns key meshing off, and a positive value is the section size.
    int32_t key_meshing;  // -1: not set
    // NID of the parameter set, from which gost89_alg_id gets the library's cipher id.
    int32_t paramset;
};

gost89_data *data_of(kv_eng_crypter *c) { return reinterpret_cast<gost89_data *>(c->data); }

const kv_eng_crypter_ops *gost89_ops();

// The base part is cloned first, and the two settings are copied only if that worked. On failure
// the result has ops set but null data.
kv_eng_crypter gost89_clone(kv_eng_crypter *c, EVP_CIPHER_CTX *destination)
{
    kv_eng_crypter copy = {gost89_ops(), kv_eng_crypter_alloc_data(sizeof(gost89_data), destination)};
    if (copy.data == nullptr)
        return copy;
    if (!kv_eng_crypter_clone(c, &copy)) {
        copy.ops->release(&copy);
        return {gost89_ops(), nullptr};
    }
    data_of(&copy)->key_meshing = data_of(c)->key_meshing;
    data_of(&copy)->paramset = data_of(c)->paramset;
    return copy;
}

// Only EVP_CTRL_KEY_MESH is handled, and the argument is stored as it comes; gost89_params
// interprets it later. Other requests return -1, not 0.
int gost89_ctrl(kv_eng_crypter *c, int type, int argument, void *)
{
    if (type != EVP_CTRL_KEY_MESH)
        return -1;
    data_of(c)->key_meshing = argument;
    return 1;
}

unsigned gost89_alg_id(kv_eng_crypter *c) { return kv_eng_gost89_cipher_id(data_of(c)->paramset); }

// Translates key_meshing into two fields. 0 gives no key change and section 0; -1 gives the
// default key change with section 0; 1024 gives the default key change with section 1024.
// params->iv points into the EVP context and is no copy.
crypt_cipher_params *gost89_params(kv_eng_crypter *c, crypt_cipher_params *params)
{
    EVP_CIPHER_CTX *ctx = c->data->ctx;
    int32_t meshing = data_of(c)->key_meshing;
    params->mode = kv_eng_cipher_mode(EVP_CIPHER_flags(EVP_CIPHER_CTX_cipher(ctx)), true);
    params->key_change = meshing == 0 ? CRYPT_KEY_CHANGE_NONE : CRYPT_KEY_CHANGE_DEFAULT;
    params->section_size = meshing > 0 ? static_cast<uint64_t>(meshing) : 0;
    params->gamma_size = 0;
    params->iv = EVP_CIPHER_CTX_iv_noconst(ctx);
    params->iv_len = static_cast<uint64_t>(EVP_CIPHER_CTX_get_iv_length(ctx));
    return params;
}

// Encodes the IV and the parameter set's OID. The structure is built, encoded into a buffer that
// i2d allocates, and stored in type; both temporaries are freed on success and failure alike.
int kv_eng_gost89_crypter_param_to_asn1(kv_eng_crypter *c, ASN1_TYPE *type)
{
    EVP_CIPHER_CTX *ctx = c->data->ctx;
    GOST_CIPHER_PARAMS *params = GOST_CIPHER_PARAMS_new();
    unsigned char *der = nullptr;
    int length = -1;
    if (params != nullptr
        && ASN1_OCTET_STRING_set(params->iv, EVP_CIPHER_CTX_iv(ctx), EVP_CIPHER_CTX_get_iv_length(ctx))) {
        // The new structure already holds an object in this field, which is released before the
        // pointer is replaced. OBJ_nid2obj gives a built-in object that GOST_CIPHER_PARAMS_free
        // leaves alone.
        ASN1_OBJECT_free(params->enc_param_set);
        params->enc_param_set = OBJ_nid2obj(data_of(c)->paramset);
        length = i2d_GOST_CIPHER_PARAMS(params, &der);
    }
    int ok = length > 0 && kv_eng_crypter_set_sequence(type, der, length);
    if (!ok)
        KV_ENG_ERR(KV_ENG_GOST89_CRYPTER_PARAM_TO_ASN1, ERR_R_MALLOC_FAILURE);
    OPENSSL_free(der);
    GOST_CIPHER_PARAMS_free(params);
    return ok ? 1 : -1;
}

// Takes the IV and parameter set from the message. Both are checked before either is stored, so a
// refused value leaves the crypter as it was. Returns 1 on success and -1 on failure.
int kv_eng_gost89_crypter_asn1_to_param(kv_eng_crypter *c, ASN1_TYPE *type)
{
    long length = 0;
    const unsigned char *der = kv_eng_crypter_get_sequence(type, &length);
    if (der == nullptr) {
        KV_ENG_ERR(KV_ENG_GOST89_CRYPTER_ASN1_TO_PARAM, ERR_R_PASSED_INVALID_ARGUMENT);
        return -1;
    }
    // Parameters have to arrive before the cipher is prepared; afterwards they are refused.
    if (c->data->prepared) {
        KV_ENG_ERR(KV_ENG_GOST89_CRYPTER_ASN1_TO_PARAM, XTENG_R_WRONG_CONTEXT);
        return -1;
    }
    // d2i advances der, which is only a local pointer. params is a separate object and is freed
    // below whatever the checks find.
    GOST_CIPHER_PARAMS *params = d2i_GOST_CIPHER_PARAMS(nullptr, &der, length);
    if (params == nullptr) {
        KV_ENG_ERR(KV_ENG_GOST89_CRYPTER_ASN1_TO_PARAM, ERR_R_PASSED_INVALID_ARGUMENT);
        return -1;
    }
    EVP_CIPHER_CTX *ctx = c->data->ctx;
    int iv_length = EVP_CIPHER_CTX_get_iv_length(ctx);
    int nid = OBJ_obj2nid(params->enc_param_set);
    int result = -1;
    // The length must equal the context's IV length, since that many bytes are copied below.
    if (ASN1_STRING_length(params->iv) != iv_length)
        KV_ENG_ERR(KV_ENG_GOST89_CRYPTER_ASN1_TO_PARAM, XTENG_R_INVALID_IV_LENGTH);
    else if (nid == NID_undef)
        KV_ENG_ERR(KV_ENG_GOST89_CRYPTER_ASN1_TO_PARAM, XTENG_R_INVALID_CIPHER_PARAM_OID);
    else {
        data_of(c)->paramset = nid;
        std::memcpy(EVP_CIPHER_CTX_iv_noconst(ctx), ASN1_STRING_get0_data(params->iv), iv_length);
        result = 1;
    }
    GOST_CIPHER_PARAMS_free(params);
    return result;
}

// The base entries must go in first, as the assignments replace some of them. Release and init
// stay those of the base.
void fill_gost89(kv_eng_crypter_ops *ops)
{
    kv_eng_crypter_fill_base(ops);
    ops->clone = gost89_clone;
    ops->ctrl = gost89_ctrl;
    ops->param_to_asn1 = kv_eng_gost89_crypter_param_to_asn1;
    ops->asn1_to_param = kv_eng_gost89_crypter_asn1_to_param;
    ops->get_alg_id = gost89_alg_id;
    ops->get_params = gost89_params;
}

kv_eng_lazy_ops<kv_eng_crypter_ops> gost89_table;

const kv_eng_crypter_ops *gost89_ops() { return kv_eng_lazy_ops_get(gost89_table, fill_gost89); }

}  // namespace

// Picks the starting parameter set by cipher: NID_gost89_cnt gets CryptoPro set A, the other four
// get TC26 set Z. ASN.1 parameters can replace it later. An unknown NID or an unavailable table
// gives two null fields, while a failed allocation gives ops with null data.
kv_eng_crypter kv_eng_gost89_crypter_new(int nid, EVP_CIPHER_CTX *ctx)
{
    int paramset;
    switch (nid) {
    case NID_id_Gost28147_89:
    case NID_gost89_cnt_12:
    case NID_gost89_cbc:
    case NID_gost89_ecb:
        paramset = NID_id_tc26_gost_28147_param_Z;
        break;
    case NID_gost89_cnt:
        paramset = NID_id_Gost28147_89_CryptoPro_A_ParamSet;
        break;
    default:
        KV_ENG_ERR(KV_ENG_GOST89_CRYPTER_INIT, XTENG_R_WRONG_CONTEXT);
        return {nullptr, nullptr};
    }
    const kv_eng_crypter_ops *ops = gost89_ops();
    if (ops == nullptr)
        return {nullptr, nullptr};
    kv_eng_crypter c = {ops, kv_eng_crypter_alloc_data(sizeof(gost89_data), ctx)};
    if (c.data != nullptr) {
        data_of(&c)->key_meshing = -1;
        data_of(&c)->paramset = paramset;
    }
    return c;
}
