// Token random numbers: a RAND_METHOD whose bytes come from a chosen token session.
#pragma once

#include <openssl/engine.h>

#include "kvengine/kv_engine_p11.h"

// Puts the engine's RAND_METHOD on e (install 1) or removes it (install 0).
int kv_eng_rand_install(ENGINE *e, int install);
// Takes over the caller's session reference on success; on failure the caller keeps it.
int kv_eng_rand_set_session(kv_eng_p11_sess *session);
// Releases the chosen session; random bytes fail with "session_not_set" until another is chosen.
void kv_eng_rand_drop_session();
