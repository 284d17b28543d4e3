// The engine-wide crypt library context: created on first use, freed at finish.
#pragma once

#include <cstddef>

// Creates the mutex guarding the context's creation (init callback).
int kv_eng_crypt_context_prepare();
// Frees the context and its mutex (finish callback).
void kv_eng_crypt_context_release();

// Overwrites derived key material with random bytes, or with zeros when the generator fails.
void kv_eng_scrub(void *bytes, size_t length);
