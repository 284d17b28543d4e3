/*
 * Supplies the base digester, whose ops table has only release filled in here, to free the data
 * block. Null data marks an empty digester, so kv_eng_digester_new allocates one byte to tell a
 * live one apart.
 */
#include "digester.h"

#include <openssl/crypto.h>

#include "object.h"

namespace {

void base_release(kv_eng_digester *d)
{
    OPENSSL_free(d->data);
    d->data = nullptr;
}

kv_eng_lazy_ops<kv_eng_digester_ops> base_table;

}  // namespace

void kv_eng_digester_fill_base(kv_eng_digester_ops *ops) { ops->release = base_release; }

const kv_eng_digester_ops *kv_eng_digester_base_ops()
{
    return kv_eng_lazy_ops_get(base_table, kv_eng_digester_fill_base);
}

kv_eng_digester kv_eng_digester_none() { return {kv_eng_digester_base_ops(), nullptr}; }

kv_eng_digester kv_eng_digester_new()
{
    const kv_eng_digester_ops *ops = kv_eng_digester_base_ops();
    // CRYPTO_malloc(0) gives NULL, so the empty block is one byte.
    return {ops, ops == nullptr ? nullptr : OPENSSL_zalloc(1)};
}
