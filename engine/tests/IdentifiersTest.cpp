/*
 * Checks the translation between OpenSSL's view of GOST algorithms and keys and that of the crypt
 * library. The first tests feed NIDs and cipher flags to the mapping functions, including values
 * with no entry of their own, which yield a default and not an error. The conversion tests then
 * move public points between EC_KEY objects, little-endian strings, DER octet strings and crypt
 * keys, and compare the outcome with the point OpenSSL computed. An EC_KEY needs its group before
 * it can receive a point, so targets are filled with curve parameters first. Refusals are read
 * from OpenSSL's error queue, which is cleared beforehand so that an older entry cannot be
 * mistaken for the new one.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/rand.h>

#include "ErrorQueue.h"
#include "crypto/crypt.h"
#include "crypto/ec.h"
#include "crypto/ids.h"
#include "crypto/tlstree.h"
#include "orig/gost_ec_params.h"
#include "xteng_err.h"

namespace {

// Several NIDs share one curve: the CryptoPro A, XchA and TC26 256-bit B sets all give
// CRYPT_CURVE_CRYPTOPRO_A. NID_sha256 is no curve at all and shows the default, again
// CRYPT_CURVE_CRYPTOPRO_A, so a caller cannot detect an unknown curve from the result.
TEST(IdentifierMaps, NidsMapToCryptIdentifiers)
{
    struct Case {
        int nid;
        unsigned curve;
    } curves[] = {
        {NID_id_tc26_gost_3410_2012_256_paramSetA, CRYPT_CURVE_TC26_256_A},
        {NID_id_GostR3410_2001_CryptoPro_A_ParamSet, CRYPT_CURVE_CRYPTOPRO_A},
        {NID_id_tc26_gost_3410_2012_256_paramSetB, CRYPT_CURVE_CRYPTOPRO_A},
        {NID_id_GostR3410_2001_CryptoPro_XchA_ParamSet, CRYPT_CURVE_CRYPTOPRO_A},
        {NID_id_tc26_gost_3410_2012_256_paramSetC, CRYPT_CURVE_CRYPTOPRO_B},
        {NID_id_GostR3410_2001_CryptoPro_XchB_ParamSet, CRYPT_CURVE_CRYPTOPRO_C},
        {NID_id_tc26_gost_3410_2012_256_paramSetD, CRYPT_CURVE_CRYPTOPRO_C},
        {NID_id_tc26_gost_3410_2012_512_paramSetA, CRYPT_CURVE_TC26_512_A},
        {NID_id_tc26_gost_3410_2012_512_paramSetB, CRYPT_CURVE_TC26_512_B},
        {NID_id_tc26_gost_3410_2012_512_paramSetC, CRYPT_CURVE_TC26_512_C},
        {NID_sha256, CRYPT_CURVE_CRYPTOPRO_A},
    };
    for (const auto &c : curves)
        EXPECT_EQ(kv_eng_curve_id(c.nid), c.curve) << c.nid;
    EXPECT_EQ(kv_eng_hash_id(NID_id_GostR3411_94), CRYPT_HASH_GOST94_CRYPTOPRO);
    EXPECT_EQ(kv_eng_hash_id(NID_id_GostR3411_2012_512), CRYPT_HASH_STREEBOG512);
    EXPECT_EQ(kv_eng_hash_id(NID_id_GostR3411_2012_256), CRYPT_HASH_STREEBOG256);
    // An unrelated digest falls back to the 256-bit Streebog, and below an undefined cipher
    // parameter set falls back to Z.
    EXPECT_EQ(kv_eng_hash_id(NID_md5), CRYPT_HASH_STREEBOG256);
    EXPECT_EQ(kv_eng_gost89_cipher_id(NID_id_Gost28147_89_CryptoPro_D_ParamSet), CRYPT_ALG_GOST89_D);
    EXPECT_EQ(kv_eng_gost89_cipher_id(NID_id_tc26_gost_28147_param_Z), CRYPT_ALG_GOST89_Z);
    EXPECT_EQ(kv_eng_gost89_cipher_id(NID_undef), CRYPT_ALG_GOST89_Z);
}

// The counter argument decides between two results for OFB: true gives CRYPT_MODE_CNT, false gives
// CRYPT_MODE_OFB. With CFB it changes nothing. Stream and GCM flags have no mode of their own here
// and end up as CFB. The CBC row carries an extra flag bit beside the mode.
TEST(IdentifierMaps, CipherFlagsMapToModes)
{
    struct Case {
        unsigned long flags;
        bool counter;
        unsigned mode;
    } cases[] = {
        {EVP_CIPH_ECB_MODE, false, CRYPT_MODE_ECB},       {EVP_CIPH_CBC_MODE | EVP_CIPH_NO_PADDING, false, 4},
        {EVP_CIPH_OFB_MODE, true, CRYPT_MODE_CNT},        {EVP_CIPH_OFB_MODE, false, CRYPT_MODE_OFB},
        {EVP_CIPH_CTR_MODE, false, CRYPT_MODE_CTR},       {EVP_CIPH_CFB_MODE, true, CRYPT_MODE_CFB},
        {EVP_CIPH_STREAM_CIPHER, false, CRYPT_MODE_CFB},  {EVP_CIPH_GCM_MODE, false, CRYPT_MODE_CFB},
    };
    for (const auto &c : cases)
        EXPECT_EQ(kv_eng_cipher_mode(c.flags, c.counter), c.mode) << std::hex << c.flags;
}

// TLSTREE masks the record number at three levels, and records with equal masked numbers share the
// key of that level. The Kuznyechik c3 mask clears the low 6 bits, so records 0 to 63 give 0 and
// record 64 gives 64. The Magma c1 mask clears the low 38 bits.
TEST(IdentifierMaps, TlstreeMasksOfRfc9189)
{
    EXPECT_EQ(kv_eng_tlstree_masks(CRYPT_ALG_MAGMA)->c1, 0xFFFFFFC000000000ULL);
    EXPECT_EQ(kv_eng_tlstree_masks(CRYPT_ALG_KUZNYECHIK)->c3, 0xFFFFFFFFFFFFFFC0ULL);
}

struct EcKeyFree {
    void operator()(EC_KEY *key) const { EC_KEY_free(key); }
};
using EcKeyPtr = std::unique_ptr<EC_KEY, EcKeyFree>;

// Makes a fresh key pair on the given curve. The group must be filled in before generation, which
// needs its order and base point. EXPECT is used because ASSERT cannot leave a function that
// returns a value.
EcKeyPtr generatedKey(int paramset)
{
    EcKeyPtr key(EC_KEY_new());
    EXPECT_EQ(fill_gost_ec_params(key.get(), paramset), 1);
    EXPECT_EQ(EC_KEY_generate_key(key.get()), 1);
    return key;
}

TEST(PublicKeyConversion, PointToStringAndBack)
{
    for (int paramset : {NID_id_tc26_gost_3410_2012_256_paramSetB, NID_id_tc26_gost_3410_2012_512_paramSetC}) {
        EcKeyPtr key = generatedKey(paramset);
        size_t length = 0;
        // With a null buffer the function just reports the length needed, which then sizes the
        // vector for the real call.
        ASSERT_EQ(kv_eng_public_key_to_buf(key.get(), nullptr, &length), 1);
        // Two coordinates of 32 bytes make 64 for the 256-bit curve, two of 64 bytes make 128 for
        // the 512-bit one.
        EXPECT_EQ(length, paramset == NID_id_tc26_gost_3410_2012_256_paramSetB ? 64u : 128u);
        std::vector<unsigned char> buffer(length);
        ASSERT_EQ(kv_eng_public_key_to_buf(key.get(), buffer.data(), &length), 1);
        // x is little-endian in the first half.
        BIGNUM *x = BN_new();
        ASSERT_EQ(EC_POINT_get_affine_coordinates(EC_KEY_get0_group(key.get()), EC_KEY_get0_public_key(key.get()), x,
                                                  nullptr, nullptr),
                  1);
        // This compares x alone; y is covered by the round trip below, which compares whole
        // points.
        BIGNUM *from_buffer = BN_lebin2bn(buffer.data(), int(length / 2), nullptr);
        EXPECT_EQ(BN_cmp(x, from_buffer), 0);
        BN_free(x);
        BN_free(from_buffer);

        EcKeyPtr other(EC_KEY_new());
        ASSERT_EQ(fill_gost_ec_params(other.get(), paramset), 1);
        ASSERT_EQ(kv_eng_set_ossl_pub_key_from_buf(other.get(), buffer.data(), length), 1);
        // EC_POINT_cmp returns 0 for equal points and 1 for different ones, so 0 is the success
        // value here.
        EXPECT_EQ(EC_POINT_cmp(EC_KEY_get0_group(key.get()), EC_KEY_get0_public_key(key.get()),
                               EC_KEY_get0_public_key(other.get()), nullptr),
                  0);
    }
}

TEST(PublicKeyConversion, RefusalsAreReported)
{
    EcKeyPtr key = generatedKey(NID_id_tc26_gost_3410_2012_512_paramSetA);
    // The length passed in is the capacity claimed for the buffer. It says 10 although 128 bytes
    // exist, and a 512-bit key needs all 128.
    size_t length = 10;
    std::vector<unsigned char> buffer(128);
    ERR_clear_error();
    EXPECT_EQ(kv_eng_public_key_to_buf(key.get(), buffer.data(), &length), 0);
    EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), XTENG_R_BUFFER_TOO_SMALL);
    ERR_clear_error();
    // The 512-bit test set is no GOST curve of the tables.
    EC_GROUP *test_group = EC_GROUP_dup(EC_KEY_get0_group(key.get()));
    // Renaming the copied group keeps its arithmetic and changes just the curve NID, so the
    // refusal can be put down to the NID.
    EC_GROUP_set_curve_name(test_group, NID_id_tc26_gost_3410_2012_512_paramSetTest);
    EcKeyPtr test_key(EC_KEY_new());
    EC_KEY_set_group(test_key.get(), test_group);
    // EC_KEY_set_group made its own copy, so this one can go at once.
    EC_GROUP_free(test_group);
    EXPECT_EQ(kv_eng_public_key_to_buf(test_key.get(), nullptr, &length), 0);
    EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), XTENG_R_WRONG_KEY);
    ERR_clear_error();
    // The unknown curve is refused with an output buffer too, not just when asking for the length.
    EXPECT_EQ(kv_eng_public_key_to_buf(test_key.get(), buffer.data(), &length), 0);
    ERR_clear_error();
    EcKeyPtr no_group(EC_KEY_new());
    EXPECT_EQ(kv_eng_public_key_to_buf(no_group.get(), nullptr, &length), 0);
    EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), XTENG_R_NO_EC_GROUP);
    ERR_clear_error();
    EcKeyPtr no_point(EC_KEY_new());
    fill_gost_ec_params(no_point.get(), NID_id_tc26_gost_3410_2012_256_paramSetA);
    // The full 128 bytes are declared again, so a short buffer cannot be the cause and the missing
    // point has to be.
    length = buffer.size();
    EXPECT_EQ(kv_eng_public_key_to_buf(no_point.get(), buffer.data(), &length), 0);
    EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), XTENG_R_NO_PUBLIC_KEY);
    ERR_clear_error();
    std::fill(buffer.begin(), buffer.end(), 0x11);  // not a point of the curve
    // 64 bytes is the right size for this 256-bit curve, so the check that fails is the one on the
    // point itself.
    EXPECT_EQ(kv_eng_set_ossl_pub_key_from_buf(no_point.get(), buffer.data(), 64), 0);
    EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), XTENG_R_WRONG_KEY);
    ERR_clear_error();
}

// The DER form wraps OpenSSL's uncompressed point, 04 followed by big-endian x and y. On a 256-bit
// curve that is 65 bytes, and 67 with the header 04 41. This differs from the little-endian string
// without prefix used in the tests above.
TEST(PublicKeyConversion, OctetStringForm)
{
    EcKeyPtr key = generatedKey(NID_id_tc26_gost_3410_2012_256_paramSetA);
    unsigned char *octets = nullptr;
    size_t length = EC_POINT_point2buf(EC_KEY_get0_group(key.get()), EC_KEY_get0_public_key(key.get()),
                                       POINT_CONVERSION_UNCOMPRESSED, &octets, nullptr);
    ASN1_OCTET_STRING *wrapped = ASN1_OCTET_STRING_new();
    ASN1_OCTET_STRING_set(wrapped, octets, int(length));
    unsigned char *der = nullptr;
    int der_length = i2d_ASN1_OCTET_STRING(wrapped, &der);
    EcKeyPtr other(EC_KEY_new());
    fill_gost_ec_params(other.get(), NID_id_tc26_gost_3410_2012_256_paramSetA);
    EXPECT_EQ(kv_eng_set_ossl_pub_key_from_octet_string(other.get(), der, size_t(der_length)), 1);
    EXPECT_EQ(EC_POINT_cmp(EC_KEY_get0_group(key.get()), EC_KEY_get0_public_key(key.get()),
                           EC_KEY_get0_public_key(other.get()), nullptr),
              0);
    ERR_clear_error();
    // The bare point also begins with 04, which is the DER tag of an OCTET STRING too, so a parser
    // takes the first byte of x for the length.
    EXPECT_EQ(kv_eng_set_ossl_pub_key_from_octet_string(other.get(), octets, length), 0);  // not DER
    EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), XTENG_R_WRONG_KEY);
    ERR_clear_error();
    OPENSSL_free(der);
    OPENSSL_free(octets);
    ASN1_OCTET_STRING_free(wrapped);
}

struct CryptKeyFree {
    void operator()(crypt_ec_key *key) const { crypt_ec_key_free(key); }
};
struct CryptFree {
    void operator()(crypt_ctx *ctx) const { crypt_free(ctx); }
};

// Turns RAND_bytes' result round: it returns 1 on success, while this callback reports success as
// 0.
int opensslEntropy(void *buffer, size_t length)
{
    return RAND_bytes(static_cast<unsigned char *>(buffer), int(length)) == 1 ? 0 : 1;
}

// Supplies entropy as the sole callback and leaves the other three null. A failed creation is
// recorded and gives an empty pointer, which the callers check with ASSERT_TRUE.
std::unique_ptr<crypt_ctx, CryptFree> newCryptContext()
{
    crypt_callbacks callbacks{opensslEntropy, nullptr, nullptr, nullptr};
    crypt_ctx *ctx = nullptr;
    EXPECT_EQ(crypt_new(&callbacks, &ctx), CRYPT_OK);
    return std::unique_ptr<crypt_ctx, CryptFree>(ctx);
}

// The crypt library derives the public key from a private key OpenSSL generated: the EC_KEY it
// fills must hold OpenSSL's own point.
TEST(PublicKeyConversion, PublicKeyOfCryptKeyEqualsOpenSslPoint)
{
    // Declared before the keys made from it, so it is destroyed after them.
    auto ctx = newCryptContext();
    ASSERT_TRUE(ctx);
    for (int paramset : {NID_id_GostR3410_2001_CryptoPro_A_ParamSet, NID_id_tc26_gost_3410_2012_256_paramSetA,
                         NID_id_tc26_gost_3410_2012_512_paramSetA, NID_id_tc26_gost_3410_2012_512_paramSetC}) {
        EcKeyPtr reference = generatedKey(paramset);
        unsigned curve = kv_eng_curve_id(paramset);
        size_t size = crypt_ec_key_size(curve);
        std::vector<unsigned char> priv(size);
        // The padded form keeps the full width when the private number has leading zero bytes. It
        // returns the width on success and -1 if the number does not fit.
        ASSERT_EQ(BN_bn2lebinpad(EC_KEY_get0_private_key(reference.get()), priv.data(), int(size)), int(size));
        crypt_ec_key *raw_key = nullptr;
        ASSERT_EQ(crypt_ec_key_new(ctx.get(), CRYPT_KEY_GOST3410, curve, &raw_key), CRYPT_OK);
        std::unique_ptr<crypt_ec_key, CryptKeyFree> crypt_key(raw_key);
        // No public key bytes are passed, so the point read out below has to come from the private
        // key.
        ASSERT_EQ(crypt_ec_key_set(crypt_key.get(), nullptr, 0, priv.data(), size, true), CRYPT_OK);

        // The target gets the curve but no point, so whatever is compared below was put there by
        // the conversion.
        EcKeyPtr converted(EC_KEY_new());
        ASSERT_EQ(fill_gost_ec_params(converted.get(), paramset), 1);
        ASSERT_EQ(kv_eng_set_ossl_pub_key_from_crypt(converted.get(), crypt_key.get()), 1) << paramset;
        EXPECT_EQ(EC_POINT_cmp(EC_KEY_get0_group(reference.get()), EC_KEY_get0_public_key(reference.get()),
                               EC_KEY_get0_public_key(converted.get()), nullptr),
                  0)
            << paramset;
    }
}

TEST(PublicKeyConversion, CryptKeyWithoutKeyIsReported)
{
    auto ctx = newCryptContext();
    ASSERT_TRUE(ctx);
    crypt_ec_key *raw_key = nullptr;
    ASSERT_EQ(crypt_ec_key_new(ctx.get(), CRYPT_KEY_GOST3410, CRYPT_CURVE_TC26_512_A, &raw_key), CRYPT_OK);
    std::unique_ptr<crypt_ec_key, CryptKeyFree> empty(raw_key);
    EcKeyPtr key(EC_KEY_new());
    ASSERT_EQ(fill_gost_ec_params(key.get(), NID_id_tc26_gost_3410_2012_512_paramSetA), 1);
    ERR_clear_error();
    EXPECT_EQ(kv_eng_set_ossl_pub_key_from_crypt(key.get(), empty.get()), 0);
    // The crypt library's code reaches the queue as its mapped reason.
    EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), XTENG_R_CRYPT_NOT_INITIALIZED);
    // A failed conversion leaves the EC_KEY without a public point, not with a partial one.
    EXPECT_EQ(EC_KEY_get0_public_key(key.get()), nullptr);
    ERR_clear_error();

    // A crypt key on another curve than the EC_KEY's group gives no point of that group.
    EcKeyPtr reference = generatedKey(NID_id_tc26_gost_3410_2012_256_paramSetA);
    std::vector<unsigned char> priv(32);
    BN_bn2lebinpad(EC_KEY_get0_private_key(reference.get()), priv.data(), 32);
    // raw_key can be reused because the empty key from above already belongs to its own smart
    // pointer.
    ASSERT_EQ(crypt_ec_key_new(ctx.get(), CRYPT_KEY_GOST3410, CRYPT_CURVE_TC26_256_A, &raw_key), CRYPT_OK);
    std::unique_ptr<crypt_ec_key, CryptKeyFree> other_curve(raw_key);
    ASSERT_EQ(crypt_ec_key_set(other_curve.get(), nullptr, 0, priv.data(), priv.size(), true), CRYPT_OK);
    EcKeyPtr mismatched(EC_KEY_new());
    // Both curves have 32-byte coordinates, so the length fits and the refusal must come from the
    // point. The queue ends with ERR_R_INTERNAL_ERROR here, whereas a bad point given as a plain
    // string is reported as XTENG_R_WRONG_KEY.
    ASSERT_EQ(fill_gost_ec_params(mismatched.get(), NID_id_GostR3410_2001_CryptoPro_A_ParamSet), 1);
    EXPECT_EQ(kv_eng_set_ossl_pub_key_from_crypt(mismatched.get(), other_curve.get()), 0);
    EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), ERR_R_INTERNAL_ERROR);
    ERR_clear_error();
}

}  // namespace
