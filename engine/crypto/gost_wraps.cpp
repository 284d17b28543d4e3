/*
 * Wraps and unwraps content keys for a recipient, using a key agreed between the engine's GOST key
 * and a peer's public key. Both families follow one path: check the lengths, pack peer key and UKM
 * into a kv_eng_peer_info, let the key's own operations derive the secret, then call the crypt
 * library and scrub the secret. The 4357 functions derive a 32-byte key with derive_vko. The
 * KExp15 and KImp15 functions derive 64 bytes with derive_keg and use them as two keys. Both sides
 * need the same UKM.
 */
#include "crypto/gost_wraps.h"

#include <cstring>

#include <openssl/crypto.h>
#include <openssl/err.h>

#include "crypt_context.h"
#include "crypto/crypt.h"
#include "crypto/ids.h"
#include "engine.h"
#include "gost/keywrap.h"
#include "xteng_err.h"

static const char *const kv_eng_err_file = "engine/crypto/gost_wraps";

namespace {

constexpr size_t kKekLength = 32;
constexpr size_t kKegLength = 64;
constexpr size_t kKexp15UkmLength = 32;
// The IV is taken from the tail of the 32-byte UKM: bytes 24 to 27 for Magma, 24 to 31 otherwise.
constexpr size_t kIvOffset = 24;

// The cast holds only for these two families, whose ops tables have the GOST layout. Other keys
// give null, which the callers treat as unsupported.
const kv_eng_gost_key_ops *gost_ops(const kv_eng_key *key)
{
    kv_eng_key_family family = kv_eng_key_family_of(*key);
    if (family != kv_eng_key_family::gost && family != kv_eng_key_family::soft_gost)
        return nullptr;
    return static_cast<const kv_eng_gost_key_ops *>(key->ops);
}

// Checks run from left to right, so derive_vko is reached only with a supported key and a filled
// info. An unsupported key queues no error here; the 4357 callers add their own.
int agree_vko(const kv_eng_key *key, const unsigned char *peer_key, size_t peer_key_length,
              const unsigned char *ukm, size_t ukm_length, unsigned char *kek)
{
    const kv_eng_gost_key_ops *ops = gost_ops(key);
    kv_eng_peer_info info;
    return ops != nullptr && ops->derive_vko != nullptr
           && kv_eng_peer_info_set(&info, peer_key, peer_key_length, ukm, ukm_length)
           && ops->derive_vko(key, &info, kek, kKekLength);
}

// The KEG result for the KExp15 formats; its own failure is returned as it is.
int agree_keg(const kv_eng_key *key, const unsigned char *peer_key, size_t peer_key_length,
              const unsigned char *ukm, size_t ukm_length, unsigned char *keg)
{
    const kv_eng_gost_key_ops *ops = gost_ops(key);
    if (ops == nullptr || ops->derive_keg == nullptr) {
        KV_ENG_ERR(KV_ENG_ENCRYPT_KEY_KEXP15, XTENG_R_FUNCTION_NOT_PERMITTED);
        return 0;
    }
    kv_eng_peer_info info;
    return kv_eng_peer_info_set(&info, peer_key, peer_key_length, ukm, ukm_length)
           && ops->derive_keg(key, &info, keg, kKegLength);
}

// Half the cipher block: 4 bytes for Magma, 8 otherwise.
size_t kexp15_iv_length(unsigned cipher_id) { return cipher_id == CRYPT_ALG_MAGMA ? 4 : 8; }

}  // namespace

// Copies both inputs into fixed-size fields, so info does not depend on the caller's buffers
// afterwards. An empty UKM is allowed, even with a null pointer, but a null peer key is not. On
// failure info is left zeroed.
int kv_eng_peer_info_set(kv_eng_peer_info *info, const unsigned char *peer_key, size_t peer_key_length,
                         const unsigned char *ukm, size_t ukm_length)
{
    std::memset(info, 0, sizeof(*info));
    if (peer_key == nullptr || peer_key_length > sizeof(info->peer_key)) {
        KV_ENG_ERR(KV_ENG_DERIVE, XTENG_R_WRONG_KEY);
        return 0;
    }
    if (ukm_length > sizeof(info->ukm) || (ukm_length > 0 && ukm == nullptr)) {
        KV_ENG_ERR(KV_ENG_DERIVE, XTENG_R_WRONG_UKM_LEN);
        return 0;
    }
    std::memcpy(info->peer_key, peer_key, peer_key_length);
    info->peer_key_length = peer_key_length;
    if (ukm_length > 0)
        std::memcpy(info->ukm, ukm, ukm_length);
    info->ukm_length = ukm_length;
    return 1;
}

// Agrees a key, wraps cek under it and returns ciphertext and MAC separately. The outputs are
// written only on success. The UKM is used twice, in the agreement and in the wrap itself.
int kv_eng_encrypt_key_4357(const kv_eng_key *key, int paramset_nid, const unsigned char *peer_key,
                            size_t peer_key_length, const unsigned char *ukm, size_t ukm_length,
                            const unsigned char *cek, size_t cek_length, unsigned char *mac, size_t mac_length,
                            unsigned char *encrypted_key, size_t encrypted_key_length)
{
    if (encrypted_key == nullptr || mac == nullptr) {
        KV_ENG_ERR(KV_ENG_ENCRYPT_KEY_4357, ERR_R_PASSED_NULL_PARAMETER);
        return 0;
    }
    crypt_wrapped_key wrapped{};
    // The lengths may be smaller than the library's fields, in which case only the leading bytes
    // are copied out; larger ones would read past the fields.
    if (mac_length > sizeof(wrapped.mac) || encrypted_key_length > sizeof(wrapped.encrypted_key)) {
        KV_ENG_ERR(KV_ENG_ENCRYPT_KEY_4357, XTENG_R_BUFFER_TOO_SMALL);
        return 0;
    }
    unsigned char kek[kKekLength];
    int ok = 0;
    if (!agree_vko(key, peer_key, peer_key_length, ukm, ukm_length, kek)) {
        KV_ENG_ERR(KV_ENG_ENCRYPT_KEY_4357, ERR_R_INTERNAL_ERROR);
    } else {
        int rc = crypt_key_wrap_4357(kv_eng_get0_crypt(), kv_eng_gost89_cipher_id(paramset_nid), kek, kKekLength,
                                     cek, cek_length, ukm, ukm_length, &wrapped);
        if (rc != CRYPT_OK) {
            KV_ENG_ERR_CRYPT(KV_ENG_ENCRYPT_KEY_4357, rc);
        } else {
            std::memcpy(encrypted_key, wrapped.encrypted_key, encrypted_key_length);
            std::memcpy(mac, wrapped.mac, mac_length);
            ok = 1;
        }
    }
    // Reached after success and failure alike once the key buffer exists.
    kv_eng_scrub(kek, sizeof(kek));
    OPENSSL_cleanse(&wrapped, sizeof(wrapped));
    return ok;
}

// Reverses the 4357 wrap by rebuilding the library's structure from its separate parts. The output
// length must equal the encrypted key field exactly.
int kv_eng_decrypt_key_4357(const kv_eng_key *key, int paramset_nid, const unsigned char *peer_key,
                            size_t peer_key_length, const unsigned char *ukm, size_t ukm_length,
                            const unsigned char *mac, const unsigned char *encrypted_key, unsigned char *out,
                            size_t out_length)
{
    crypt_wrapped_key wrapped{};
    if (out_length != sizeof(wrapped.encrypted_key)) {
        KV_ENG_ERR(KV_ENG_DECRYPT_KEY_4357, XTENG_R_BUFFER_TOO_SMALL);
        return 0;
    }
    if (ukm_length > sizeof(wrapped.ukm)) {
        KV_ENG_ERR(KV_ENG_DECRYPT_KEY_4357, XTENG_R_WRONG_UKM_LEN);
        return 0;
    }
    unsigned char kek[kKekLength];
    int ok = 0;
    if (!agree_vko(key, peer_key, peer_key_length, ukm, ukm_length, kek)) {
        KV_ENG_ERR(KV_ENG_DECRYPT_KEY_4357, ERR_R_INTERNAL_ERROR);
    } else {
        std::memcpy(wrapped.ukm, ukm, ukm_length);
        wrapped.ukm_len = ukm_length;
        // Neither input comes with a length, so the caller's encrypted_key and mac must be as long
        // as these fields.
        std::memcpy(wrapped.encrypted_key, encrypted_key, sizeof(wrapped.encrypted_key));
        std::memcpy(wrapped.mac, mac, sizeof(wrapped.mac));
        int rc = crypt_key_unwrap_4357(kv_eng_get0_crypt(), kv_eng_gost89_cipher_id(paramset_nid), kek, kKekLength,
                                       &wrapped, out, out_length);
        if (rc != CRYPT_OK)
            KV_ENG_ERR_CRYPT(KV_ENG_DECRYPT_KEY_4357, rc);
        else
            ok = 1;
    }
    kv_eng_scrub(kek, sizeof(kek));
    OPENSSL_cleanse(&wrapped, sizeof(wrapped));
    return ok;
}

// Called with a null out, it only reports the export's size, needing no key, peer key or UKM.
// Otherwise it derives the KEG keys and exports cek under them. Errors from the agreement are
// passed on without a further one.
int kv_eng_encrypt_key_kexp15(const kv_eng_key *key, unsigned cipher_id, const unsigned char *peer_key,
                              size_t peer_key_length, const unsigned char *ukm, size_t ukm_length,
                              const unsigned char *cek, size_t cek_length, unsigned char *out, size_t *out_length)
{
    // Must start zeroed, because the length query below uses it before anything is derived.
    unsigned char keg[kKegLength] = {};
    if (out == nullptr) {
        // The length alone: the export under zero keys has the same size.
        unsigned char iv[8] = {};
        int rc = crypt_kexp15(kv_eng_get0_crypt(), cipher_id, keg, 32, keg + 32, 32, cek, cek_length, iv,
                              kexp15_iv_length(cipher_id), nullptr, out_length);
        if (rc != CRYPT_OK) {
            KV_ENG_ERR_CRYPT(KV_ENG_ENCRYPT_KEY_KEXP15, rc);
            return 0;
        }
        return 1;
    }
    if (peer_key_length > sizeof(kv_eng_peer_info::peer_key)) {
        KV_ENG_ERR(KV_ENG_ENCRYPT_KEY_KEXP15, ERR_R_INTERNAL_ERROR);
        return 0;
    }
    if (ukm == nullptr || ukm_length != kKexp15UkmLength) {
        KV_ENG_ERR(KV_ENG_ENCRYPT_KEY_KEXP15, XTENG_R_WRONG_UKM_LEN);
        return 0;
    }
    // The buffer is scrubbed on this path too, as a failed derivation may have filled part of it.
    if (!agree_keg(key, peer_key, peer_key_length, ukm, ukm_length, keg)) {
        kv_eng_scrub(keg, sizeof(keg));
        return 0;
    }
    // Halves and IV must be passed exactly as in kv_eng_decrypt_key_kimp15, or the import cannot
    // undo this export.
    int rc = crypt_kexp15(kv_eng_get0_crypt(), cipher_id, keg, 32, keg + 32, 32, cek, cek_length, ukm + kIvOffset,
                          kexp15_iv_length(cipher_id), out, out_length);
    kv_eng_scrub(keg, sizeof(keg));
    if (rc != CRYPT_OK) {
        KV_ENG_ERR_CRYPT(KV_ENG_ENCRYPT_KEY_KEXP15, rc);
        return 0;
    }
    return 1;
}

// Reverses kv_eng_encrypt_key_kexp15. The same UKM is needed again, both to derive the keys and to
// supply the IV. There is no length query here, so out and out_length go straight to the library.
int kv_eng_decrypt_key_kimp15(const kv_eng_key *key, unsigned cipher_id, const unsigned char *peer_key,
                              size_t peer_key_length, const unsigned char *ukm, size_t ukm_length,
                              const unsigned char *exported, size_t exported_length, unsigned char *out,
                              size_t out_length)
{
    // kv_eng_peer_info_set repeats this check; doing it here reports the failure under this
    // function's code.
    if (peer_key_length > sizeof(kv_eng_peer_info::peer_key)) {
        KV_ENG_ERR(KV_ENG_DECRYPT_KEY_KIMP15, ERR_R_INTERNAL_ERROR);
        return 0;
    }
    if (ukm == nullptr || ukm_length != kKexp15UkmLength) {
        KV_ENG_ERR(KV_ENG_DECRYPT_KEY_KIMP15, XTENG_R_WRONG_UKM_LEN);
        return 0;
    }
    unsigned char keg[kKegLength];
    if (!agree_keg(key, peer_key, peer_key_length, ukm, ukm_length, keg)) {
        kv_eng_scrub(keg, sizeof(keg));
        return 0;
    }
    int rc = crypt_kimp15(kv_eng_get0_crypt(), cipher_id, keg, 32, keg + 32, 32, exported, exported_length,
                          ukm + kIvOffset, kexp15_iv_length(cipher_id), out, out_length);
    kv_eng_scrub(keg, sizeof(keg));
    if (rc != CRYPT_OK) {
        KV_ENG_ERR_CRYPT(KV_ENG_DECRYPT_KEY_KIMP15, rc);
        return 0;
    }
    return 1;
}
