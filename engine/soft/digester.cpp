/*
 * Runs digests through the crypt library behind the engine's digester interface. The constructor
 * allocates and starts a context for a digest NID, and one shared operations table then feeds,
 * finishes, copies and frees it through the digester's data pointer. The table is built on first
 * use from the base operations, with four entries replaced.
 */
#include "soft/soft_digester.h"

#include <openssl/crypto.h>

#include "crypto/crypt.h"
#include "crypto/ids.h"
#include "engine.h"
#include "object.h"
#include "xteng_err.h"

static const char *const kv_eng_err_file = "engine/soft/digester";

namespace {

crypt_digest *context_of(kv_eng_digester *d) { return static_cast<crypt_digest *>(d->data); }

void soft_release(kv_eng_digester *d)
{
    crypt_digest_free(context_of(d));
    d->data = nullptr;
}

// Declared ahead because the table names soft_dup, while soft_dup needs the table for the copy it
// returns.
kv_eng_digester soft_dup(kv_eng_digester *d);

int soft_update(kv_eng_digester *d, const void *data, size_t length)
{
    crypt_digest_update(context_of(d), data, length);
    return 1;
}

int soft_digester_final(kv_eng_digester *d, unsigned char *out, size_t length)
{
    // length is this function's own copy, so a size written back by the library does not reach the
    // caller.
    int rc = crypt_digest_final(context_of(d), out, &length);
    if (rc == CRYPT_OK)
        return 1;
    KV_ENG_ERR_CRYPT(SOFT_DIGESTER_FINAL, rc);
    return 0;
}

void fill_soft(kv_eng_digester_ops *ops)
{
    kv_eng_digester_fill_base(ops);
    ops->release = soft_release;
    ops->dup = soft_dup;
    ops->update = soft_update;
    ops->final = soft_digester_final;
}

kv_eng_lazy_ops<kv_eng_digester_ops> soft_table;

const kv_eng_digester_ops *soft_ops() { return kv_eng_lazy_ops_get(soft_table, fill_soft); }

kv_eng_digester soft_dup(kv_eng_digester *d)
{
    crypt_digest *copy = nullptr;
    int rc = crypt_digest_dup(context_of(d), &copy);
    if (rc != CRYPT_OK) {
        KV_ENG_ERR_CRYPT(SOFT_DIGESTER_CONSTRUCTOR, rc);
        return {soft_ops(), nullptr};
    }
    return {soft_ops(), copy};
}

}  // namespace

kv_eng_digester soft_digester_constructor(int nid)
{
    const kv_eng_digester_ops *ops = soft_ops();
    if (ops == nullptr)
        return {nullptr, nullptr};
    crypt_digest *digest = nullptr;
    int rc = crypt_digest_new(kv_eng_get0_crypt(), kv_eng_hash_id(nid), &digest);
    if (rc == CRYPT_OK) {
        rc = crypt_digest_init(digest);
        if (rc != CRYPT_OK) {
            // A context that was allocated but could not be started is freed here, so the caller
            // gets either a started digest or null data.
            crypt_digest_free(digest);
            digest = nullptr;
        }
    }
    if (rc != CRYPT_OK)
        KV_ENG_ERR_CRYPT(SOFT_DIGESTER_CONSTRUCTOR, rc);
    return {ops, digest};
}
