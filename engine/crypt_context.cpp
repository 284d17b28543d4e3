/*
 * Keeps one process-wide crypt context behind an atomic pointer and a mutex. Prepare must run
 * before the first lookup; the context itself is built by the first kv_eng_get0_crypt call and
 * then handed out without locking. Callers borrow the pointer, so they must be done with it before
 * release frees it.
 */
#include "crypt_context.h"

#include <atomic>

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include "crypto/crypt.h"
#include "engine.h"
#include "xteng_err.h"
#include "mtx.h"

static const char *const kv_eng_err_file = "engine/crypt_context";

namespace {

std::atomic<crypt_ctx *> context{nullptr};
kv_eng_mtx context_mutex = kv_eng_mtx_empty();

// Inverts the result convention: RAND_bytes gives 1 on success, the callback gives 0.
int entropy(void *buffer, size_t length)
{
    return RAND_bytes(static_cast<unsigned char *>(buffer), static_cast<int>(length)) == 1 ? 0 : 1;
}

void *allocate(size_t size) { return OPENSSL_malloc(size); }
void release(void *block) { OPENSSL_free(block); }

crypt_ctx *create_context()
{
    const crypt_callbacks callbacks = {entropy, nullptr, allocate, release};
    crypt_ctx *made = nullptr;
    int rc = crypt_new(&callbacks, &made);
    if (rc != CRYPT_OK) {
        KV_ENG_ERR_CRYPT(KV_ENG_GET0_CRYPT, rc);
        return nullptr;
    }
    return made;
}

}  // namespace

void kv_eng_scrub(void *bytes, size_t length)
{
    if (RAND_bytes(static_cast<unsigned char *>(bytes), static_cast<int>(length)) != 1)
        OPENSSL_cleanse(bytes, length);
}

int kv_eng_crypt_context_prepare()
{
    context_mutex = kv_eng_mtx_init();
    // The pointer is overwritten without a free, so an earlier context must already have been
    // released.
    context.store(nullptr, std::memory_order_release);
    return context_mutex.data != nullptr;
}

void kv_eng_crypt_context_release()
{
    crypt_free(context.exchange(nullptr, std::memory_order_acq_rel));
    context_mutex.ops->release(context_mutex);
    context_mutex = kv_eng_mtx_empty();
}

crypt_ctx *kv_eng_get0_crypt()
{
    crypt_ctx *current = context.load(std::memory_order_acquire);
    if (current != nullptr)
        return current;
    // Outside the engine's initialised life there is no mutex to create the context under.
    if (context_mutex.data == nullptr) {
        KV_ENG_ERR(KV_ENG_GET0_CRYPT, XTENG_R_ENGINE_HAS_NOT_BEEN_INITIALIZED);
        return nullptr;
    }
    if (!context_mutex.ops->lock(context_mutex)) {
        KV_ENG_ERR(KV_ENG_GET0_CRYPT, XTENG_R_MUTEX_LOCK_FAILED);
        return nullptr;
    }
    // Another thread may have created the context while this one waited for the lock. Relaxed
    // suffices, as the mutex orders the accesses.
    current = context.load(std::memory_order_relaxed);
    if (current == nullptr) {
        current = create_context();
        // A failed creation stores null, so the next call tries again.
        context.store(current, std::memory_order_release);
    }
    if (!context_mutex.ops->unlock(context_mutex)) {
        KV_ENG_ERR(KV_ENG_GET0_CRYPT, XTENG_R_MUTEX_UNLOCK_FAILED);
        return nullptr;
    }
    return current;
}
