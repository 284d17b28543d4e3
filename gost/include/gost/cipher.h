#pragma once
// Cipher contexts: a GOST 28147-89, Magma or Kuznyechik core bound to a key and a mode of
// operation (ECB, CNT, CTR, CFB, CBC, OFB, MGM) with CryptoPro key meshing or ACPKM, and the
// block-cipher MACs (IMIT, OMAC, OMAC-ACPKM) on the same object.

#include "gost/crypt.h"

#ifdef __cplusplus
extern "C" {
#endif

enum crypt_key_change {
    CRYPT_KEY_CHANGE_DEFAULT = 0,       // CryptoPro key meshing for GOST 28147-89, none otherwise
    CRYPT_KEY_CHANGE_NONE = 1,
    CRYPT_KEY_CHANGE_ACPKM = 2,         // CTR-ACPKM, Magma and Kuznyechik
    CRYPT_KEY_CHANGE_ACPKM_MASTER = 3,  // OMAC-ACPKM, MACs only
};

typedef struct crypt_cipher crypt_cipher;

typedef struct crypt_cipher_params {
    uint32_t mode;
    uint32_t key_change;
    uint64_t section_size;   // bytes between key changes; 0 for the algorithm's default
    uint64_t gamma_size;     // bytes used of each gamma block (CTR, CFB, OFB); 0 for the block size, the only
                             // size the other modes take
    const uint8_t* iv;       // for MGM the nonce
    uint64_t iv_len;         // at most 64
    const uint8_t* aad;      // MGM only
    uint64_t aad_len;
} crypt_cipher_params;

typedef struct crypt_mac_params {
    uint32_t key_change;
    uint64_t section_size;
    uint64_t master_section_size;  // T* of OMAC-ACPKM
    const uint8_t* iv;             // initial IMIT value, GOST 28147-89 only
    uint64_t iv_len;               // 0, or 8 with an IV
} crypt_mac_params;

int crypt_cipher_new(crypt_ctx* ctx, unsigned id, crypt_cipher** out);
unsigned crypt_cipher_get_alg(const crypt_cipher* cipher);
int crypt_cipher_dup(const crypt_cipher* src, crypt_cipher** out);
void crypt_cipher_free(crypt_cipher* cipher);

int crypt_cipher_encrypt_init(crypt_cipher* cipher, const uint8_t* key, size_t key_len,
                              const crypt_cipher_params* params);
int crypt_cipher_decrypt_init(crypt_cipher* cipher, const uint8_t* key, size_t key_len,
                              const crypt_cipher_params* params);
int crypt_cipher_encrypt(crypt_cipher* cipher, const uint8_t* in, uint8_t* out, size_t len);
int crypt_cipher_decrypt(crypt_cipher* cipher, const uint8_t* in, uint8_t* out, size_t len);
int crypt_cipher_encrypt_inplace(crypt_cipher* cipher, uint8_t* data, size_t len);
int crypt_cipher_decrypt_inplace(crypt_cipher* cipher, uint8_t* data, size_t len);
void crypt_cipher_encrypt_final(crypt_cipher* cipher);
void crypt_cipher_decrypt_final(crypt_cipher* cipher);
int crypt_cipher_encrypt_final_tag(crypt_cipher* cipher, uint8_t* tag, size_t* tag_len);
int crypt_cipher_decrypt_final_tag(crypt_cipher* cipher, const uint8_t* tag, size_t tag_len);

int crypt_mac_init(crypt_cipher* cipher, const uint8_t* key, size_t key_len, const crypt_mac_params* params);
int crypt_mac_update(crypt_cipher* cipher, const void* data, size_t len);
int crypt_mac_final(crypt_cipher* cipher, uint8_t* out, size_t* len);

#ifdef __cplusplus
}
#endif
