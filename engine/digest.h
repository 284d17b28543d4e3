// The engine's legacy EVP_MD table: GOST R 34.11-94, Streebog and the GOST MACs.
#pragma once

#include <openssl/engine.h>

int kv_eng_create_digests(ENGINE *e);
int kv_eng_destroy_digests(ENGINE *e);
// "gostr3411-2012-512" for NID 983, "gostr3411-2012-256" otherwise; caller frees.
char *get1_micalg_string(int nid);
