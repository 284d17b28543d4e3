// Engine-wide state of the frame shared by the engine's other parts.
#pragma once

#include <openssl/engine.h>

#include "kvengine/kv_engine.h"

struct crypt_ctx;

inline constexpr const char *kv_eng_engine_id = "kvengine";
inline constexpr const char *kv_eng_engine_name = "Kestova engine";

// The engine-wide crypt library context, made on first use; NULL outside the engine's
// initialised life (between the init and finish callbacks) or when it cannot be made.
crypt_ctx *kv_eng_get0_crypt();

// The global lock guarding lazily built tables; results of CRYPTO_THREAD_write_lock/unlock.
int kv_eng_global_lock();
int kv_eng_global_unlock();

// Binds the engine's methods and callbacks to `e`; `dynamic` for the loadable module.
int kv_eng_bind(ENGINE *e, bool dynamic);
// True while an engine of this frame exists.
bool kv_eng_engine_exists();
