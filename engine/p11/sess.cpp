/*
 * Keeps a PKCS#11 session usable by several holders: a reference-counted object ties the module's
 * function list and session handle to one lock. That lock is either the caller's record or a mutex
 * made here, chosen at creation. Locking and calling are separate steps, so a caller locks, runs
 * its wrappers and then unlocks. The last free closes the session if asked to and releases an own
 * mutex.
 */
#include "p11/sess.h"

#include <atomic>

#include <openssl/crypto.h>
#include <openssl/err.h>

#include "mtx.h"
#include "xteng_err.h"

static const char *const kv_eng_err_file = "engine/p11/sess";

struct kv_eng_p11_sess {
    std::atomic<int> references;
    CK_FUNCTION_LIST *functions;
    CK_SESSION_HANDLE handle;
    kv_eng_mtx own_lock;
    // Used while has_own_lock is false. The record is copied, but its context pointer stays the
    // caller's and must outlive the session.
    kv_eng_p11_lock_record caller_lock;
    bool close_on_release;
    bool has_own_lock;
};

namespace {

int checked(CK_RV rv, int function, int line)
{
    if (rv == CKR_OK)
        return 1;
    ERR_XTENG_error(function, kv_eng_pkcs11_reason(rv), kv_eng_err_file, line);
    return 0;
}

}  // namespace

kv_eng_p11_sess *kv_eng_p11_sess_new(CK_FUNCTION_LIST *functions, CK_SESSION_HANDLE handle, int close_on_release,
                                     const kv_eng_p11_lock_record *lock)
{
    auto *memory = OPENSSL_zalloc(sizeof(kv_eng_p11_sess));
    if (memory == nullptr)
        return nullptr;
    // The memory is raw, so placement new builds the object, and the destructor must be run by
    // hand before OPENSSL_free.
    auto *session = new (memory) kv_eng_p11_sess{};
    session->references = 1;
    session->functions = functions;
    session->handle = handle;
    session->close_on_release = close_on_release != 0;
    if (lock != nullptr) {
        session->caller_lock = *lock;
        session->own_lock = kv_eng_mtx_empty();
    } else {
        session->own_lock = kv_eng_mtx_init();
        // On this failure the session handle stays open and with the caller, whatever
        // close_on_release says.
        if (session->own_lock.data == nullptr) {
            session->~kv_eng_p11_sess();
            OPENSSL_free(memory);
            return nullptr;
        }
        session->has_own_lock = true;
    }
    return session;
}

void kv_eng_p11_sess_free(kv_eng_p11_sess *session)
{
    // fetch_sub returns the count before the decrement: with two holders the first call sees 2 and
    // returns, the second sees 1 and cleans up.
    if (session == nullptr || session->references.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return;
    if (session->close_on_release)
        session->functions->C_CloseSession(session->handle);
    if (session->has_own_lock)
        session->own_lock.ops->release(session->own_lock);
    session->~kv_eng_p11_sess();
    OPENSSL_free(session);
}

int kv_eng_p11_sess_up_ref(kv_eng_p11_sess *session)
{
    // Relaxed order is enough because the caller must already hold a reference, so the count
    // cannot reach 0 meanwhile.
    session->references.fetch_add(1, std::memory_order_relaxed);
    return 1;
}

int kv_eng_p11_sess_lock(kv_eng_p11_sess *session)
{
    int ok = session->has_own_lock ? session->own_lock.ops->lock(session->own_lock)
                                   : session->caller_lock.lock(session->caller_lock.context);
    if (!ok)
        KV_ENG_ERR(KV_ENG_P11_SESS_LOCK, XTENG_R_MUTEX_LOCK_FAILED);
    return ok ? 1 : 0;
}

int kv_eng_p11_sess_unlock(kv_eng_p11_sess *session)
{
    int ok = session->has_own_lock ? session->own_lock.ops->unlock(session->own_lock)
                                   : session->caller_lock.unlock(session->caller_lock.context);
    if (!ok)
        KV_ENG_ERR(KV_ENG_P11_SESS_UNLOCK, XTENG_R_MUTEX_UNLOCK_FAILED);
    return ok ? 1 : 0;
}

// KV_P11_MORE_PARAMETERS adds the comma only for a non-empty list, so an entry with () yields a
// wrapper that takes just the session.
#define KV_P11_WRAPPER(name, function, reporter, parameters, arguments)                             \
    int kv_eng_p11_sess_##name(kv_eng_p11_sess *session KV_P11_MORE_PARAMETERS parameters)          \
    {                                                                                               \
        return checked(session->functions->C_##function(session->handle KV_P11_MORE_PARAMETERS arguments), \
                       XTENG_F_KV_ENG_P11_SESS_##reporter, __LINE__);                               \
    }
#include "p11/sess_functions.def"
#undef KV_P11_WRAPPER

int kv_eng_p11_handle_given(int function, CK_ULONG handle)
{
    // checked() sees the return code alone; this catches CKR_OK that came with handle 0.
    if (handle != CK_INVALID_HANDLE)
        return 1;
    ERR_XTENG_error(function, XTENG_R_WRONG_DATA_FROM_TOKEN, kv_eng_err_file, __LINE__);
    return 0;
}
