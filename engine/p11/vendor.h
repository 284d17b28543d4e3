// Values of the token vendors' PKCS#11 modules beyond the standard ones; the engine only passes
// them on as the modules define them.
#pragma once

#include <p11-kit/pkcs11.h>

inline constexpr CK_KEY_TYPE kv_eng_ckk_gostr3410_512 = 0xD4321003UL;
inline constexpr CK_KEY_TYPE kv_eng_ckk_keg = 0xD4321007UL;
inline constexpr CK_MECHANISM_TYPE kv_eng_ckm_gostr3410_512 = 0xD4321006UL;
inline constexpr CK_MECHANISM_TYPE kv_eng_ckm_gostr3410_2012_derive = 0xD4321007UL;
inline constexpr CK_MECHANISM_TYPE kv_eng_ckm_gostr3411_2012_256 = 0xD4321012UL;
inline constexpr CK_MECHANISM_TYPE kv_eng_ckm_gostr3411_2012_512 = 0xD4321013UL;
inline constexpr CK_MECHANISM_TYPE kv_eng_ckm_gost_keg = 0xD4321039UL;

// CK_GOSTR3410_DERIVE_PARAMS of PKCS#11 2.40, which p11-kit's header does not carry.
struct kv_eng_gostr3410_derive_params {
    ck_ec_kdf_t kdf;
    CK_BYTE_PTR public_data;
    CK_ULONG public_data_len;
    CK_BYTE_PTR ukm;
    CK_ULONG ukm_len;
};
