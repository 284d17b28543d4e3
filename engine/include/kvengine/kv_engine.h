// Static entry points of the "kvengine" OpenSSL engine, used by the application object.
#pragma once

#include <openssl/engine.h>

// Creates the engine, binds it and adds it to OpenSSL's engine list; 1 or 0.
int kv_eng_load_engine();
// The engine made by this library, or NULL; no reference is taken.
ENGINE *kv_eng_get0_engine();
// Unregisters, removes and frees the engine; 0 while other references remain.
int kv_eng_unload_engine();
