// Token state of the dynamically loaded engine: its control commands, key loading by
// "pkcs11:" URI and token random numbers. The frame calls only these entry points.
#pragma once

#include <openssl/engine.h>

// Installs the key-loading callbacks and the control commands (dynamic engine only).
int kv_eng_standalone_bind(ENGINE *e);
// Fails, with its reason, when a "pkcs11_path" named no usable module (none loaded since).
int kv_eng_standalone_init(ENGINE *e);
// Finalises the module when the engine initialised it, closes it and removes the commands.
int kv_eng_standalone_destroy(ENGINE *e);

// Prepares and tears down the token random-number state.
int kv_eng_rand_prepare();
int kv_eng_rand_teardown();

// The control commands' targets.
int kv_eng_standalone_set_pkcs11_path(ENGINE *e, const char *path);
int kv_eng_standalone_set_rand_token(ENGINE *e, const char *uri);
