/*
 * Wraps one OpenSSL lock in a handle passed by value: kv_eng_mtx_init allocates the data block and
 * its lock, and the handle's shared operation table locks, unlocks and releases them.
 */
#include "mtx.h"

#include <openssl/err.h>

#include "xteng_err.h"

static const char *const kv_eng_err_file = "engine/mtx";

namespace {

void mtx_release(kv_eng_mtx m)
{
    if (m.data == nullptr)
        return;
    CRYPTO_THREAD_lock_free(m.data->lock);
    OPENSSL_free(m.data);
}

int mtx_lock(kv_eng_mtx m) { return CRYPTO_THREAD_write_lock(m.data->lock); }
int mtx_unlock(kv_eng_mtx m) { return CRYPTO_THREAD_unlock(m.data->lock); }

// Constant-initialised: the mutex must work before the engine's global lock exists.
constexpr kv_eng_mtx_ops mtx_ops = {mtx_release, mtx_lock, mtx_unlock};

}  // namespace

kv_eng_mtx kv_eng_mtx_empty() { return {&mtx_ops, nullptr}; }

kv_eng_mtx kv_eng_mtx_init()
{
    auto *data = static_cast<kv_eng_mtx_data *>(OPENSSL_zalloc(sizeof(kv_eng_mtx_data)));
    if (data != nullptr)
        data->lock = CRYPTO_THREAD_lock_new();
    // Both allocation failures end here; OPENSSL_free accepts NULL, so it does not matter which of
    // the two failed.
    if (data == nullptr || data->lock == nullptr) {
        OPENSSL_free(data);
        KV_ENG_ERR(KV_ENG_MTX_INIT, ERR_R_MALLOC_FAILURE);
        return kv_eng_mtx_empty();
    }
    return {&mtx_ops, data};
}
