// The engine's nineteen GOST ciphers as legacy EVP_CIPHER objects, and their aliases.
#pragma once

#include <openssl/engine.h>

int kv_eng_create_ciphers(ENGINE *e);
int kv_eng_destroy_ciphers(ENGINE *e);
