// The engine frame: identity, selectors, life-cycle callbacks and the static entry points.
#include "engine.h"

#include <openssl/err.h>

#include "cipher.h"
#include "crypt_context.h"
#include "digest.h"
#include "xteng_err.h"
#include "key_methods.h"
#include "orig/gost_err.h"
#include "standalone/standalone.h"

// Binds the engine's methods to an ENGINE and takes them down again. kv_eng_bind publishes the
// engine in the_engine only once all steps have succeeded, and the exists and get0 calls read that
// pointer. OpenSSL then runs engine_init and engine_finish as functional references come and go,
// and engine_destroy when the last structural reference is freed. The static entry points create,
// register and unload an engine over the same path.
static const char *const kv_eng_err_file = "engine/engine";

namespace {

ENGINE *the_engine = nullptr;
bool dynamic_engine = false;
CRYPTO_RWLOCK *global_lock = nullptr;

int engine_init(ENGINE *e)
{
    if (dynamic_engine && !kv_eng_standalone_init(e))
        return 0;
    if (!kv_eng_key_methods_init())
        return 0;
    if (!kv_eng_crypt_context_prepare()) {
        kv_eng_key_methods_finish();
        return 0;
    }
    return 1;
}

// Releases the crypt context before the key methods, the opposite of the order in engine_init.
// Ciphers, digests and the lock stay until engine_destroy, so the engine can be initialised again.
int engine_finish(ENGINE *)
{
    kv_eng_crypt_context_release();
    kv_eng_key_methods_finish();
    return 1;
}

void free_global_lock()
{
    CRYPTO_THREAD_lock_free(global_lock);
    global_lock = nullptr;
}

void unload_strings()
{
    kv_eng_err_unload_strings();
    kv_eng_gost_err_unload_strings();
}

int engine_destroy(ENGINE *e)
{
    int ok = 1;
    the_engine = nullptr;
    // Results are gathered with &= instead of returning early: one failed step makes the result 0,
    // and the remaining steps still run.
    ok &= kv_eng_rand_teardown();
    if (dynamic_engine) {
        ok &= kv_eng_standalone_destroy(e);
        dynamic_engine = false;
    }
    ok &= kv_eng_destroy_digests(e);
    ok &= kv_eng_destroy_ciphers(e);
    free_global_lock();
    unload_strings();
    kv_eng_key_methods_unbind();
    return ok;
}

bool set_identity(ENGINE *e)
{
    return ENGINE_set_name(e, kv_eng_engine_name) && ENGINE_set_flags(e, ENGINE_FLAGS_NO_REGISTER_ALL)
           && ENGINE_set_pkey_meths(e, kv_eng_pkey_meths) && ENGINE_set_pkey_asn1_meths(e, kv_eng_pkey_asn1_meths)
           && ENGINE_set_init_function(e, engine_init) && ENGINE_set_finish_function(e, engine_finish);
}

// Each step of binding and the undo of the steps before it; a failing step undoes the
// earlier ones in reverse order.
int bind_steps(ENGINE *e, bool dynamic)
{
    kv_eng_gost_err_load_strings();
    kv_eng_err_load_strings();
    global_lock = CRYPTO_THREAD_lock_new();
    if (global_lock == nullptr) {
        unload_strings();
        return 0;
    }
    if (!kv_eng_key_methods_bind())
        goto undo_lock;
    if (!kv_eng_create_ciphers(e))
        goto undo_key_methods;
    if (!kv_eng_create_digests(e))
        goto undo_ciphers;
    if (dynamic && !kv_eng_standalone_bind(e))
        goto undo_digests;
    if (!kv_eng_rand_prepare())
        goto undo_standalone;
    // The destroy callback is installed last. Until then a failed bind is undone here, and the
    // ENGINE_free that follows in kv_eng_load_engine finds no callback, so nothing is torn down
    // twice.
    if (!ENGINE_set_destroy_function(e, engine_destroy)) {
        kv_eng_rand_teardown();
        goto undo_standalone;
    }
    return 1;

undo_standalone:
    if (dynamic)
        kv_eng_standalone_destroy(e);
undo_digests:
    kv_eng_destroy_digests(e);
undo_ciphers:
    kv_eng_destroy_ciphers(e);
undo_key_methods:
    kv_eng_key_methods_unbind();
undo_lock:
    free_global_lock();
    unload_strings();
    return 0;
}

}  // namespace

int kv_eng_bind(ENGINE *e, bool dynamic)
{
    if (!set_identity(e) || !bind_steps(e, dynamic))
        return 0;
    the_engine = e;
    dynamic_engine = dynamic;
    return 1;
}

bool kv_eng_engine_exists() { return the_engine != nullptr; }

// Gives 0 when there is no lock, before binding or after destruction, as well as when locking
// fails.
int kv_eng_global_lock() { return global_lock != nullptr && CRYPTO_THREAD_write_lock(global_lock); }

int kv_eng_global_unlock() { return global_lock != nullptr && CRYPTO_THREAD_unlock(global_lock); }

int kv_eng_load_engine()
{
    ENGINE *e = ENGINE_new();
    if (e == nullptr)
        return 0;
    if (kv_eng_engine_exists()) {
        KV_ENG_ERR(ENGINE_CREATE, XTENG_R_ENGINE_HAS_BEEN_ALREADY_CREATED);
        ENGINE_free(e);
        return 0;
    }
    // If only ENGINE_add fails, the engine is already bound; ENGINE_free then runs engine_destroy,
    // which clears the_engine again.
    if (!ENGINE_set_id(e, kv_eng_engine_id) || !kv_eng_bind(e, false) || !ENGINE_add(e)) {
        ENGINE_free(e);
        return 0;
    }
    return 1;
}

ENGINE *kv_eng_get0_engine() { return the_engine; }

int kv_eng_unload_engine()
{
    ENGINE *e = the_engine;
    if (e == nullptr) {
        KV_ENG_ERR(KV_ENG_UNLOAD_ENGINE, XTENG_R_ENGINE_HAS_NOT_BEEN_INITIALIZED);
        return 0;
    }
    // ENGINE_set_default left functional references in OpenSSL's method tables; drop them so
    // that finish and destroy run now and a later load starts afresh.
    ENGINE_unregister_ciphers(e);
    ENGINE_unregister_digests(e);
    ENGINE_unregister_pkey_meths(e);
    ENGINE_unregister_pkey_asn1_meths(e);
    // ENGINE_remove gives up the reference of OpenSSL's list and ENGINE_free the one from
    // ENGINE_new. If those were the last two, engine_destroy has cleared the_engine by the time of
    // the next check.
    if (!ENGINE_remove(e) || !ENGINE_free(e))
        return 0;
    if (kv_eng_engine_exists()) {
        KV_ENG_ERR(KV_ENG_UNLOAD_ENGINE, XTENG_R_REFERENCES_REMAINED);
        return 0;
    }
    return 1;
}
