// The engine's legacy EVP_MD table: GOST R 34.11-94, Streebog and the GOST MACs.
#pragma once

#include <openssl/engine.h>

int kv_eng_create_digests(ENGINE *e);
int kv_eng_destroy_digests(ENGINE *e);
// "gostr3411-2012-512" for NID 983, "gostr3411-2012-256" otherwise; caller frees.
char *get1_micalg_string(int nid);

struct kv_eng_digester;
// The digester of a context running one of the engine's hashes (not a MAC), or NULL.
kv_eng_digester *kv_eng_hash_digester_of(EVP_MD_CTX *ctx);
