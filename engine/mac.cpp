/*
 * Implements the GOST MACs as OpenSSL digests that take a key through a control call. The builder
 * makes an EVP_MD whose callbacks work on a mac_data held in the digest context: init creates the
 * cipher contexts, a control sets the key, then update and final compute the MAC. The Magma and
 * Kuznyechik MACs also carry a TLSTREE context, from which another control derives a fresh MAC key
 * for a sequence number. The key has to be set before data is added.
 */
#include "mac.h"

#include <openssl/err.h>

#include "crypt_context.h"
#include "crypto/crypt.h"
#include "crypto/ids.h"
#include "crypto/tlstree.h"
#include "engine.h"
#include "xteng_err.h"

static const char *const kv_eng_err_file = "engine/mac";

namespace {

struct mac_row {
    int nid;
    // Sizes are in bytes; block is reported to OpenSSL as the digest's input block size.
    int block;
    int mac_size;
    unsigned cipher_id;
};

constexpr mac_row rows[] = {
    {NID_id_Gost28147_89_MAC, 8, 4, CRYPT_ALG_GOST89_A},
    {NID_gost_mac_12, 8, 4, CRYPT_ALG_GOST89_Z},
    {NID_magma_mac, 8, 8, CRYPT_ALG_MAGMA},
    {NID_kuznyechik_mac, 16, 16, CRYPT_ALG_KUZNYECHIK},
};

// The one key length accepted, for raw keys, key records and derived keys alike.
constexpr int kKeyLength = 32;

// OpenSSL allocates this zero-filled as the digest's md_data, so null pointers mean "not created
// yet".
struct mac_data {
    crypt_cipher *mac;
    crypt_tlstree *tlstree;
    int mac_size;
};

const mac_row *row_of(int nid)
{
    for (const auto &row : rows)
        if (row.nid == nid)
            return &row;
    return nullptr;
}

bool has_tlstree(int nid) { return nid == NID_magma_mac || nid == NID_kuznyechik_mac; }

mac_data *data_of(EVP_MD_CTX *ctx) { return static_cast<mac_data *>(EVP_MD_CTX_md_data(ctx)); }

// Creates just the contexts that are missing and sets no key. An existing cipher context is kept
// even if nid names another algorithm, so a caller that changes the algorithm must free the
// contexts first.
int mac_init_internal(int nid, mac_data *data)
{
    const mac_row *row = row_of(nid);
    if (row == nullptr) {
        KV_ENG_ERR(MAC_INIT_INTERNAL, XTENG_R_WRONG_CONTEXT);
        return 0;
    }
    if (data->mac == nullptr) {
        int rc = crypt_cipher_new(kv_eng_get0_crypt(), row->cipher_id, &data->mac);
        if (rc != CRYPT_OK) {
            data->mac = nullptr;
            KV_ENG_ERR_CRYPT(MAC_INIT_INTERNAL, rc);
            return 0;
        }
    }
    if (has_tlstree(nid) && data->tlstree == nullptr) {
        int rc = crypt_tlstree_new(kv_eng_get0_crypt(), &data->tlstree);
        if (rc != CRYPT_OK) {
            data->tlstree = nullptr;
            // Drop the cipher context too, so that a failure does not leave one context without
            // the other.
            crypt_cipher_free(data->mac);
            data->mac = nullptr;
            KV_ENG_ERR_CRYPT(MAC_INIT_INTERNAL, rc);
            return 0;
        }
    }
    return 1;
}

int mac_init(EVP_MD_CTX *ctx)
{
    mac_data *data = data_of(ctx);
    const mac_row *row = row_of(EVP_MD_CTX_type(ctx));
    if (data == nullptr || row == nullptr) {
        KV_ENG_ERR(MAC_INIT, XTENG_R_WRONG_CONTEXT);
        return 0;
    }
    if (!mac_init_internal(row->nid, data))
        return 0;
    // Back to the full size: a length set earlier through EVP_MD_CTRL_XOF_LEN is lost here.
    data->mac_size = row->mac_size;
    return 1;
}

int mac_set_key(crypt_cipher *mac, const unsigned char *key)
{
    const crypt_mac_params defaults{};
    int rc = crypt_mac_init(mac, key, kKeyLength, &defaults);
    if (rc == CRYPT_OK)
        return 1;
    KV_ENG_ERR_CRYPT(MAC_SET_KEY, rc);
    return 0;
}

// Succeeds without doing anything for MACs that have no TLSTREE, so callers can chain it for every
// NID.
int mac_set_tlstree_key(int nid, mac_data *data, const unsigned char *key)
{
    if (!has_tlstree(nid))
        return 1;
    unsigned id = nid == NID_magma_mac ? CRYPT_ALG_MAGMA : CRYPT_ALG_KUZNYECHIK;
    int rc = crypt_tlstree_set_key(data->tlstree, key, kKeyLength, kv_eng_tlstree_masks(id));
    if (rc == CRYPT_OK)
        return 1;
    KV_ENG_ERR_CRYPT(MAC_SET_TLSTREE_KEY, rc);
    return 0;
}

int mac_update(EVP_MD_CTX *ctx, const void *bytes, size_t length)
{
    mac_data *data = data_of(ctx);
    if (data == nullptr) {
        KV_ENG_ERR(MAC_UPDATE, XTENG_R_WRONG_CONTEXT);
        return 0;
    }
    int rc = crypt_mac_update(data->mac, bytes, length);
    if (rc == CRYPT_OK)
        return 1;
    // An update before the key is set gets its own reason instead of the general translation.
    KV_ENG_ERR(MAC_UPDATE, rc == CRYPT_NOT_INITIALIZED ? XTENG_R_MAC_KEY_NOT_SET : kv_eng_crypt_reason(rc));
    return 0;
}

int mac_final(EVP_MD_CTX *ctx, unsigned char *out)
{
    mac_data *data = data_of(ctx);
    if (data == nullptr) {
        KV_ENG_ERR(MAC_FINAL, XTENG_R_WRONG_CONTEXT);
        return 0;
    }
    // Asks for mac_size bytes, which may be fewer than the full MAC: a Magma MAC set to 4 yields 4
    // bytes, not 8.
    size_t length = static_cast<size_t>(data->mac_size);
    int rc = crypt_mac_final(data->mac, out, &length);
    if (rc == CRYPT_OK)
        return 1;
    KV_ENG_ERR(MAC_FINAL, rc == CRYPT_NOT_INITIALIZED ? XTENG_R_MAC_KEY_NOT_SET : kv_eng_crypt_reason(rc));
    return 0;
}

// OpenSSL has already copied the md_data bytes, MAC size included; the context pointers
// are cleared first so that a failed copy never shares the source's contexts.
int mac_copy(EVP_MD_CTX *to, const EVP_MD_CTX *from)
{
    auto *source = static_cast<const mac_data *>(EVP_MD_CTX_md_data(from));
    // A source without data has nothing to duplicate, which counts as success.
    if (source == nullptr)
        return 1;
    mac_data *destination = data_of(to);
    if (destination == nullptr) {
        KV_ENG_ERR(MAC_COPY, XTENG_R_WRONG_CONTEXT);
        return 0;
    }
    destination->mac = nullptr;
    destination->tlstree = nullptr;
    if (source->mac != nullptr) {
        int rc = crypt_cipher_dup(source->mac, &destination->mac);
        if (rc != CRYPT_OK) {
            destination->mac = nullptr;
            KV_ENG_ERR_CRYPT(MAC_COPY, rc);
            return 0;
        }
    }
    if (source->tlstree != nullptr) {
        int rc = crypt_tlstree_dup(source->tlstree, &destination->tlstree);
        if (rc != CRYPT_OK) {
            destination->tlstree = nullptr;
            // The cipher context duplicated above stays with the destination and is freed by its
            // cleanup.
            KV_ENG_ERR_CRYPT(MAC_COPY, rc);
            return 0;
        }
    }
    return 1;
}

// Leaves both pointers null, so mac_init_internal builds new contexts and a repeated cleanup finds
// nothing to free twice.
void free_contexts(mac_data *data)
{
    crypt_cipher_free(data->mac);
    data->mac = nullptr;
    if (data->tlstree != nullptr) {
        crypt_tlstree_reset(data->tlstree);
        crypt_tlstree_free(data->tlstree);
        data->tlstree = nullptr;
    }
}

int mac_cleanup(EVP_MD_CTX *ctx)
{
    mac_data *data = data_of(ctx);
    if (data == nullptr) {
        KV_ENG_ERR(MAC_CLEANUP, XTENG_R_WRONG_CONTEXT);
        return 0;
    }
    // Frees only the contexts; the mac_data block itself belongs to OpenSSL.
    free_contexts(data);
    return 1;
}

// Starts from new contexts, so no input or key from before survives. The same key becomes the
// TLSTREE root and the first MAC key, which stays in use until a rekey.
int set_key(EVP_MD_CTX *ctx, mac_data *data, const unsigned char *key)
{
    free_contexts(data);
    if (!mac_init(ctx))
        return 0;
    // Makes a later EVP_DigestInit_ex skip mac_init, which would reset the MAC size.
    EVP_MD_CTX_set_flags(ctx, EVP_MD_CTX_FLAG_NO_INIT);
    return mac_set_tlstree_key(EVP_MD_CTX_type(ctx), data, key) && mac_set_key(data->mac, key);
}

// Lets the record choose another algorithm with an equally long MAC. NID_id_Gost28147_89_MAC and
// NID_gost_mac_12 both give 4 bytes and can stand in for each other; the 8-byte and 16-byte MACs
// match only themselves. A nid of 0 keeps the context's own.
int mac_set_key_with_custom_paramset(EVP_MD_CTX *ctx, mac_data *data, const kv_eng_mac_custom_key *record)
{
    int nid = record->nid != 0 ? record->nid : EVP_MD_CTX_type(ctx);
    const mac_row *row = row_of(nid);
    // The caller sized its output by the context's MAC: a longer MAC would be written past it.
    if (row == nullptr || row->mac_size != EVP_MD_CTX_get_size(ctx)) {
        KV_ENG_ERR(MAC_SET_KEY_WITH_CUSTOM_PARAMSET, XTENG_R_WRONG_CONTEXT);
        return 0;
    }
    free_contexts(data);
    if (!mac_init_internal(nid, data))
        return 0;
    data->mac_size = row->mac_size;
    EVP_MD_CTX_set_flags(ctx, EVP_MD_CTX_FLAG_NO_INIT);
    return mac_set_tlstree_key(nid, data, record->key) && mac_set_key(data->mac, record->key);
}

// Reads the 8 sequence bytes as a big-endian number: six zeros followed by 01 02 give 258. Only
// the MAC is rekeyed; the TLSTREE keeps its root key for the next sequence number.
int tlstree_rekey(mac_data *data, const unsigned char *sequence)
{
    uint64_t seq = 0;
    for (int i = 0; i < 8; ++i)
        seq = seq << 8 | sequence[i];
    unsigned char key[kKeyLength];
    int rc = crypt_tlstree_derive(data->tlstree, seq, key, sizeof key);
    if (rc != CRYPT_OK) {
        KV_ENG_ERR_CRYPT(MAC_CTRL, rc);
        return 0;
    }
    // The result is held back so that the scrub runs whether or not setting the key worked.
    int ok = mac_set_key(data->mac, key);
    kv_eng_scrub(key, sizeof key);  // the derived key does not stay on the stack
    return ok;
}

int mac_ctrl(EVP_MD_CTX *ctx, int type, int argument, void *pointer)
{
    mac_data *data = data_of(ctx);
    if (data == nullptr) {
        KV_ENG_ERR(MAC_CTRL, XTENG_R_WRONG_CONTEXT);
        return 0;
    }
    int nid = EVP_MD_CTX_type(ctx);
    switch (type) {
    case kv_eng_md_ctrl_set_key:
        if (pointer == nullptr) {
            KV_ENG_ERR(MAC_CTRL, ERR_R_PASSED_NULL_PARAMETER);
            return 0;
        }
        // The argument tells the two pointer types apart: 32 means raw key bytes, 0 means a
        // kv_eng_mac_custom_key record.
        if (argument == kKeyLength)
            return set_key(ctx, data, static_cast<const unsigned char *>(pointer));
        if (argument == 0)
            return mac_set_key_with_custom_paramset(ctx, data, static_cast<const kv_eng_mac_custom_key *>(pointer));
        KV_ENG_ERR(MAC_CTRL, XTENG_R_INVALID_MAC_KEY_SIZE);
        return 0;
    case EVP_MD_CTRL_XOF_LEN: {
        if (!has_tlstree(nid)) {
            KV_ENG_ERR(MAC_CTRL, XTENG_R_FUNCTION_NOT_PERMITTED);
            return 0;
        }
        // The MAC is at most one cipher block long.
        int longest = row_of(nid)->mac_size;
        // A positive argument with a null pointer sets the length, from 1 to 8 for Magma and 1 to
        // 16 for Kuznyechik; 0 with a pointer reads it back. Set it after the key, since setting a
        // key restores the full size.
        if (argument > 0 && argument <= longest && pointer == nullptr) {
            data->mac_size = argument;
            return 1;
        }
        if (argument == 0 && pointer != nullptr) {
            *static_cast<int *>(pointer) = data->mac_size;
            return 1;
        }
        KV_ENG_ERR(MAC_CTRL, ERR_R_PASSED_INVALID_ARGUMENT);
        return 0;
    }
    case kv_eng_md_ctrl_tlstree:
        if (!has_tlstree(nid)) {
            KV_ENG_ERR(MAC_CTRL, XTENG_R_FUNCTION_NOT_PERMITTED);
            return 0;
        }
        if (pointer == nullptr) {
            KV_ENG_ERR(MAC_CTRL, ERR_R_PASSED_NULL_PARAMETER);
            return 0;
        }
        return tlstree_rekey(data, static_cast<const unsigned char *>(pointer));
    default:
        KV_ENG_ERR(MAC_CTRL, 133);
        // -1 marks a control that is not supported, as distinct from 0 for one that failed.
        return -1;
    }
}

}  // namespace

// The caller owns the result and frees it with EVP_MD_meth_free. An unknown NID gives null without
// queuing an error.
EVP_MD *kv_eng_mac_builder(int nid)
{
    const mac_row *row = row_of(nid);
    if (row == nullptr)
        return nullptr;
    EVP_MD *md = EVP_MD_meth_new(nid, NID_undef);
    if (md == nullptr)
        return nullptr;
    // The XOF flag goes only to the TLSTREE MACs; with it, EVP_DigestFinalXOF passes the wanted
    // length to mac_ctrl before finishing.
    if (!EVP_MD_meth_set_result_size(md, row->mac_size) || !EVP_MD_meth_set_input_blocksize(md, row->block)
        || !EVP_MD_meth_set_app_datasize(md, sizeof(mac_data)) || !EVP_MD_meth_set_init(md, mac_init)
        || !EVP_MD_meth_set_update(md, mac_update) || !EVP_MD_meth_set_final(md, mac_final)
        || !EVP_MD_meth_set_copy(md, mac_copy) || !EVP_MD_meth_set_cleanup(md, mac_cleanup)
        || !EVP_MD_meth_set_ctrl(md, mac_ctrl) || (has_tlstree(nid) && !EVP_MD_meth_set_flags(md, EVP_MD_FLAG_XOF))) {
        EVP_MD_meth_free(md);
        return nullptr;
    }
    return md;
}
