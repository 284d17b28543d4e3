/*
 * Translates OpenSSL NIDs and cipher mode flags into the crypt library's numeric identifiers
 * through stateless switches. Apart from the key-type test, no function reports an unknown input:
 * each falls back to a default, so a caller that must reject unsupported parameters has to check
 * the NID first.
 */
#include "crypto/ids.h"

#include <openssl/evp.h>
#include <openssl/obj_mac.h>

bool kv_eng_is_gost_key_type(int key_type_nid)
{
    return key_type_nid == NID_id_GostR3410_2001 || key_type_nid == NID_id_GostR3410_2012_256
           || key_type_nid == NID_id_GostR3410_2012_512;
}

// Several NIDs name the same curve and share a case: CryptoPro-C, XchB and the TC26 256-bit set D
// all give CRYPT_CURVE_CRYPTOPRO_C. CryptoPro-A, XchA and the TC26 256-bit set B have no case and
// reach their curve through the default.
unsigned kv_eng_curve_id(int paramset_nid)
{
    switch (paramset_nid) {
    case NID_id_tc26_gost_3410_2012_256_paramSetA:
        return CRYPT_CURVE_TC26_256_A;
    case NID_id_GostR3410_2001_CryptoPro_B_ParamSet:
    case NID_id_tc26_gost_3410_2012_256_paramSetC:
        return CRYPT_CURVE_CRYPTOPRO_B;
    case NID_id_GostR3410_2001_CryptoPro_C_ParamSet:
    case NID_id_GostR3410_2001_CryptoPro_XchB_ParamSet:
    case NID_id_tc26_gost_3410_2012_256_paramSetD:
        return CRYPT_CURVE_CRYPTOPRO_C;
    case NID_id_tc26_gost_3410_2012_512_paramSetA:
        return CRYPT_CURVE_TC26_512_A;
    case NID_id_tc26_gost_3410_2012_512_paramSetB:
        return CRYPT_CURVE_TC26_512_B;
    case NID_id_tc26_gost_3410_2012_512_paramSetC:
        return CRYPT_CURVE_TC26_512_C;
    default:
        return CRYPT_CURVE_CRYPTOPRO_A;
    }
}

unsigned kv_eng_hash_id(int digest_nid)
{
    switch (digest_nid) {
    case NID_id_GostR3411_94:
        return CRYPT_HASH_GOST94_CRYPTOPRO;
    case NID_id_GostR3411_2012_512:
        return CRYPT_HASH_STREEBOG512;
    default:
        return CRYPT_HASH_STREEBOG256;
    }
}

unsigned kv_eng_gost89_cipher_id(int paramset_nid)
{
    switch (paramset_nid) {
    case NID_id_Gost28147_89_CryptoPro_A_ParamSet:
        return CRYPT_ALG_GOST89_A;
    case NID_id_Gost28147_89_CryptoPro_B_ParamSet:
        return CRYPT_ALG_GOST89_B;
    case NID_id_Gost28147_89_CryptoPro_C_ParamSet:
        return CRYPT_ALG_GOST89_C;
    case NID_id_Gost28147_89_CryptoPro_D_ParamSet:
        return CRYPT_ALG_GOST89_D;
    default:
        return CRYPT_ALG_GOST89_Z;
    }
}

// Keeps only the mode bits, so other EVP flags have no influence. The counter argument matters for
// OFB alone: 1 with it, 5 without.
unsigned kv_eng_cipher_mode(unsigned long evp_flags, bool counter)
{
    switch (evp_flags & EVP_CIPH_MODE) {
    case EVP_CIPH_ECB_MODE:
        return 0;
    case EVP_CIPH_CBC_MODE:
        return 4;
    case EVP_CIPH_OFB_MODE:
        return counter ? 1 : 5;
    case EVP_CIPH_CTR_MODE:
        return 2;
    default:  // CFB, stream and every mode above CTR
        return 3;
    }
}
