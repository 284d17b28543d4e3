/*
 * Converts public keys between OpenSSL EC_KEY objects and two byte forms. The curve's NID decides
 * the length of the GOST string, and export writes the affine coordinates little-endian into its
 * two halves. Import goes the other way, building a point on the key's group and storing it in the
 * key. A DER OCTET STRING takes a separate path through OpenSSL's own point decoding. The EC_KEY
 * must therefore have its group set before it is used here.
 */
#include "crypto/ec.h"

#include <memory>

#include <openssl/asn1.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/obj_mac.h>

#include "xteng_err.h"

static const char *const kv_eng_err_file = "engine/crypto/ec";

namespace {

// Deleters for the smart pointers below, so that each early return in this file frees its numbers
// and points.
struct bn_free {
    void operator()(BIGNUM *bn) const { BN_free(bn); }
};
using bn_ptr = std::unique_ptr<BIGNUM, bn_free>;

struct point_free {
    void operator()(EC_POINT *point) const { EC_POINT_free(point); }
};
using point_ptr = std::unique_ptr<EC_POINT, point_free>;

// Last step of both import paths. EC_KEY_set_public_key copies the point, so the caller still owns
// and frees its own.
int set_public_point(EC_KEY *key, const EC_POINT *point)
{
    if (EC_KEY_set_public_key(key, point))
        return 1;
    KV_ENG_ERR(KV_ENG_SET_OSSL_PUB_KEY_FROM_BUF, ERR_R_EC_LIB);
    return 0;
}

}  // namespace

// Two coordinates of 32 bytes give 64 for the 256-bit curves, and two of 64 give 128 for the
// 512-bit ones. Callers treat 0 as an unsupported curve.
size_t kv_eng_public_key_length(int curve_nid)
{
    switch (curve_nid) {
    case NID_id_GostR3410_2001_CryptoPro_A_ParamSet:
    case NID_id_GostR3410_2001_CryptoPro_B_ParamSet:
    case NID_id_GostR3410_2001_CryptoPro_C_ParamSet:
    case NID_id_GostR3410_2001_CryptoPro_XchA_ParamSet:
    case NID_id_GostR3410_2001_CryptoPro_XchB_ParamSet:
    case NID_id_tc26_gost_3410_2012_256_paramSetA:
    case NID_id_tc26_gost_3410_2012_256_paramSetB:
    case NID_id_tc26_gost_3410_2012_256_paramSetC:
    case NID_id_tc26_gost_3410_2012_256_paramSetD:
        return 64;
    case NID_id_tc26_gost_3410_2012_512_paramSetA:
    case NID_id_tc26_gost_3410_2012_512_paramSetB:
    case NID_id_tc26_gost_3410_2012_512_paramSetC:
        return 128;
    default:
        return 0;
    }
}

// With a null buffer this only reports the length needed, without checking that a public key is
// present. Otherwise *length is the buffer's capacity on entry and the string's length on return.
int kv_eng_public_key_to_buf(const EC_KEY *key, unsigned char *buffer, size_t *length)
{
    if (key == nullptr || length == nullptr) {
        KV_ENG_ERR(KV_ENG_PUBLIC_KEY_TO_BUF, ERR_R_PASSED_NULL_PARAMETER);
        return 0;
    }
    const EC_GROUP *group = EC_KEY_get0_group(key);
    if (group == nullptr) {
        KV_ENG_ERR(KV_ENG_PUBLIC_KEY_TO_BUF, XTENG_R_NO_EC_GROUP);
        return 0;
    }
    size_t needed = kv_eng_public_key_length(EC_GROUP_get_curve_name(group));
    if (needed == 0) {
        KV_ENG_ERR(KV_ENG_PUBLIC_KEY_TO_BUF, XTENG_R_WRONG_KEY);
        return 0;
    }
    if (buffer == nullptr) {
        *length = needed;
        return 1;
    }
    if (*length < needed) {
        KV_ENG_ERR(KV_ENG_PUBLIC_KEY_TO_BUF, XTENG_R_BUFFER_TOO_SMALL);
        return 0;
    }
    *length = needed;
    const EC_POINT *point = EC_KEY_get0_public_key(key);
    if (point == nullptr) {
        KV_ENG_ERR(KV_ENG_PUBLIC_KEY_TO_BUF, XTENG_R_NO_PUBLIC_KEY);
        return 0;
    }
    bn_ptr x(BN_new()), y(BN_new());
    if (!x || !y) {
        KV_ENG_ERR(KV_ENG_PUBLIC_KEY_TO_BUF, ERR_R_MALLOC_FAILURE);
        return 0;
    }
    if (!EC_POINT_get_affine_coordinates(group, point, x.get(), y.get(), nullptr)) {
        KV_ENG_ERR(KV_ENG_PUBLIC_KEY_TO_BUF, ERR_R_EC_LIB);
        return 0;
    }
    int half = static_cast<int>(needed / 2);
    // The padded form keeps each half at full width: on a 256-bit curve a coordinate of 1 becomes
    // 01 followed by 31 zero bytes. BN_bn2lebinpad returns -1 if the number does not fit.
    if (BN_bn2lebinpad(x.get(), buffer, half) != half || BN_bn2lebinpad(y.get(), buffer + half, half) != half) {
        KV_ENG_ERR(KV_ENG_PUBLIC_KEY_TO_BUF, ERR_R_PASSED_INVALID_ARGUMENT);
        return 0;
    }
    return 1;
}

// Splits the string in the middle, so 64 bytes give x from the first 32 and y from the last 32.
int kv_eng_set_ossl_pub_key_from_buf(EC_KEY *key, const unsigned char *buffer, size_t length)
{
    const EC_GROUP *group = key == nullptr ? nullptr : EC_KEY_get0_group(key);
    if (group == nullptr) {
        KV_ENG_ERR(KV_ENG_SET_OSSL_PUB_KEY_FROM_BUF, XTENG_R_NO_EC_GROUP);
        return 0;
    }
    int half = static_cast<int>(length / 2);
    bn_ptr x(BN_lebin2bn(buffer, half, nullptr)), y(BN_lebin2bn(buffer + half, half, nullptr));
    point_ptr point(EC_POINT_new(group));
    if (!x || !y || !point) {
        KV_ENG_ERR(KV_ENG_SET_OSSL_PUB_KEY_FROM_BUF, ERR_R_MALLOC_FAILURE);
        return 0;
    }
    // OpenSSL rejects coordinates that do not lie on the curve, which ends up as a wrong key
    // error.
    if (!EC_POINT_set_affine_coordinates(group, point.get(), x.get(), y.get(), nullptr)) {
        KV_ENG_ERR(KV_ENG_SET_OSSL_PUB_KEY_FROM_BUF, XTENG_R_WRONG_KEY);
        return 0;
    }
    return set_public_point(key, point.get());
}

int kv_eng_set_ossl_pub_key_from_octet_string(EC_KEY *key, const unsigned char *der, size_t length)
{
    const EC_GROUP *group = key == nullptr ? nullptr : EC_KEY_get0_group(key);
    if (group == nullptr) {
        // The point inside begins with a form byte and has big-endian coordinates, so it goes
        // through EC_POINT_oct2point and not through the little-endian reader above.
        KV_ENG_ERR(KV_ENG_SET_OSSL_PUB_KEY_FROM_BUF, XTENG_R_NO_EC_GROUP);
        return 0;
    }
    const unsigned char *p = der;
    ASN1_OCTET_STRING *octets = d2i_ASN1_OCTET_STRING(nullptr, &p, static_cast<long>(length));
    if (octets == nullptr) {
        KV_ENG_ERR(KV_ENG_SET_OSSL_PUB_KEY_FROM_BUF, XTENG_R_WRONG_KEY);
        return 0;
    }
    point_ptr point(EC_POINT_new(group));
    int ok = 0;
    if (!point)
        KV_ENG_ERR(KV_ENG_SET_OSSL_PUB_KEY_FROM_BUF, ERR_R_MALLOC_FAILURE);
    else if (!EC_POINT_oct2point(group, point.get(), ASN1_STRING_get0_data(octets), ASN1_STRING_length(octets),
                                 nullptr))
        KV_ENG_ERR(KV_ENG_SET_OSSL_PUB_KEY_FROM_BUF, XTENG_R_WRONG_KEY);
    else
        ok = set_public_point(key, point.get());
    ASN1_OCTET_STRING_free(octets);
    return ok;
}
