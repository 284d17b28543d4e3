// The public-key and ASN.1 methods, RSA and EC key methods that the frame offers.
// The frame asks only through these functions, so key formats can be added without touching it.
#pragma once

#include <openssl/engine.h>

// Builds the RSA and EC key methods during binding; frees them at destroy.
int kv_eng_key_methods_bind();
void kv_eng_key_methods_unbind();

// Builds the ASN.1 and public-key methods on the first functional reference; frees them at finish.
int kv_eng_key_methods_init();
void kv_eng_key_methods_finish();

// The selectors installed with ENGINE_set_pkey_meths and ENGINE_set_pkey_asn1_meths.
int kv_eng_pkey_meths(ENGINE *e, EVP_PKEY_METHOD **method, const int **nids, int nid);
int kv_eng_pkey_asn1_meths(ENGINE *e, EVP_PKEY_ASN1_METHOD **method, const int **nids, int nid);
