// The four GOST MACs as legacy EVP_MD objects keyed through control calls.
#pragma once

#include <openssl/evp.h>

// Control type of EVP_MD_CTX_ctrl that sets the 32-byte key (or a kv_eng_mac_custom_key with length 0).
inline constexpr int kv_eng_md_ctrl_set_key = EVP_MD_CTRL_ALG_CTRL;
// Control type of EVP_MD_CTX_ctrl that re-keys a Magma or Kuznyechik MAC per TLS record.
inline constexpr int kv_eng_md_ctrl_tlstree = 4;

// Record of the set-key control with length 0: a MAC NID (0 = the context's own) and the key.
struct kv_eng_mac_custom_key {
    int nid;
    unsigned char key[32];
};

// The EVP_MD of a MAC NID of the table, or NULL.
EVP_MD *kv_eng_mac_builder(int nid);
