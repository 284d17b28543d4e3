/*
 * Supplies a family of ciphers to OpenSSL through an ENGINE. A table describes their shapes;
 * creation builds a method for each row that the running library is new enough for, then registers
 * the names and aliases. The methods share one set of callbacks, which find the crypter in the
 * context's cipher data and forward to its ops. The built methods, their ids and their count are
 * kept in variables shared by creation, lookup and destruction, so names must be removed before
 * the methods behind them are freed.
 */
#include "cipher.h"


#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>

#include "crypter/crypter.h"
#include "method_table.h"
#include "xteng_err.h"

static const char *const kv_eng_err_file = "engine/cipher";

namespace {

struct cipher_row {
    // Lowest library version number for which the row is offered; a row above the running version
    // is skipped.
    unsigned long from_version;
    int nid;
    // 1 for the modes that work as a stream. In the table, padding is true just where this is
    // larger than 1.
    int block;
    int iv_length;
    unsigned long mode;
    bool padding;
    bool with_mac;
    // Changes how results are reported: cipher_operation then returns -1 on failure, since 0 is a
    // valid byte count.
    bool custom;
};

constexpr int kKeyLength = 32;

// The mode is what OpenSSL is told, not something to derive from the id: NID_gost89_cnt is
// declared as OFB, NID_kuznyechik_ctr as CTR.
constexpr cipher_row rows[] = {
    {0x10000001UL, NID_id_Gost28147_89, 1, 8, EVP_CIPH_CFB_MODE, false, false, false},
    {0x10000001UL, NID_gost89_cnt, 1, 8, EVP_CIPH_OFB_MODE, false, false, false},
    {0x10100001UL, NID_gost89_cnt_12, 1, 8, EVP_CIPH_OFB_MODE, false, false, false},
    {0x10100001UL, NID_gost89_cbc, 8, 8, EVP_CIPH_CBC_MODE, true, false, false},
    {0x10100001UL, NID_gost89_ecb, 8, 0, EVP_CIPH_ECB_MODE, true, false, false},
    {0x10100001UL, NID_kuznyechik_ecb, 16, 0, EVP_CIPH_ECB_MODE, true, false, false},
    {0x10100001UL, NID_kuznyechik_cbc, 16, 16, EVP_CIPH_CBC_MODE, true, false, false},
    {0x10100001UL, NID_kuznyechik_ofb, 1, 16, EVP_CIPH_OFB_MODE, false, false, false},
    {0x10100001UL, NID_kuznyechik_cfb, 1, 16, EVP_CIPH_CFB_MODE, false, false, false},
    {0x10100001UL, NID_kuznyechik_ctr, 1, 8, EVP_CIPH_CTR_MODE, false, false, false},
    {0x10101008UL, NID_kuznyechik_ctr_acpkm, 1, 8, EVP_CIPH_CTR_MODE, false, false, false},
    {0x30000000UL, NID_kuznyechik_ctr_acpkm_omac, 1, 16, EVP_CIPH_CTR_MODE, false, true, true},
    {0x10101008UL, NID_magma_ecb, 8, 0, EVP_CIPH_ECB_MODE, true, false, false},
    {0x10101008UL, NID_magma_cbc, 8, 8, EVP_CIPH_CBC_MODE, true, false, false},
    {0x10101008UL, NID_magma_ofb, 1, 8, EVP_CIPH_OFB_MODE, false, false, false},
    {0x10101008UL, NID_magma_cfb, 1, 8, EVP_CIPH_CFB_MODE, false, false, false},
    {0x10101008UL, NID_magma_ctr, 1, 4, EVP_CIPH_CTR_MODE, false, false, false},
    {0x10101008UL, NID_magma_ctr_acpkm, 1, 4, EVP_CIPH_CTR_MODE, false, false, false},
    {0x30000000UL, NID_magma_ctr_acpkm_omac, 1, 12, EVP_CIPH_CTR_MODE, false, true, true},
};

struct alias {
    const char *name;
    const char *target;
};

// An alias points to another registered name, not to a method, so nothing has to be freed for it.
constexpr alias aliases[] = {
    {"gost28147-cfb", "gost89"},
    {"gost28147-paramset_z-cbc", "gost89-cbc"},
    {"gost28147-paramset_a-cnt", "gost89-cnt"},
    {"gost28147-paramset_z-cnt", "gost89-cnt-12"},
    {"gost28147-paramset_z-ecb", "gost89-ecb"},
};
constexpr int alias_count = sizeof(aliases) / sizeof(aliases[0]);

// id-tc26-hmac-gost-3411-2012-512, the PBKDF2 PRF of every engine cipher.
constexpr int kPbePrfNid = NID_id_tc26_hmac_gost_3411_2012_512;

// The two arrays run in parallel: nids[i] is the id of ciphers[i]. The count stays 0 until every
// method is built, so a lookup never walks a half-filled array.
int count = 0;
int *nids = nullptr;
EVP_CIPHER **ciphers = nullptr;

kv_eng_crypter *crypter_of(EVP_CIPHER_CTX *ctx)
{
    // OpenSSL allocates this storage for each context with the size set in build, so the context
    // owns the struct, while what its data points to is freed by release.
    return static_cast<kv_eng_crypter *>(EVP_CIPHER_CTX_get_cipher_data(ctx));
}

// Declares crypter in the calling function and returns from that function when there is none. The
// failure value is a parameter because the callbacks report errors differently: 0 for init, -1 for
// the ASN.1 ones.
#define FETCH_CRYPTER(ctx, function, failure)                 \
    kv_eng_crypter *crypter = crypter_of(ctx);                 \
    if (crypter == nullptr || crypter->data == nullptr) {      \
        KV_ENG_ERR(function, XTENG_R_WRONG_CONTEXT);           \
        return failure;                                        \
    }

int cipher_init(EVP_CIPHER_CTX *ctx, const unsigned char *key, const unsigned char *iv, int enc)
{
    FETCH_CRYPTER(ctx, CIPHER_INIT, 0);
    return crypter->ops->init(crypter, key, iv, enc);
}

int cipher_operation(EVP_CIPHER_CTX *ctx, unsigned char *out, const unsigned char *in, size_t length)
{
    // Custom ciphers report failure as -1 (0 is a byte count), the others as 0.
    const bool custom = EVP_CIPHER_flags(EVP_CIPHER_CTX_cipher(ctx)) & EVP_CIPH_FLAG_CUSTOM_CIPHER;
    FETCH_CRYPTER(ctx, CIPHER_OPERATION, custom ? -1 : 0);
    return crypter->ops->cipher_update(crypter, out, in, length);
}

// Releasing leaves a crypter without data behind, so a second cleanup does nothing.
int cipher_cleanup(EVP_CIPHER_CTX *ctx)
{
    kv_eng_crypter *crypter = crypter_of(ctx);
    // A context without a crypter is not an error here, so the fetching macro is not used and
    // cleanup still succeeds.
    if (crypter != nullptr && crypter->data != nullptr)
        crypter->ops->release(crypter);
    return 1;
}

int cipher_param_to_asn1(EVP_CIPHER_CTX *ctx, ASN1_TYPE *type)
{
    FETCH_CRYPTER(ctx, CIPHER_PARAM_TO_ASN1, -1);
    return crypter->ops->param_to_asn1(crypter, type);
}

int cipher_asn1_to_param(EVP_CIPHER_CTX *ctx, ASN1_TYPE *type)
{
    FETCH_CRYPTER(ctx, CIPHER_ASN1_TO_PARAM, -1);
    return crypter->ops->asn1_to_param(crypter, type);
}

int cipher_ctrl(EVP_CIPHER_CTX *ctx, int type, int argument, void *pointer)
{
    // Handled before the crypter is fetched, because this request is what creates it; the check in
    // the macro would refuse it.
    if (type == EVP_CTRL_INIT) {
        kv_eng_crypter *slot = crypter_of(ctx);
        if (slot == nullptr) {
            KV_ENG_ERR(CIPHER_CTRL, XTENG_R_WRONG_CONTEXT);
            return 0;
        }
        *slot = kv_eng_crypter_new_for_cipher(EVP_CIPHER_CTX_get_nid(ctx), ctx);
        // A crypter without data means that creation failed, which becomes 0 for OpenSSL.
        return slot->data != nullptr;
    }
    // The answer is the same for all ciphers, so it needs no crypter and works on a context that
    // has none yet.
    if (type == EVP_CTRL_PBE_PRF_NID) {
        if (pointer == nullptr)
            return 0;
        *static_cast<int *>(pointer) = kPbePrfNid;
        return 1;
    }
    FETCH_CRYPTER(ctx, CIPHER_CTRL, 0);
    if (type == EVP_CTRL_COPY) {
        // Until the clone is stored, both contexts point to the same data, and cleaning up both
        // would release it twice.
        auto *destination = static_cast<EVP_CIPHER_CTX *>(pointer);
        kv_eng_crypter *slot = destination == nullptr ? nullptr : crypter_of(destination);
        if (slot == nullptr) {
            KV_ENG_ERR(CIPHER_CTRL, XTENG_R_WRONG_CONTEXT);
            return 0;
        }
        // OpenSSL copied the source's cipher data bytes; the clone replaces that alias.
        *slot = crypter->ops->clone(crypter, destination);
        // If the clone has no data, the copy fails and cipher_cleanup has nothing to release in
        // the destination.
        return slot->data != nullptr;
    }
    return crypter->ops->ctrl(crypter, type, argument, pointer);
}

unsigned long flags_of(const cipher_row &row)
{
    // CUSTOM_IV leaves the IV to the crypter, and ALWAYS_CALL_INIT means init is also called
    // without a key. CTRL_INIT and CUSTOM_COPY make OpenSSL send the two control requests that
    // create and clone the crypter.
    unsigned long flags = row.mode | EVP_CIPH_CUSTOM_IV | EVP_CIPH_ALWAYS_CALL_INIT | EVP_CIPH_CTRL_INIT
                          | EVP_CIPH_CUSTOM_COPY;
    if (!row.padding)
        flags |= EVP_CIPH_NO_PADDING;
    if (row.custom)
        flags |= EVP_CIPH_FLAG_CUSTOM_CIPHER;
    if (row.with_mac)
        flags |= EVP_CIPH_FLAG_CIPHER_WITH_MAC;
    return flags;
}

EVP_CIPHER *build(const cipher_row &row)
{
    EVP_CIPHER *cipher = EVP_CIPHER_meth_new(row.nid, row.block, kKeyLength);
    if (cipher == nullptr)
        return nullptr;
    // The chain stops at the first setter that fails, and the method is then freed, so the caller
    // gets a complete method or null.
    if (!EVP_CIPHER_meth_set_iv_length(cipher, row.iv_length) || !EVP_CIPHER_meth_set_flags(cipher, flags_of(row))
        || !EVP_CIPHER_meth_set_init(cipher, cipher_init) || !EVP_CIPHER_meth_set_do_cipher(cipher, cipher_operation)
        || !EVP_CIPHER_meth_set_cleanup(cipher, cipher_cleanup)
        || !EVP_CIPHER_meth_set_impl_ctx_size(cipher, sizeof(kv_eng_crypter))
        || !EVP_CIPHER_meth_set_set_asn1_params(cipher, cipher_param_to_asn1)
        || !EVP_CIPHER_meth_set_get_asn1_params(cipher, cipher_asn1_to_param)
        || !EVP_CIPHER_meth_set_ctrl(cipher, cipher_ctrl)) {
        EVP_CIPHER_meth_free(cipher);
        return nullptr;
    }
    return cipher;
}

int engine_ciphers(ENGINE *, const EVP_CIPHER **out, const int **out_nids, int nid)
{
    // OpenSSL uses this callback in two ways: without an output pointer it asks for the list of
    // ids and their number, otherwise for the method of one id.
    if (out == nullptr) {
        *out_nids = nids;
        return count;
    }
    if ((*out = kv_eng::find_method(ciphers, nids, count, nid)) != nullptr)
        return 1;
    KV_ENG_ERR(ENGINE_CIPHERS, ERR_R_PASSED_INVALID_ARGUMENT);
    *out = nullptr;
    return 0;
}

int remove_names(int nid) { return kv_eng::remove_object_names(nid, OBJ_NAME_TYPE_CIPHER_METH); }

// Takes a count, not an index: with 3 it removes entries 2, 1 and 0. A failure is remembered but
// does not stop the loop, so the remaining names still go.
int remove_cipher_names(int last)
{
    int ok = 1;
    for (int i = last - 1; i >= 0; --i)
        ok &= remove_names(nids[i]);
    return ok;
}

int remove_aliases(int last)
{
    int ok = 1;
    for (int i = last - 1; i >= 0; --i)
        ok &= OBJ_NAME_remove(aliases[i].name, OBJ_NAME_TYPE_CIPHER_METH);
    return ok;
}

void free_all(int made)
{
    // The methods go before the array that holds them. Clearing the variables afterwards makes a
    // repeated call harmless and lets creation start afresh.
    for (int i = made - 1; i >= 0; --i)
        EVP_CIPHER_meth_free(ciphers[i]);
    OPENSSL_free(ciphers);
    OPENSSL_free(nids);
    ciphers = nullptr;
    nids = nullptr;
    count = 0;
}

int fail_create(ENGINE *e, int made)
{
    // Also used when one of the two allocations failed: OPENSSL_free accepts null, and with made
    // at 0 the ciphers array is not read.
    free_all(made);
    ENGINE_set_ciphers(e, nullptr);
    return 0;
}

}  // namespace

int kv_eng_create_ciphers(ENGINE *e)
{
    if (!ENGINE_set_ciphers(e, engine_ciphers))
        return 0;
    // Asked at run time, so the choice follows the library actually loaded, not the headers
    // compiled against.
    unsigned long version = OpenSSL_version_num();
    int offered = 0;
    for (const auto &row : rows)
        offered += row.from_version <= version;
    nids = static_cast<int *>(OPENSSL_zalloc(sizeof(int) * offered));
    ciphers = static_cast<EVP_CIPHER **>(OPENSSL_zalloc(sizeof(EVP_CIPHER *) * offered));
    if (nids == nullptr || ciphers == nullptr) {
        KV_ENG_ERR(CREATE_CIPHERS, ERR_R_MALLOC_FAILURE);
        return fail_create(e, 0);
    }
    int made = 0;
    for (const auto &row : rows) {
        if (row.from_version > version)
            continue;
        nids[made] = row.nid;
        ciphers[made] = build(row);
        // The failed slot holds null and is not counted in made, so only finished methods are
        // freed.
        if (ciphers[made] == nullptr)
            return fail_create(e, made);
        ++made;
    }
    count = made;
    // If registration fails at i = 2, names 1 and 0 are removed again, but all the methods are
    // freed, since every one was already built.
    for (int i = 0; i < count; ++i)
        if (!EVP_add_cipher(ciphers[i])) {
            remove_cipher_names(i);
            return fail_create(e, count);
        }
    for (int i = 0; i < alias_count; ++i)
        if (!OBJ_NAME_add(aliases[i].name, OBJ_NAME_TYPE_CIPHER_METH | OBJ_NAME_ALIAS, aliases[i].target)) {
            // Undone in reverse: the aliases added so far, then all cipher names, then the methods
            // that those names refer to.
            remove_aliases(i);
            remove_cipher_names(count);
            return fail_create(e, count);
        }
    return 1;
}

int kv_eng_destroy_ciphers(ENGINE *e)
{
    int ok = remove_aliases(alias_count);
    // Has to run before free_all, which resets both the ids and the count that this step reads.
    ok &= remove_cipher_names(count);
    free_all(count);
    // Done whatever the earlier steps returned; the result is 1 only if none of them failed.
    ok &= ENGINE_set_ciphers(e, nullptr);
    return ok;
}
