/*
 * Publishes GOST hashes and MACs to OpenSSL as EVP_MD methods of the engine. Creation builds one
 * method per table row that the running OpenSSL is new enough for, then registers their names;
 * engine_digests serves lookups from the resulting arrays. For the hashes, the EVP_MD_CTX carries
 * a kv_eng_digester in its md_data: init constructs it, update and final call through its ops
 * table, and cleanup releases it. Destruction must come after the last use of the methods, since
 * it frees them and the arrays.
 */
#include "digest.h"


#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>

#include "digester.h"
#include "mac.h"
#include "soft/soft_digester.h"
#include "method_table.h"
#include "xteng_err.h"

static const char *const kv_eng_err_file = "engine/digest";

namespace {

using builder = EVP_MD *(*)(int nid, int size, int block);

EVP_MD *build_hash(int nid, int size, int block);
EVP_MD *build_streebog(int nid, int size, int block);
EVP_MD *build_mac(int nid, int, int) { return kv_eng_mac_builder(nid); }

struct digest_row {
    unsigned long from_version;
    int nid;
    int size;
    int block;
    builder build;
};

// from_version is compared with OpenSSL_version_num(). Under the 1.1.0 release, 0x1010000f, the
// 0x10100001 rows pass and the 0x10101008 row does not, so six of the seven methods are offered.
constexpr digest_row rows[] = {
    {0x10000001UL, NID_id_GostR3411_94, 32, 32, build_hash},
    {0x10100001UL, NID_id_GostR3411_2012_256, 32, 64, build_streebog},
    {0x10100001UL, NID_id_GostR3411_2012_512, 64, 64, build_streebog},
    {0x10000001UL, NID_id_Gost28147_89_MAC, 4, 8, build_mac},
    {0x10100001UL, NID_gost_mac_12, 4, 8, build_mac},
    {0x10100001UL, NID_kuznyechik_mac, 16, 16, build_mac},
    {0x10101008UL, NID_magma_mac, 8, 8, build_mac},
};

// nids[i] and digests[i] describe the same method. count stays 0 until every method is built, so
// the arrays are not searched while half filled.
int count = 0;
int *nids = nullptr;
EVP_MD **digests = nullptr;

kv_eng_digester *digester_of(EVP_MD_CTX *ctx) { return static_cast<kv_eng_digester *>(EVP_MD_CTX_md_data(ctx)); }

// Resetting to the empty digester makes a second release a no-op.
void release_digester(kv_eng_digester *d)
{
    if (d->data != nullptr)
        d->ops->release(d);
    *d = kv_eng_digester_none();
}

int digest_init(EVP_MD_CTX *ctx)
{
    kv_eng_digester *d = digester_of(ctx);
    if (d == nullptr) {
        KV_ENG_ERR(DIGEST_INIT, XTENG_R_WRONG_CONTEXT);
        return 0;
    }
    // A context can be initialised again without a cleanup, so the old state goes first. On first
    // use OpenSSL has zeroed md_data, and the null data skips the ops call.
    release_digester(d);
    kv_eng_digester made = soft_digester_constructor(EVP_MD_CTX_type(ctx));
    if (made.data == nullptr)
        return 0;
    *d = made;
    return 1;
}

int digest_update(EVP_MD_CTX *ctx, const void *data, size_t length)
{
    kv_eng_digester *d = digester_of(ctx);
    if (d == nullptr || d->data == nullptr) {
        KV_ENG_ERR(DIGEST_UPDATE, XTENG_R_WRONG_CONTEXT);
        return 0;
    }
    return d->ops->update(d, data, length);
}

int digest_final(EVP_MD_CTX *ctx, unsigned char *out)
{
    kv_eng_digester *d = digester_of(ctx);
    if (d == nullptr || d->data == nullptr) {
        KV_ENG_ERR(DIGEST_FINAL, XTENG_R_WRONG_CONTEXT);
        return 0;
    }
    return d->ops->final(d, out, static_cast<size_t>(EVP_MD_CTX_size(ctx))) ? 1 : 0;
}

// OpenSSL has already copied the md_data bytes: replace the alias by a copy of its own.
int digest_copy(EVP_MD_CTX *to, const EVP_MD_CTX *from)
{
    auto *source = static_cast<kv_eng_digester *>(EVP_MD_CTX_md_data(from));
    if (source == nullptr)
        return 1;
    kv_eng_digester *destination = digester_of(to);
    if (destination == nullptr) {
        KV_ENG_ERR(DIGEST_COPY, XTENG_R_WRONG_CONTEXT);
        return 0;
    }
    *destination = kv_eng_digester_none();
    // With the alias already cleared, an uninitialised source or a failed dup leaves an empty
    // destination, so its cleanup cannot release the source's data a second time.
    if (source->data == nullptr)
        return 1;
    *destination = source->ops->dup(source);
    return destination->data != nullptr;
}

int digest_cleanup(EVP_MD_CTX *ctx)
{
    if (kv_eng_digester *d = digester_of(ctx))
        release_digester(d);
    return 1;
}

// Answers only the S/MIME micalg query: -1 means an unsupported command, 0 a failure. The string
// stored through ptr belongs to the caller.
int digest_ctrl(EVP_MD_CTX *ctx, int type, int, void *ptr)
{
    if (type != EVP_MD_CTRL_MICALG) {
        KV_ENG_ERR(DIGEST_CTRL, 133);
        return -1;
    }
    if (ptr == nullptr) {
        KV_ENG_ERR(DIGEST_CTRL, ERR_R_PASSED_NULL_PARAMETER);
        return 0;
    }
    char *micalg = get1_micalg_string(EVP_MD_CTX_type(ctx));
    *static_cast<char **>(ptr) = micalg;
    return micalg != nullptr;
}

EVP_MD *build_hash(int nid, int size, int block)
{
    EVP_MD *md = EVP_MD_meth_new(nid, NID_undef);
    if (md == nullptr)
        return nullptr;
    // The app data size makes OpenSSL allocate room for a kv_eng_digester in the context's
    // md_data.
    if (!EVP_MD_meth_set_result_size(md, size) || !EVP_MD_meth_set_input_blocksize(md, block)
        || !EVP_MD_meth_set_app_datasize(md, sizeof(kv_eng_digester)) || !EVP_MD_meth_set_init(md, digest_init)
        || !EVP_MD_meth_set_update(md, digest_update) || !EVP_MD_meth_set_final(md, digest_final)
        || !EVP_MD_meth_set_copy(md, digest_copy) || !EVP_MD_meth_set_cleanup(md, digest_cleanup)) {
        EVP_MD_meth_free(md);
        return nullptr;
    }
    return md;
}

EVP_MD *build_streebog(int nid, int size, int block)
{
    EVP_MD *md = build_hash(nid, size, block);
    if (md != nullptr
        && (!EVP_MD_meth_set_ctrl(md, digest_ctrl) || !EVP_MD_meth_set_flags(md, EVP_MD_FLAG_DIGALGID_ABSENT))) {
        EVP_MD_meth_free(md);
        return nullptr;
    }
    return md;
}

// OpenSSL calls this in two ways: with a null out it wants the NID list and its length, otherwise
// the method for one nid.
int engine_digests(ENGINE *, const EVP_MD **out, const int **out_nids, int nid)
{
    if (out == nullptr) {
        *out_nids = nids;
        return count;
    }
    if ((*out = kv_eng::find_method(digests, nids, count, nid)) != nullptr)
        return 1;
    KV_ENG_ERR(ENGINE_DIGESTS, ERR_R_PASSED_INVALID_ARGUMENT);
    *out = nullptr;
    return 0;
}

int remove_names(int nid) { return kv_eng::remove_object_names(nid, OBJ_NAME_TYPE_MD_METH); }

// Takes the number of methods built instead of reading count, which is still 0 while they are
// being built.
void free_all(int made)
{
    for (int i = made - 1; i >= 0; --i)
        EVP_MD_meth_free(digests[i]);
    OPENSSL_free(digests);
    OPENSSL_free(nids);
    digests = nullptr;
    nids = nullptr;
    count = 0;
}

int fail_create(ENGINE *e, int made)
{
    free_all(made);
    ENGINE_set_digests(e, nullptr);
    return 0;
}

}  // namespace

char *get1_micalg_string(int nid)
{
    char *text = OPENSSL_strdup(nid == NID_id_GostR3411_2012_512 ? "gostr3411-2012-512" : "gostr3411-2012-256");
    if (text == nullptr)
        KV_ENG_ERR(GET1_MICALG_STRING, ERR_R_MALLOC_FAILURE);
    return text;
}

kv_eng_digester *kv_eng_hash_digester_of(EVP_MD_CTX *ctx)
{
    const EVP_MD *md = ctx == nullptr ? nullptr : EVP_MD_CTX_get0_md(ctx);
    // Matching by method pointer, not by NID alone, keeps out a same-NID digest from another
    // implementation, whose md_data would not be a kv_eng_digester.
    for (int i = 0; md != nullptr && i < count; ++i)
        if (digests[i] == md
            && (nids[i] == NID_id_GostR3411_94 || nids[i] == NID_id_GostR3411_2012_256
                || nids[i] == NID_id_GostR3411_2012_512))
            return digester_of(ctx);
    return nullptr;
}

int kv_eng_create_digests(ENGINE *e)
{
    if (!ENGINE_set_digests(e, engine_digests))
        return 0;
    unsigned long version = OpenSSL_version_num();
    int offered = 0;
    for (const auto &row : rows)
        offered += row.from_version <= version;
    nids = static_cast<int *>(OPENSSL_zalloc(sizeof(int) * offered));
    digests = static_cast<EVP_MD **>(OPENSSL_zalloc(sizeof(EVP_MD *) * offered));
    if (nids == nullptr || digests == nullptr) {
        KV_ENG_ERR(CREATE_DIGESTS, ERR_R_MALLOC_FAILURE);
        return fail_create(e, 0);
    }
    int made = 0;
    for (const auto &row : rows) {
        if (row.from_version > version)
            continue;
        nids[made] = row.nid;
        digests[made] = row.build(row.nid, row.size, row.block);
        // The failed slot is null and left out of the cleanup: a failure at index 2 frees methods
        // 1 and 0.
        if (digests[made] == nullptr)
            return fail_create(e, made);
        ++made;
    }
    count = made;
    for (int i = 0; i < count; ++i) {
        if (!EVP_add_digest(digests[i])) {
            for (int j = i - 1; j >= 0; --j)
                remove_names(nids[j]);
            return fail_create(e, count);
        }
    }
    return 1;
}

int kv_eng_destroy_digests(ENGINE *e)
{
    int ok = 1;
    // Names go before the methods, because OpenSSL's name table points at the EVP_MD objects
    // themselves. A failed step clears ok but does not stop the teardown.
    for (int i = count - 1; i >= 0; --i)
        ok &= remove_names(nids[i]);
    free_all(count);
    ok &= ENGINE_set_digests(e, nullptr);
    return ok;
}
