// Key wrapping over a key agreement run through a key interface: the CryptoPro key wrap of
// RFC 4357 under a VKO KEK, and KExp15/KImp15 under a KEG result. Every buffer that held the
// KEK or the KEG result is wiped before returning.
#pragma once

#include <cstddef>

#include "key.h"

// Fills the peer information; 0 with "wrong_ukm_len" or "wrong_key" when a part does not fit.
int kv_eng_peer_info_set(kv_eng_peer_info *info, const unsigned char *peer_key, size_t peer_key_length,
                         const unsigned char *ukm, size_t ukm_length);

int kv_eng_encrypt_key_4357(const kv_eng_key *key, int paramset_nid, const unsigned char *peer_key,
                            size_t peer_key_length, const unsigned char *ukm, size_t ukm_length,
                            const unsigned char *cek, size_t cek_length, unsigned char *mac, size_t mac_length,
                            unsigned char *encrypted_key, size_t encrypted_key_length);
int kv_eng_decrypt_key_4357(const kv_eng_key *key, int paramset_nid, const unsigned char *peer_key,
                            size_t peer_key_length, const unsigned char *ukm, size_t ukm_length,
                            const unsigned char *mac, const unsigned char *encrypted_key, unsigned char *out,
                            size_t out_length);
// Without an output only *out_length is set (the export's length).
int kv_eng_encrypt_key_kexp15(const kv_eng_key *key, unsigned cipher_id, const unsigned char *peer_key,
                              size_t peer_key_length, const unsigned char *ukm, size_t ukm_length,
                              const unsigned char *cek, size_t cek_length, unsigned char *out, size_t *out_length);
int kv_eng_decrypt_key_kimp15(const kv_eng_key *key, unsigned cipher_id, const unsigned char *peer_key,
                              size_t peer_key_length, const unsigned char *ukm, size_t ukm_length,
                              const unsigned char *exported, size_t exported_length, unsigned char *out,
                              size_t out_length);
