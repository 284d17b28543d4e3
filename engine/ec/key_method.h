// The engine's RSA_METHOD and EC_KEY_METHOD: copies of OpenSSL's defaults whose private-key
// operations go through the key interface bound to the key object, falling back to OpenSSL's
// own behaviour for key objects without one. They act only on objects given them explicitly.
#pragma once

#include <openssl/ec.h>
#include <openssl/rsa.h>

// Built while binding (also allocating the ex_data indices of the key interfaces); 1 or 0.
int kv_eng_rsa_method_new();
int kv_eng_ec_key_method_new();
// Freed by the destroy callback.
void kv_eng_rsa_method_free();
void kv_eng_ec_key_method_free();

const RSA_METHOD *kv_eng_get0_rsa_method();
const EC_KEY_METHOD *kv_eng_get0_ec_key_method();
