// Mutex object over one OpenSSL lock.
#pragma once

#include <openssl/crypto.h>

struct kv_eng_mtx_data {
    CRYPTO_RWLOCK *lock;
};

struct kv_eng_mtx_ops;

struct kv_eng_mtx {
    const kv_eng_mtx_ops *ops;
    kv_eng_mtx_data *data;
};

struct kv_eng_mtx_ops {
    void (*release)(kv_eng_mtx);
    int (*lock)(kv_eng_mtx);
    int (*unlock)(kv_eng_mtx);
};

// A new mutex, or an empty handle (data NULL) with ERR_R_MALLOC_FAILURE recorded.
kv_eng_mtx kv_eng_mtx_init();
// The empty mutex, which stands in for a released one; it must not be locked.
kv_eng_mtx kv_eng_mtx_empty();
