// GOST R 34.10 keys through EVP: formats, signatures, key agreement and key transport, checked
// against the published examples of RFC 7836 and RFC 9189 and against nettle and libgcrypt.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <gcrypt.h>
#include <gnutls/abstract.h>
#include <gnutls/crypto.h>
#include <gnutls/x509.h>
#include <nettle/bignum.h>
#include <nettle/ecc-curve.h>
#include <nettle/ecc.h>
#include <nettle/gosthash94.h>
#include <nettle/gostdsa.h>
#include <nettle/streebog.h>
#include <nlohmann/json.hpp>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/rand.h>

#include "ErrorQueue.h"
#include "GostKeyTestSupport.h"
#include "orig/gost_asn1.h"
#include "xteng_err.h"

using namespace EngineTest;
using nlohmann::json;

namespace {

// Parses the vector file anew at each call and returns a copy of one entry, so the result does not
// depend on the parsed document. A name that is not in the file gives a null value, over which a
// range loop runs zero times.
json vectors(const char *name)
{
    std::ifstream in(VECTORS_JSON);
    return json::parse(in)[name];
}

Bytes hexOf(const json &value) { return fromHex(value.get<std::string>()); }

int ctrlStr(EVP_PKEY_CTX *ctx, const char *name, const std::string &value)
{
    return EVP_PKEY_CTX_ctrl_str(ctx, name, value.c_str());
}

// Borrows the EC_KEY inside an engine key: the pointer is valid only as long as the EVP_PKEY, and
// the caller must not free it. The cast is unchecked, so it may be used only on keys whose payload
// is an EC_KEY, not on the MAC keys further down.
const EC_KEY *ecKey(EVP_PKEY *key) { return static_cast<const EC_KEY *>(EVP_PKEY_get0(key)); }

// Writes the private value with its lowest byte first and zeros at the top up to length. The fixed
// length lets tests compare values byte by byte even when the number itself is short; length must
// be the key size, 32 or 64.
Bytes privateLittleEndian(EVP_PKEY *key, size_t length)
{
    Bytes out(length);
    BN_bn2lebinpad(EC_KEY_get0_private_key(ecKey(key)), out.data(), static_cast<int>(length));
    return out;
}

// The agreed key of `own` with `peer` for the given UKM (and cipher, which selects KEG).
Bytes derive(EVP_PKEY *own, EVP_PKEY *peer, const Bytes &ukm, const char *cipher = nullptr)
{
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new(own, nullptr));
    EXPECT_EQ(EVP_PKEY_derive_init(ctx.get()), 1);
    EXPECT_EQ(ctrlStr(ctx.get(), "ukmhex", toHex(ukm)), 1);
    if (cipher != nullptr) {
        EXPECT_EQ(ctrlStr(ctx.get(), "cipher", cipher), 1);
    }
    EXPECT_EQ(EVP_PKEY_derive_set_peer(ctx.get(), peer), 1);
    // The size is asked for only after the cipher is set, because the cipher changes it:
    // DeriveLengthsAndUkmChecks sees 32 bytes without one and 64 with "kuznyechik" for the same
    // key.
    size_t length = 0;
    EXPECT_EQ(EVP_PKEY_derive(ctx.get(), nullptr, &length), 1);
    Bytes out(length);
    EXPECT_EQ(EVP_PKEY_derive(ctx.get(), out.data(), &length), 1);
    // The second call reports the length it really wrote, and the result is cut to that.
    out.resize(length);
    return out;
}

class GostKeys : public EngineFixture {};

// ---- formats ----

struct KeyKind {
    // The first two fields are what generate is given; type and curve are the NIDs that the
    // resulting key must show.
    const char *algorithm;
    const char *paramset;
    int type;
    int curve;
    // Bytes in the private value and in one public coordinate, so a public string is twice as
    // long.
    size_t size;
};

// The letters appear in both cases ("d", "b"), so the table also checks that the case of a
// parameter set's letter does not matter.
const KeyKind kinds[] = {
    {"gost2001", "A", NID_id_GostR3410_2001, NID_id_GostR3410_2001_CryptoPro_A_ParamSet, 32},
    {"gost2001", "XB", NID_id_GostR3410_2001, NID_id_GostR3410_2001_CryptoPro_XchB_ParamSet, 32},
    {"gost2012_256", "A", NID_id_GostR3410_2012_256, NID_id_tc26_gost_3410_2012_256_paramSetA, 32},
    {"gost2012_256", "B", NID_id_GostR3410_2012_256, NID_id_tc26_gost_3410_2012_256_paramSetB, 32},
    {"gost2012_256", "d", NID_id_GostR3410_2012_256, NID_id_tc26_gost_3410_2012_256_paramSetD, 32},
    {"gost2012_512", "A", NID_id_GostR3410_2012_512, NID_id_tc26_gost_3410_2012_512_paramSetA, 64},
    {"gost2012_512", "b", NID_id_GostR3410_2012_512, NID_id_tc26_gost_3410_2012_512_paramSetB, 64},
    {"gost2012_512", "C", NID_id_GostR3410_2012_512, NID_id_tc26_gost_3410_2012_512_paramSetC, 64},
};

// Takes a key of each kind through its private DER and then its public DER, and compares what is
// decoded with the original.
TEST_F(GostKeys, GeneratedKeysSurviveTheirPkcs8AndPublicKeyForms)
{
    for (const KeyKind &kind : kinds) {
        SCOPED_TRACE(std::string(kind.algorithm) + " " + kind.paramset);
        PkeyPtr key = generate(kind.algorithm, kind.paramset);
        ASSERT_TRUE(key);
        EXPECT_EQ(EVP_PKEY_get_base_id(key.get()), kind.type);
        EXPECT_EQ(EC_GROUP_get_curve_name(EC_KEY_get0_group(ecKey(key.get()))), kind.curve);

        unsigned char *der = nullptr;
        int length = i2d_PrivateKey(key.get(), &der);
        ASSERT_GT(length, 0);
        // The decoder moves p, while der keeps the start of the buffer that has to be freed.
        const unsigned char *p = der;
        PkeyPtr decoded(d2i_AutoPrivateKey(nullptr, &p, length));
        OPENSSL_free(der);
        ASSERT_TRUE(decoded);
        // EVP_PKEY_eq compares parameters and public parts only, so the private values need a
        // check of their own.
        EXPECT_EQ(privateLittleEndian(decoded.get(), kind.size), privateLittleEndian(key.get(), kind.size));
        EXPECT_EQ(EVP_PKEY_eq(decoded.get(), key.get()), 1);

        Bytes string = publicString(key.get());
        EXPECT_EQ(string.size(), 2 * kind.size);
        // The buffer was just freed. With der null the encoder allocates a new one; otherwise it
        // would write through the old pointer.
        der = nullptr;
        length = i2d_PUBKEY(key.get(), &der);
        p = der;
        PkeyPtr pub(d2i_PUBKEY(nullptr, &p, length));
        OPENSSL_free(der);
        ASSERT_TRUE(pub);
        EXPECT_EQ(EVP_PKEY_eq(pub.get(), key.get()), 1);
        EXPECT_EQ(EVP_PKEY_parameters_eq(pub.get(), key.get()), 1);
    }
}

TEST_F(GostKeys, ParametersNameTheDigestOnlyForTheCurvesThatCarryIt)
{
    // Encodes a key as a public key structure and returns the NID of the digest named in its
    // parameters, or NID_undef when the optional field is absent. This looks at the encoded form,
    // not at what the key object remembers.
    auto hashOf = [](EVP_PKEY *key) {
        X509_PUBKEY *pub = nullptr;
        EXPECT_EQ(X509_PUBKEY_set(&pub, key), 1);
        const void *parameter = nullptr;
        X509_ALGOR *algorithm = nullptr;
        X509_PUBKEY_get0_param(nullptr, nullptr, nullptr, &algorithm, pub);
        int type = 0;
        X509_ALGOR_get0(nullptr, &type, &parameter, algorithm);
        // The parameters arrive as an ASN1_STRING that holds the raw DER of the SEQUENCE, so they
        // have to be decoded once more. The string belongs to pub, which must be freed after it.
        auto *sequence = static_cast<const ASN1_STRING *>(parameter);
        const unsigned char *p = ASN1_STRING_get0_data(sequence);
        GOST_KEY_PARAMS *params = d2i_GOST_KEY_PARAMS(nullptr, &p, ASN1_STRING_length(sequence));
        int nid = params->hash_alg == nullptr ? NID_undef : OBJ_obj2nid(params->hash_alg);
        GOST_KEY_PARAMS_free(params);
        X509_PUBKEY_free(pub);
        return nid;
    };
    // The temporary key lives until the end of the full expression, so the raw pointer stays valid
    // throughout the call.
    EXPECT_EQ(hashOf(generate("gost2012_256", "B").get()), NID_undef);
    EXPECT_EQ(hashOf(generate("gost2012_256", "A").get()), NID_id_GostR3411_2012_256);
    EXPECT_EQ(hashOf(generate("gost2012_512", "A").get()), NID_id_GostR3411_2012_512);
    EXPECT_EQ(hashOf(generate("gost2001", "A").get()), NID_id_GostR3411_94_CryptoProParamSet);
}

TEST_F(GostKeys, PublicKeyParametersAreCheckedAgainstTheCurve)
{
    PkeyPtr b = generate("gost2012_256", "B");
    PkeyPtr a2001 = generate("gost2001", "A");
    // Paramset B of the 256-bit type and CryptoPro-A of 2001 are the same curve under two names.
    // stringB is therefore a valid point under both, and in the rows that pair them only the
    // digest parameter decides between acceptance and refusal.
    Bytes stringB = publicString(b.get());
    Bytes string2001 = publicString(a2001.get());
    struct Case {
        int type, curve, digest;
        // A reference to one of the two strings above, which must outlive the table.
        const Bytes &string;
        bool accepted;
    } cases[] = {
        {NID_id_GostR3410_2012_256, NID_id_tc26_gost_3410_2012_256_paramSetB, NID_undef, stringB, true},
        {NID_id_GostR3410_2012_256, NID_id_tc26_gost_3410_2012_256_paramSetB, NID_id_GostR3411_2012_256, stringB,
         false},
        {NID_id_GostR3410_2012_256, NID_id_GostR3410_2001_CryptoPro_A_ParamSet, NID_undef, stringB, false},
        {NID_id_GostR3410_2012_256, NID_id_GostR3410_2001_CryptoPro_A_ParamSet, NID_id_GostR3411_2012_256, stringB,
         true},
        {NID_id_GostR3410_2001, NID_id_GostR3410_2001_CryptoPro_A_ParamSet, NID_id_GostR3411_2012_256, string2001,
         false},
        {NID_id_GostR3410_2001, NID_id_GostR3410_2001_CryptoPro_A_ParamSet, NID_id_GostR3411_94_CryptoProParamSet,
         string2001, true},
        // The test parameter set is in no table.
        {NID_id_GostR3410_2001, NID_id_GostR3410_2001_TestParamSet, NID_id_GostR3411_94_CryptoProParamSet,
         string2001, false},
        // A 512-bit curve under a 256-bit key type.
        {NID_id_GostR3410_2012_256, NID_id_tc26_gost_3410_2012_512_paramSetA, NID_undef, stringB, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + "/" + std::to_string(c.curve) + "/" + std::to_string(c.digest));
        PkeyPtr key = publicKey(c.type, c.curve, c.digest, c.string);
        EXPECT_EQ(bool(key), c.accepted);
        // A refused row may leave errors queued; they must not carry over into the next row.
        ERR_clear_error();
    }
}

TEST_F(GostKeys, PublicPointsOffTheCurveAndWrongLengthsAreRefused)
{
    PkeyPtr key = generate("gost2012_256", "B");
    Bytes string = publicString(key.get());
    int type = NID_id_GostR3410_2012_256, curve = NID_id_tc26_gost_3410_2012_256_paramSetB;
    // The untouched string is accepted first, so the refusals below come from the one change made
    // in each copy.
    ASSERT_TRUE(publicKey(type, curve, NID_undef, string));
    Bytes offCurve = string;
    // The string is X then Y, 32 bytes each with the lowest byte first. Byte 40 is in the Y half,
    // so X stays as it was and Y no longer fits it.
    offCurve[40] ^= 1;
    EXPECT_FALSE(publicKey(type, curve, NID_undef, offCurve));
    Bytes shortString(string.begin(), string.end() - 2);
    EXPECT_FALSE(publicKey(type, curve, NID_undef, shortString));
    Bytes longString = string;
    longString.push_back(0);
    EXPECT_FALSE(publicKey(type, curve, NID_undef, longString));
    ERR_clear_error();
}

TEST_F(GostKeys, PrivateKeyFormsDecodeToTheSameNumber)
{
    // Builds one private value in several encodings and expects the same number from each of them.
    PkeyPtr reference = generate("gost2012_256", "B");
    const int type = NID_id_GostR3410_2012_256, curve = NID_id_tc26_gost_3410_2012_256_paramSetB;
    Bytes le = privateLittleEndian(reference.get(), 32);

    // DER INTEGER, big-endian.
    BIGNUM *k = BN_lebin2bn(le.data(), 32, nullptr);
    ASN1_INTEGER *integer = BN_to_ASN1_INTEGER(k, nullptr);
    unsigned char *der = nullptr;
    int length = i2d_ASN1_INTEGER(integer, &der);
    Bytes integerForm(der, der + length);
    OPENSSL_free(der);
    ASN1_INTEGER_free(integer);

    // A masked key: k * m^-1 followed by the mask m, both little-endian.
    const BIGNUM *order = EC_GROUP_get0_order(EC_KEY_get0_group(ecKey(reference.get())));
    BN_CTX *ctx = BN_CTX_new();
    // The decoder has to multiply the two halves to get k back. With small numbers, q = 7, k = 3
    // and m = 2: the inverse of 2 is 4, the masked value is 3 * 4 mod 7 = 5, and 5 * 2 mod 7 = 3
    // again.
    BIGNUM *mask = BN_new(), *inverse = BN_new(), *masked = BN_new();
    BN_rand_range(mask, order);
    BN_mod_inverse(inverse, mask, order, ctx);
    BN_mod_mul(masked, k, inverse, order, ctx);
    Bytes maskedForm(64);
    BN_bn2lebinpad(masked, maskedForm.data(), 32);
    // The mask goes into the second half. Both halves are padded to 32 bytes, so the border stays
    // at byte 32 even when a number is short.
    BN_bn2lebinpad(mask, maskedForm.data() + 32, 32);
    BN_free(mask);
    BN_free(inverse);
    BN_free(masked);
    BN_free(k);
    BN_CTX_free(ctx);

    // In order: an OCTET STRING, an INTEGER, a 64-byte masked key and the bare 32 bytes. Nothing
    // beside the field says which form it is, so the decoder must tell from the bytes and their
    // length.
    for (const Bytes &field : {derOctets(le), integerForm, maskedForm, le}) {
        PkeyPtr key = privateKeyFromField(type, curve, NID_undef, field);
        ASSERT_TRUE(key) << toHex(field);
        EXPECT_EQ(privateLittleEndian(key.get(), 32), le);
        EXPECT_EQ(EVP_PKEY_eq(key.get(), reference.get()), 1);
    }
    // Garbage of no known form, and a key field that is empty.
    EXPECT_FALSE(privateKeyFromField(type, curve, NID_undef, {0x05, 0x00, 0x01}));
    EXPECT_FALSE(privateKeyFromField(type, curve, NID_undef, {}));
    // The header announces 127 content bytes and only one follows.
    EXPECT_FALSE(privateKeyFromField(type, curve, NID_undef, {0x04, 0x7f, 0x01}));
    ERR_clear_error();
}

// GnuTLS writes a private value whose top byte is zero as an OCTET STRING one byte shorter than
// the key (one key in 256): it is the same little-endian number and must decode.
TEST_F(GostKeys, APrivateOctetStringWithoutItsTopZeroBytesDecodes)
{
    const struct {
        const char *algorithm;
        const char *paramset;
        int type;
        int curve;
        size_t length;
    } cases[] = {
        {"gost2012_256", "B", NID_id_GostR3410_2012_256, NID_id_tc26_gost_3410_2012_256_paramSetB, 32},
        {"gost2012_512", "A", NID_id_GostR3410_2012_512, NID_id_tc26_gost_3410_2012_512_paramSetA, 64},
    };
    for (const auto &test : cases) {
        SCOPED_TRACE(test.algorithm);
        PkeyPtr reference = generate(test.algorithm, test.paramset);
        Bytes value = privateLittleEndian(reference.get(), test.length);
        // Clearing the top byte forces the rare case in each run instead of waiting for a random
        // key that has it. The generated key only supplies the other bytes, and a value with a
        // zero top byte stays well below the order.
        value.back() = 0;
        const Bytes shortened(value.begin(), value.end() - 1);
        PkeyPtr key = privateKeyFromField(test.type, test.curve, NID_undef, derOctets(shortened));
        ASSERT_TRUE(key) << takeReason();
        // The missing top byte must come back as a zero at the end of the little-endian form; a
        // decoder that aligned the bytes at the other end would give another number.
        EXPECT_EQ(privateLittleEndian(key.get(), test.length), value);
    }
}


// Encodes a number as a DER INTEGER, which is big-endian and as short as its value allows, so the
// result's length depends on the number and a zero byte goes in front when the top bit is set.
// Negative numbers work as well: 5 gives 02 01 05, and -5 gives 02 01 fb.
Bytes derInteger(const BIGNUM *value)
{
    ASN1_INTEGER *integer = BN_to_ASN1_INTEGER(value, nullptr);
    unsigned char *der = nullptr;
    int length = i2d_ASN1_INTEGER(integer, &der);
    Bytes out(der, der + length);
    OPENSSL_free(der);
    ASN1_INTEGER_free(integer);
    return out;
}

// The DER of a PKCS#8 GOST private key with the given key field.
Bytes pkcs8Der(int type, int curve, int digest, const Bytes &field)
{
    PKCS8_PRIV_KEY_INFO *p8 = PKCS8_PRIV_KEY_INFO_new();
    // On success PKCS8_pkey_set0 takes over both the parameter string and the key bytes and frees
    // them together with the structure. The bytes therefore have to be an OPENSSL_malloc copy and
    // not the caller's vector.
    auto *copy = static_cast<unsigned char *>(OPENSSL_memdup(field.data(), field.size()));
    EXPECT_EQ(PKCS8_pkey_set0(p8, OBJ_nid2obj(type), 0, V_ASN1_SEQUENCE, sequenceOf(gostKeyParams(curve, digest)),
                              copy, static_cast<int>(field.size())),
              1);
    unsigned char *der = nullptr;
    int length = i2d_PKCS8_PRIV_KEY_INFO(p8, &der);
    PKCS8_PRIV_KEY_INFO_free(p8);
    // A failed encoding reports a negative length; it becomes an empty result here.
    Bytes out(der, der + std::max(length, 0));
    OPENSSL_free(der);
    return out;
}

// Whether GnuTLS, reading the key from these PKCS#8 bytes, accepts the signature of `data`.
bool gnutlsVerifies(const Bytes &pkcs8, gnutls_sign_algorithm_t algorithm, const Bytes &data, const Bytes &signature)
{
    // The handles start out null because the chain below stops at the first failing call, and the
    // deinit calls at the end accept handles that were never set up.
    gnutls_x509_privkey_t x509 = nullptr;
    gnutls_privkey_t priv = nullptr;
    gnutls_pubkey_t pub = nullptr;
    gnutls_datum_t der = {const_cast<unsigned char *>(pkcs8.data()), static_cast<unsigned>(pkcs8.size())};
    gnutls_datum_t message = {const_cast<unsigned char *>(data.data()), static_cast<unsigned>(data.size())};
    gnutls_datum_t sig = {const_cast<unsigned char *>(signature.data()), static_cast<unsigned>(signature.size())};
    // Each step needs the one before: import the PKCS#8 bytes, wrap them as an abstract private
    // key, let GnuTLS derive the public key from it, and verify with that. The last call counts as
    // success for any value that is not negative, the others only for zero. An import failure and
    // a wrong signature both end as false.
    bool verified = gnutls_x509_privkey_init(&x509) == 0
                    && gnutls_x509_privkey_import_pkcs8(x509, &der, GNUTLS_X509_FMT_DER, nullptr,
                                                        GNUTLS_PKCS_PLAIN) == 0
                    && gnutls_privkey_init(&priv) == 0 && gnutls_privkey_import_x509(priv, x509, 0) == 0
                    && gnutls_pubkey_init(&pub) == 0 && gnutls_pubkey_import_privkey(pub, priv, 0, 0) == 0
                    && gnutls_pubkey_verify_data2(pub, algorithm, 0, &message, &sig) >= 0;
    gnutls_pubkey_deinit(pub);
    // The abstract private key was imported without a copy flag and refers to x509, so x509 is
    // released after it.
    gnutls_privkey_deinit(priv);
    gnutls_x509_privkey_deinit(x509);
    return verified;
}

// A value with two zero top bytes is written by GnuTLS as an OCTET STRING two bytes shorter than
// the key (one key in 65536), and an INTEGER of such a value has as many content bytes: either DER
// is then exactly one key long, and must be read as DER, not as a bare key. The engine's signature
// must verify under the public key GnuTLS computes from the same value in its full-length form
// (GnuTLS itself reads the one-key-long DER as a bare key).
TEST_F(GostKeys, PrivateKeyDerOneKeyLongIsReadAsDer)
{
    // The fixed seed gives the same values and messages in each run.
    std::mt19937 random(11);
    const struct {
        const char *name;
        int type, curve, digest;
        size_t length;
        gnutls_sign_algorithm_t gnutls;
        // True for the INTEGER form of the key field, false for the OCTET STRING form.
        bool integer;
    } cases[] = {
        // The parameters as GnuTLS writes them.
        {"256-bit OCTET STRING of 30 bytes", NID_id_GostR3410_2012_256, NID_id_GostR3410_2001_CryptoPro_A_ParamSet,
         NID_id_GostR3411_2012_256, 32, GNUTLS_SIGN_GOST_256, false},
        {"512-bit OCTET STRING of 62 bytes", NID_id_GostR3410_2012_512, NID_id_tc26_gost_3410_2012_512_paramSetA,
         NID_id_GostR3411_2012_512, 64, GNUTLS_SIGN_GOST_512, false},
        {"256-bit INTEGER of 30 bytes", NID_id_GostR3410_2012_256, NID_id_GostR3410_2001_CryptoPro_A_ParamSet,
         NID_id_GostR3411_2012_256, 32, GNUTLS_SIGN_GOST_256, true},
        {"512-bit INTEGER of 62 bytes", NID_id_GostR3410_2012_512, NID_id_tc26_gost_3410_2012_512_paramSetA,
         NID_id_GostR3411_2012_512, 64, GNUTLS_SIGN_GOST_512, true},
    };
    for (const auto &test : cases) {
        SCOPED_TRACE(test.name);
        Bytes value = randomBytes(random, test.length);
        // The last bytes are the most significant ones. With two of them zero, a 32-byte key has
        // 30 bytes of content, and the two header bytes bring its DER back to exactly 32.
        value[test.length - 1] = value[test.length - 2] = 0;
        // The third byte from the top is the INTEGER's first content byte: non-zero, sign bit clear.
        value[test.length - 3] = static_cast<unsigned char>((value[test.length - 3] & 0x7f) | 0x01);
        BIGNUM *number = BN_lebin2bn(value.data(), static_cast<int>(value.size()), nullptr);
        Bytes field = test.integer ? derInteger(number) : derOctets(Bytes(value.begin(), value.end() - 2));
        BN_free(number);
        // The case exists only if the DER is exactly one key long, so a change to the setup that
        // misses it stops here instead of passing unnoticed.
        ASSERT_EQ(field.size(), test.length);

        PkeyPtr key = privateKeyFromField(test.type, test.curve, test.digest, field);
        ASSERT_TRUE(key) << takeReason();
        EXPECT_EQ(privateLittleEndian(key.get(), test.length), value);
        Bytes data = randomBytes(random, 100);
        // Comparing the decoded number shows that the private part is right; signing and verifying
        // elsewhere also shows that the key can be used.
        Bytes signature = digestSign(key.get(), EVP_get_digestbynid(test.digest), data);
        ASSERT_EQ(signature.size(), 2 * test.length);
        EXPECT_TRUE(gnutlsVerifies(pkcs8Der(test.type, test.curve, test.digest, derOctets(value)), test.gnutls, data,
                                   signature));
    }
}

// A 62-byte OCTET STRING holds no 256-bit key, although its DER is two keys long.
TEST_F(GostKeys, AnOctetStringLongerThanTheKeyIsNoMaskedKey)
{
    std::mt19937 random(12);
    // 62 bytes of content and two header bytes make 64, the length of a masked 256-bit key. Split
    // in the middle, the field would give two 32-byte numbers, header included, so the decoder
    // must see the OCTET STRING before it goes by length.
    Bytes field = derOctets(randomBytes(random, 62));
    ASSERT_EQ(field.size(), 64u);
    EXPECT_FALSE(privateKeyFromField(NID_id_GostR3410_2012_256, NID_id_tc26_gost_3410_2012_256_paramSetB,
                                     NID_undef, field));
    ERR_clear_error();
}

// A bare key whose bytes happen to be one exact DER INTEGER or OCTET STRING has two readings; the
// element's is the one taken. A field that misses being one exact element by a byte is a bare key.
// Each field is built so that both readings are valid keys and differ.
TEST_F(GostKeys, ABareKeyThatIsAlsoOneDerElementIsReadAsTheElement)
{
    const int type256 = NID_id_GostR3410_2012_256, curve256 = NID_id_tc26_gost_3410_2012_256_paramSetB;
    const int type512 = NID_id_GostR3410_2012_512, curve512 = NID_id_tc26_gost_3410_2012_512_paramSetA;
    // The heads decide by their length byte. For a 64-byte field, 02 3e means 2 + 62 = 64 and fits
    // exactly, while 02 3d covers 63 and leaves a byte over. For 32 bytes, 02 1f would need 33.
    // The head 02 3e 00 35 has the right length, but DER does not allow the leading zero before
    // 0x35, so it is no INTEGER either.
    const struct {
        const char *name;
        int type, curve;
        size_t length;
        Bytes head;  // the field's first bytes; random content fills it up to the key's length
        // Which reading must win: true for the content of the element, false for the whole field
        // as a bare key.
        bool element;
    } cases[] = {
        {"512-bit, one INTEGER of 62 bytes", type512, curve512, 64, {0x02, 0x3e, 0x35}, true},
        {"256-bit, one INTEGER of 30 bytes", type256, curve256, 32, {0x02, 0x1e, 0x4c}, true},
        {"256-bit, one OCTET STRING of 30 bytes", type256, curve256, 32, {0x04, 0x1e, 0x9d}, true},
        {"512-bit, an INTEGER of 61 bytes and one more", type512, curve512, 64, {0x02, 0x3d, 0x35}, false},
        {"512-bit, an INTEGER padded with a zero", type512, curve512, 64, {0x02, 0x3e, 0x00, 0x35}, false},
        {"256-bit, an INTEGER of 31 bytes cut short", type256, curve256, 32, {0x02, 0x1f, 0x4c}, false},
        {"256-bit, an OCTET STRING of 29 bytes and one more", type256, curve256, 32, {0x04, 0x1d, 0x9d},
         false},
    };
    std::mt19937 random(13);
    for (const auto &test : cases) {
        SCOPED_TRACE(test.name);
        Bytes field = test.head;
        Bytes rest = randomBytes(random, test.length - field.size());
        // The bare key's top byte, small enough for a key of every curve here.
        rest.back() = 0x01;
        field.insert(field.end(), rest.begin(), rest.end());
        const Bytes content(field.begin() + 2, field.end());
        // INTEGER content is big-endian and has to be turned round, while OCTET STRING content
        // already has its lowest byte first. For the rows that are not an exact element this is
        // the wrong reading, which the decoder must not produce.
        Bytes asElement = field[0] == V_ASN1_INTEGER ? reversed(content) : content;
        // Zeros are added at the most significant end, which makes the value as long as a key
        // again.
        asElement.resize(test.length, 0);
        // If both readings gave the same number, the comparison below could not tell them apart.
        ASSERT_NE(toHex(asElement), toHex(field)) << "the two readings must differ";
        PkeyPtr key = privateKeyFromField(test.type, test.curve, NID_undef, field);
        ASSERT_TRUE(key) << takeReason();
        const Bytes expected = test.element ? asElement : field;
        EXPECT_EQ(toHex(privateLittleEndian(key.get(), test.length)), toHex(expected));
    }
}

// Whether any queued error has this reason; the queue is emptied.
bool queuedReason(const char *reason)
{
    // Unlike takeReason this goes through the whole queue, so the reason is found even when other
    // errors were queued before or after it. The loop does not stop at a match, because it must
    // also leave the queue empty.
    bool found = false;
    while (unsigned long code = ERR_get_error()) {
        const char *text = ERR_reason_error_string(code);
        found = found || (text != nullptr && std::string(text) == reason);
    }
    return found;
}

// 1 and q - 1 are refused too: their public points G and -G are refused as public keys.
TEST_F(GostKeys, PrivateValuesOutsideTwoToOrderMinusTwoAreRefused)
{
    const int type = NID_id_GostR3410_2012_256, curve = NID_id_tc26_gost_3410_2012_256_paramSetB;
    PkeyPtr reference = generate("gost2012_256", "B");
    BIGNUM *order = BN_dup(EC_GROUP_get0_order(EC_KEY_get0_group(ecKey(reference.get()))));
    BIGNUM *value = BN_new();
    // Gives the fixed 32-byte form; values such as 1 get their zeros at the top.
    auto littleEndian = [](const BIGNUM *number) {
        Bytes out(32);
        BN_bn2lebinpad(number, out.data(), 32);
        return out;
    };
    // Each value comes with the name of its form, since a refusal must hold whichever encoding
    // carries the number. The values are a negative number, zero, one, and the neighbourhood of
    // the order q.
    std::vector<std::pair<std::string, Bytes>> cases;
    BN_set_word(value, 5);
    BN_set_negative(value, 1);
    cases.emplace_back("INTEGER -5", derInteger(value));
    BN_zero(value);
    cases.emplace_back("INTEGER 0", derInteger(value));
    cases.emplace_back("OCTET STRING 0", derOctets(Bytes(32, 0)));
    cases.emplace_back("INTEGER 1", derInteger(BN_value_one()));
    cases.emplace_back("OCTET STRING 1", derOctets(littleEndian(BN_value_one())));
    // BN_copy returns its destination, so the copy and the subtraction fit into one statement and
    // value holds q - 1 afterwards.
    BN_sub_word(BN_copy(value, order), 1);
    cases.emplace_back("INTEGER q - 1", derInteger(value));
    cases.emplace_back("bare q - 1", littleEndian(value));
    cases.emplace_back("INTEGER q", derInteger(order));
    // The order still fits into 32 bytes, so the length alone does not rule these fields out; the
    // decoder has to compare with q.
    cases.emplace_back("bare q", littleEndian(order));
    cases.emplace_back("OCTET STRING q", derOctets(littleEndian(order)));
    BN_add_word(BN_copy(value, order), 1);
    cases.emplace_back("INTEGER q + 1", derInteger(value));
    cases.emplace_back("OCTET STRING q + 1", derOctets(littleEndian(value)));
    // A key masked by zero is zero.
    Bytes maskedByZero = littleEndian(BN_value_one());
    // The field is now the number 1 followed by a mask of 32 zero bytes, and 1 * 0 = 0. Neither
    // half looks wrong in length, so the check has to be made on the product.
    maskedByZero.resize(64, 0);
    cases.emplace_back("masked by 0", maskedByZero);
    for (const auto &[name, field] : cases) {
        SCOPED_TRACE(name);
        ERR_clear_error();
        EXPECT_FALSE(privateKeyFromField(type, curve, NID_undef, field));
        // The exact reason shows that the range check refused the value, and not a parser that
        // failed to read the field.
        EXPECT_TRUE(queuedReason("crypt_invalid_key"));
    }
    // The smallest and the largest valid values still decode, and their public keys read back.
    BN_set_word(value, 2);
    PkeyPtr smallest = privateKeyFromField(type, curve, NID_undef, derInteger(value));
    ASSERT_TRUE(smallest) << takeReason();
    // The limits are set by the public side: 2 gives the point 2G, which must be readable as a
    // public key, where G would not be.
    EXPECT_TRUE(publicOnly(smallest.get())) << takeReason();
    // The other end of the range: q - 2 gives the point -2G, the mirror image of the one above.
    BN_sub_word(BN_copy(value, order), 2);
    PkeyPtr largest = privateKeyFromField(type, curve, NID_undef, derInteger(value));
    ASSERT_TRUE(largest) << takeReason();
    EXPECT_EQ(privateLittleEndian(largest.get(), 32), littleEndian(value));
    EXPECT_TRUE(publicOnly(largest.get())) << takeReason();
    BN_free(value);
    BN_free(order);
}

TEST_F(GostKeys, APublicKeyIsNeverWrittenAsAPrivateKey)
{
    PkeyPtr key = generate("gost2012_512", "A");
    // The key is rebuilt from its public string, so no private value is left in the object.
    PkeyPtr pub = publicKey(NID_id_GostR3410_2012_512, NID_id_tc26_gost_3410_2012_512_paramSetA,
                            NID_id_GostR3411_2012_512, publicString(key.get()));
    ASSERT_TRUE(pub);
    unsigned char *der = nullptr;
    // The encoder must fail without allocating, which is why der has to stay null and nothing is
    // freed here.
    EXPECT_LE(i2d_PrivateKey(pub.get(), &der), 0);
    EXPECT_EQ(der, nullptr);
    EXPECT_EQ(EVP_PKEY2PKCS8(pub.get()), nullptr);
    // takeReason returns the oldest error, the first one left by the two attempts above.
    EXPECT_EQ(takeReason(), "no private part of non ephemeral keypair");
}

TEST_F(GostKeys, PrintingShowsTheKeyAndItsParameterSet)
{
    PkeyPtr key = generate("gost2012_256", "B");
    BIO *out = BIO_new(BIO_s_mem());
    ASSERT_EQ(EVP_PKEY_print_private(out, key.get(), 0, nullptr), 1);
    char *text = nullptr;
    // The text belongs to the BIO and has no terminating zero. It is copied with its length before
    // the BIO is freed.
    long length = BIO_get_mem_data(out, &text);
    std::string printed(text, static_cast<size_t>(length));
    BIO_free(out);
    // Searching backwards from position 0 can match only at the start, so this checks how the text
    // begins.
    EXPECT_EQ(printed.rfind("Private key: ", 0), 0u) << printed;
    EXPECT_NE(printed.find("\nPublic key:\n   X:"), std::string::npos) << printed;
    EXPECT_NE(printed.find("\n   Y:"), std::string::npos) << printed;
    EXPECT_NE(printed.find("Parameter set: id-tc26-gost-3410-2012-256-paramSetB\n"), std::string::npos) << printed;
}

TEST_F(GostKeys, ParamsetControlStrings)
{
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new_id(NID_id_GostR3410_2012_512, nullptr));
    ASSERT_EQ(EVP_PKEY_keygen_init(ctx.get()), 1);
    // An unknown letter and a known but unsuitable set are refused in different ways: "E" gives 0
    // with nothing queued, while the name of a 256-bit set on a 512-bit context also queues a
    // reason.
    EXPECT_EQ(EVP_PKEY_CTX_ctrl_str(ctx.get(), "paramset", "E"), 0);
    EXPECT_EQ(takeReason(), "<empty>");
    EXPECT_EQ(EVP_PKEY_CTX_ctrl_str(ctx.get(), "paramset", "id-GostR3410-2001-CryptoPro-A-ParamSet"), 0);
    EXPECT_EQ(takeReason(), "invalid paramset");
    // The context stays usable after refused values, and the lower-case letter is accepted.
    EXPECT_EQ(EVP_PKEY_CTX_ctrl_str(ctx.get(), "paramset", "b"), 1);
    EVP_PKEY *made = nullptr;
    ASSERT_EQ(EVP_PKEY_keygen(ctx.get(), &made), 1);
    PkeyPtr key(made);
    EXPECT_EQ(EC_GROUP_get_curve_name(EC_KEY_get0_group(ecKey(key.get()))), NID_id_tc26_gost_3410_2012_512_paramSetB);

    // The 256-bit type also takes the sets of GOST R 34.10-2001 by name.
    PkeyPtr alias = generate("gost2012_256", "id-GostR3410-2001-CryptoPro-A-ParamSet");
    ASSERT_TRUE(alias);
    EXPECT_EQ(EC_GROUP_get_curve_name(EC_KEY_get0_group(ecKey(alias.get()))),
              NID_id_GostR3410_2001_CryptoPro_A_ParamSet);
}

TEST_F(GostKeys, ParameterGenerationFollowsTheCurveSize)
{
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new_id(NID_id_GostR3410_2012_256, nullptr));
    ASSERT_EQ(EVP_PKEY_paramgen_init(ctx.get()), 1);
    // The numeric control takes the curve's NID directly. The two -1 arguments lift the usual
    // limits on key type and operation. The curve given here is deliberately a 512-bit one in a
    // 256-bit context.
    ASSERT_EQ(EVP_PKEY_CTX_ctrl(ctx.get(), -1, -1, EVP_PKEY_ALG_CTRL + 1, NID_id_tc26_gost_3410_2012_512_paramSetB,
                                nullptr),
              1);
    EVP_PKEY *made = nullptr;
    ASSERT_EQ(EVP_PKEY_paramgen(ctx.get(), &made), 1);
    PkeyPtr params(made);
    // The curve decides the type of the result, not the type that the context was made for.
    EXPECT_EQ(EVP_PKEY_get_base_id(params.get()), NID_id_GostR3410_2012_512);
    EXPECT_EQ(EVP_PKEY_missing_parameters(params.get()), 0);
}

// ---- signatures against nettle and libgcrypt ----

struct NettleKey {
    // The curve is borrowed from nettle, which owns it as constant data; only the point and the
    // scalar below belong to this object.
    const ecc_curve *curve;
    ecc_point pub;
    ecc_scalar priv;

    // Carries an engine key over to nettle. The public string holds X and then Y with the lowest
    // byte first, while the nettle number reader used here expects the highest byte first, so each
    // half is cut out and reversed on its own.
    NettleKey(const ecc_curve *c, EVP_PKEY *key, size_t size) : curve(c)
    {
        ecc_point_init(&pub, curve);
        ecc_scalar_init(&priv, curve);
        Bytes string = publicString(key);
        Bytes x = reversed(Bytes(string.begin(), string.begin() + size));
        Bytes y = reversed(Bytes(string.begin() + size, string.end()));
        mpz_t mx, my, md;
        mpz_inits(mx, my, md, nullptr);
        nettle_mpz_set_str_256_u(mx, x.size(), x.data());
        nettle_mpz_set_str_256_u(my, y.size(), y.data());
        // ecc_point_set accepts only points on the curve, so this also catches a mix-up of
        // coordinates, byte order or curve before a signature is tried.
        EXPECT_EQ(ecc_point_set(&pub, mx, my), 1);
        // A key without a private part still gives a usable pub. Its priv is then initialised but
        // holds no key, so it must not be used for signing.
        if (EC_KEY_get0_private_key(ecKey(key)) != nullptr) {
            Bytes d = reversed(privateLittleEndian(key, size));
            nettle_mpz_set_str_256_u(md, d.size(), d.data());
            EXPECT_EQ(ecc_scalar_set(&priv, md), 1);
        }
        mpz_clears(mx, my, md, nullptr);
    }
    // Frees what the two init calls allocated. A copy of the object would share that storage and
    // free it twice, so the tests build it in place and pass pointers to its members.
    ~NettleKey()
    {
        ecc_point_clear(&pub);
        ecc_scalar_clear(&priv);
    }
};

// Hashes with nettle, independently of the engine. The size 256 selects the short digest and any
// other value the 512-bit function, so callers must pass 256 or 512; the result has bits / 8
// bytes.
Bytes streebog(size_t bits, const Bytes &data)
{
    Bytes out(bits / 8);
    if (bits == 256) {
        streebog256_ctx ctx;
        streebog256_init(&ctx);
        streebog256_update(&ctx, data.size(), data.data());
        streebog256_digest(&ctx, out.size(), out.data());
    } else {
        streebog512_ctx ctx;
        streebog512_init(&ctx);
        streebog512_update(&ctx, data.size(), data.data());
        streebog512_digest(&ctx, out.size(), out.data());
    }
    return out;
}

// The cp functions use the CryptoPro S-boxes. Signatures verify only if both sides hash alike, so
// this must be the variant that the engine uses for the digest of the gost2001 row.
Bytes gost94(const Bytes &data)
{
    Bytes out(GOSTHASH94CP_DIGEST_SIZE);
    gosthash94cp_ctx ctx;
    gosthash94cp_init(&ctx);
    gosthash94cp_update(&ctx, data.size(), data.data());
    gosthash94cp_digest(&ctx, out.size(), out.data());
    return out;
}

// nettle's callback form for random bytes. The first argument is a context that is not needed
// here, and the caller passes null for it.
void nettleRandom(void *, size_t length, uint8_t *out) { RAND_bytes(out, static_cast<int>(length)); }

struct SignatureCase {
    const char *algorithm;
    const char *paramset;
    // The digest by which the engine hashes; it must be the same function as hash below, which
    // computes it for nettle.
    int digest;
    size_t size;
    // A function and not a pointer to the curve, because nettle hands out its curves through
    // getters.
    const ecc_curve *(*curve)();
    Bytes (*hash)(const Bytes &);
};

// Fixes the size, because the table below needs hash functions that take only the data.
Bytes streebog256(const Bytes &data) { return streebog(256, data); }
Bytes streebog512(const Bytes &data) { return streebog(512, data); }

// The first two rows share one nettle curve: set A of gost2001 and set B of gost2012_256 are the
// same curve. They differ in key type and digest.
const SignatureCase signatureCases[] = {
    {"gost2001", "A", NID_id_GostR3411_94, 32, nettle_get_gost_gc256b, gost94},
    {"gost2012_256", "B", NID_id_GostR3411_2012_256, 32, nettle_get_gost_gc256b, streebog256},
    {"gost2012_512", "A", NID_id_GostR3411_2012_512, 64, nettle_get_gost_gc512a, streebog512},
};

TEST_F(GostKeys, EngineSignaturesVerifyWithNettleAndNettleSignaturesVerifyWithTheEngine)
{
    // Crosses over in both directions, so a mistake that the engine makes alike in signing and
    // verifying cannot cancel out.
    std::mt19937 random(7);
    for (const SignatureCase &c : signatureCases) {
        SCOPED_TRACE(c.algorithm);
        PkeyPtr key = generate(c.algorithm, c.paramset);
        NettleKey nettle(c.curve(), key.get(), c.size);
        const EVP_MD *md = EVP_get_digestbynid(c.digest);
        ASSERT_NE(md, nullptr);
        Bytes data = randomBytes(random, 1000);
        Bytes digest = c.hash(data);

        Bytes signature = digestSign(key.get(), md, data);
        ASSERT_EQ(signature.size(), 2 * c.size);
        // s || r, big-endian.
        dsa_signature parsed;
        dsa_signature_init(&parsed);
        nettle_mpz_set_str_256_u(parsed.s, c.size, signature.data());
        nettle_mpz_set_str_256_u(parsed.r, c.size, signature.data() + c.size);
        EXPECT_EQ(gostdsa_verify(&nettle.pub, digest.size(), digest.data(), &parsed), 1);

        dsa_signature theirs;
        dsa_signature_init(&theirs);
        gostdsa_sign(&nettle.priv, nullptr, nettleRandom, digest.size(), digest.data(), &theirs);
        // The numbers are written at full width with zeros in front. A short s would otherwise
        // shift r and break the layout.
        Bytes sr(2 * c.size);
        nettle_mpz_get_str_256(c.size, sr.data(), theirs.s);
        nettle_mpz_get_str_256(c.size, sr.data() + c.size, theirs.r);
        EXPECT_EQ(digestVerify(key.get(), md, data, sr), 1);
        // Hits both halves and the very end. With 32-byte halves the bits are 0, 259 and 511: byte
        // 0 in s, bit 3 of byte 32, which is the first byte of r, and the top bit of byte 63.
        for (size_t bit : {size_t(0), size_t(8 * c.size + 3), size_t(16 * c.size - 1)}) {
            Bytes flipped = sr;
            flipped[bit / 8] ^= static_cast<unsigned char>(1u << (bit % 8));
            // The result must be exactly 0, a signature that does not match, and not a negative
            // value, which would mean that the operation itself failed.
            EXPECT_EQ(digestVerify(key.get(), md, data, flipped), 0);
        }
        Bytes otherData = data;
        otherData[0] ^= 1;
        EXPECT_EQ(digestVerify(key.get(), md, otherData, sr), 0);
        // A mismatch is an ordinary answer, so none of the refusals above may leave an error in
        // the queue.
        EXPECT_EQ(ERR_peek_error(), 0u);
        dsa_signature_clear(&parsed);
        dsa_signature_clear(&theirs);
    }
}

TEST_F(GostKeys, EngineSignaturesVerifyWithLibgcrypt)
{
    // libgcrypt wants this call before any other, since it also initialises the library.
    ASSERT_NE(gcry_check_version(nullptr), nullptr);
    struct Case {
        const char *algorithm, *paramset, *curve;
        int digest;
        size_t size;
    } cases[] = {
        {"gost2012_256", "B", "GOST2001-CryptoPro-A", NID_id_GostR3411_2012_256, 32},
        {"gost2012_256", "A", "GOST2012-256-A", NID_id_GostR3411_2012_256, 32},
        {"gost2012_512", "C", "GOST2012-512-tc26-C", NID_id_GostR3411_2012_512, 64},
    };
    std::mt19937 random(11);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.curve);
        PkeyPtr key = generate(c.algorithm, c.paramset);
        Bytes data = randomBytes(random, 300);
        const EVP_MD *md = EVP_get_digestbynid(c.digest);
        Bytes signature = digestSign(key.get(), md, data);
        ASSERT_EQ(signature.size(), 2 * c.size);
        // The digest is as long as a coordinate: 32 bytes select Streebog-256, 64 bytes
        // Streebog-512.
        Bytes digest = streebog(8 * c.size, data);
        Bytes string = publicString(key.get());
        // libgcrypt takes the public point as the byte 04 for an uncompressed point, then X and Y
        // with the highest byte first. The engine's halves are therefore reversed one by one.
        Bytes q = {0x04};
        Bytes x = reversed(Bytes(string.begin(), string.begin() + c.size));
        Bytes y = reversed(Bytes(string.begin() + c.size, string.end()));
        q.insert(q.end(), x.begin(), x.end());
        q.insert(q.end(), y.begin(), y.end());
        gcry_sexp_t pub = nullptr, sig = nullptr, hash = nullptr;
        // The %b format reads an int length and then a pointer from the variable arguments, so the
        // size_t values must be cast; their own type would be read wrongly.
        ASSERT_EQ(gcry_sexp_build(&pub, nullptr, "(public-key (ecc (curve %s) (q %b)))", c.curve, int(q.size()),
                                  q.data()),
                  0);
        // libgcrypt takes the digest as a big-endian number: the GOST little-endian digest reversed.
        Bytes be = reversed(digest);
        ASSERT_EQ(gcry_sexp_build(&hash, nullptr, "(data (flags gost) (value %b))", int(be.size()), be.data()), 0);
        // The engine puts s first, so r is taken from offset size and s from offset 0.
        ASSERT_EQ(gcry_sexp_build(&sig, nullptr, "(sig-val (gost (r %b) (s %b)))", int(c.size),
                                  signature.data() + c.size, int(c.size), signature.data()),
                  0);
        EXPECT_EQ(gcry_pk_verify(sig, hash, pub), 0);
        gcry_sexp_release(sig);
        // Byte 5 lies in the s half. The expression holds its own copy of the bytes, so it is
        // built again after the change.
        signature[5] ^= 0x10;
        ASSERT_EQ(gcry_sexp_build(&sig, nullptr, "(sig-val (gost (r %b) (s %b)))", int(c.size),
                                  signature.data() + c.size, int(c.size), signature.data()),
                  0);
        EXPECT_NE(gcry_pk_verify(sig, hash, pub), 0);
        gcry_sexp_release(sig);
        gcry_sexp_release(hash);
        gcry_sexp_release(pub);
    }
}

TEST_F(GostKeys, SignatureSizeQueryAndShortBuffer)
{
    PkeyPtr key = generate("gost2012_512", "A");
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
    ASSERT_EQ(EVP_PKEY_sign_init(ctx.get()), 1);
    // Signing works on a finished digest here, so the content does not matter, only the 64-byte
    // length.
    Bytes digest(64, 0x5a);
    size_t length = 0;
    ASSERT_EQ(EVP_PKEY_sign(ctx.get(), nullptr, &length, digest.data(), digest.size()), 1);
    EXPECT_EQ(length, 128u);
    // 100 bytes hold one half of the 128-byte signature but not both.
    Bytes small(100);
    length = small.size();
    EXPECT_NE(EVP_PKEY_sign(ctx.get(), small.data(), &length, digest.data(), digest.size()), 1);
    // This looks at the numeric reason, so the test does not depend on loaded strings.
    EXPECT_EQ(ERR_GET_REASON(ERR_peek_error()), XTENG_R_BUFFER_TOO_SMALL);
    ERR_clear_error();
}

// ---- key agreement ----

TEST_F(GostKeys, Vko256OfRfc7836FromBothSides)
{
    for (const json &v : vectors("vko_gostr3410_2012_256")) {
        // The vectors give 512-bit keys and a 32-byte result. Without a cipher the engine derives
        // the plain agreed key, and the published values are already in the byte order that the
        // helpers take.
        const int type = NID_id_GostR3410_2012_512, curve = NID_id_tc26_gost_3410_2012_512_paramSetA;
        PkeyPtr a = privateKey(type, curve, NID_undef, hexOf(v["private_key_a_le"]));
        PkeyPtr b = privateKey(type, curve, NID_undef, hexOf(v["private_key_b_le"]));
        PkeyPtr pubA = publicKey(type, curve, NID_undef, hexOf(v["public_key_a_le"]));
        PkeyPtr pubB = publicKey(type, curve, NID_undef, hexOf(v["public_key_b_le"]));
        ASSERT_TRUE(a && b && pubA && pubB);
        // The published public keys are those of the published private keys.
        EXPECT_EQ(EVP_PKEY_eq(a.get(), pubA.get()), 1);
        Bytes ukm = hexOf(v["ukm"]);
        // The two sides must agree, because multiplying by one's own private value and then using
        // the other's point gives the same product in either order.
        EXPECT_EQ(toHex(derive(a.get(), pubB.get(), ukm)), v["kek"].get<std::string>());
        EXPECT_EQ(toHex(derive(b.get(), pubA.get(), ukm)), v["kek"].get<std::string>());
    }
}

TEST_F(GostKeys, Vko512OfRfc7836ThroughKeg)
{
    for (const json &v : vectors("vko_gostr3410_2012_512")) {
        const int type = NID_id_GostR3410_2012_512, curve = NID_id_tc26_gost_3410_2012_512_paramSetA;
        PkeyPtr a = privateKey(type, curve, NID_undef, hexOf(v["private_key_a_le"]));
        PkeyPtr pubB = publicKey(type, curve, NID_undef, hexOf(v["public_key_b_le"]));
        ASSERT_TRUE(a && pubB);
        // KEG reads its UKM big-endian: the published little-endian UKM, reversed, in 16 bytes.
        Bytes ukm(8, 0);
        // Bringing the number into big-endian order and putting zeros in front leaves its value
        // unchanged. The eight zero bytes above fill the space before it.
        Bytes be = reversed(hexOf(v["ukm"]));
        ukm.insert(ukm.end(), be.begin(), be.end());
        // The cipher name only switches the derivation to KEG. For a 512-bit key its result must
        // equal the published agreed key itself, with no further step on top.
        EXPECT_EQ(toHex(derive(a.get(), pubB.get(), ukm, "kuznyechik")), v["kek"].get<std::string>());
    }
}

struct KegCase {
    // The name of the entry in the vector file; it also labels the trace.
    const char *name;
    // These must match the published example, since they become the parameters of the imported
    // keys. The digest may be NID_undef, which leaves it out of them.
    int type, curve, digest;
    size_t size;
    const char *cipher;
};

const KegCase kegCases[] = {
    {"tls12_keg_kexp15_magma", NID_id_GostR3410_2012_256, NID_id_GostR3410_2001_CryptoPro_A_ParamSet,
     NID_id_GostR3411_2012_256, 32, "magma"},
    {"tls12_keg_kexp15_kuznyechik", NID_id_GostR3410_2012_512, NID_id_tc26_gost_3410_2012_512_paramSetC, NID_undef,
     64, "kuznyechik"},
};

// Turns two published coordinates into the engine's public string. The vectors write them as
// big-endian numbers that may lack leading zeros, so each is padded first and then reversed. With
// size 4, the coordinate 01 02 becomes 00 00 01 02 and then 02 01 00 00.
Bytes pointString(const json &x, const json &y, size_t size)
{
    Bytes bx = hexOf(x), by = hexOf(y);
    // The value must not be longer than size: the difference is unsigned and would wrap round to a
    // huge count.
    bx.insert(bx.begin(), size - bx.size(), 0);
    by.insert(by.begin(), size - by.size(), 0);
    Bytes string = reversed(bx);
    Bytes ly = reversed(by);
    string.insert(string.end(), ly.begin(), ly.end());
    return string;
}

// The same padding and reversal for a single number. Padding must come before the reversal,
// because the missing zeros belong to the high end.
Bytes scalar(const json &value, size_t size)
{
    Bytes be = hexOf(value);
    be.insert(be.begin(), size - be.size(), 0);
    return reversed(be);
}

TEST_F(GostKeys, KegOfRfc9189)
{
    for (const KegCase &c : kegCases) {
        // Copies the first example out of the temporary that vectors returns, so v stays valid for
        // the whole round.
        const json v = vectors(c.name)[0];
        SCOPED_TRACE(c.name);
        PkeyPtr server = privateKey(c.type, c.curve, c.digest, scalar(v["server_private_key_d_s"], c.size));
        PkeyPtr ephemeral = privateKey(c.type, c.curve, c.digest, scalar(v["ephemeral_private_key_d_eph"], c.size));
        PkeyPtr serverPub =
            publicKey(c.type, c.curve, c.digest, pointString(v["server_public_key_x"], v["server_public_key_y"], c.size));
        PkeyPtr ephemeralPub = publicKey(c.type, c.curve, c.digest,
                                         pointString(v["ephemeral_public_key_x"], v["ephemeral_public_key_y"], c.size));
        ASSERT_TRUE(server && ephemeral && serverPub && ephemeralPub);
        // The published hash of the two random values takes the place of the UKM, and both sides
        // use the same bytes.
        Bytes ukm = hexOf(v["hash_rc_rs"]);
        EXPECT_EQ(toHex(derive(server.get(), ephemeralPub.get(), ukm, c.cipher)), v["k_exp_mac_enc"].get<std::string>());
        EXPECT_EQ(toHex(derive(ephemeral.get(), serverPub.get(), ukm, c.cipher)),
                  v["k_exp_mac_enc"].get<std::string>());
    }
}

// The RFC 9189 client key exchange as a PSKeyTransport: the server recovers the published PMS.
TEST_F(GostKeys, PsKeyTransportOfRfc9189Decrypts)
{
    for (const KegCase &c : kegCases) {
        const json v = vectors(c.name)[0];
        SCOPED_TRACE(c.name);
        PkeyPtr server = privateKey(c.type, c.curve, c.digest, scalar(v["server_private_key_d_s"], c.size));
        PkeyPtr ephemeralPub = publicKey(c.type, c.curve, c.digest,
                                         pointString(v["ephemeral_public_key_x"], v["ephemeral_public_key_y"], c.size));
        ASSERT_TRUE(server && ephemeralPub);
        PSKeyTransport_gost *pst = PSKeyTransport_gost_new();
        Bytes exported = hexOf(v["pmsexp"]), ukm = hexOf(v["hash_rc_rs"]);
        ASN1_OCTET_STRING_set(pst->psexp, exported.data(), int(exported.size()));
        ASSERT_EQ(X509_PUBKEY_set(&pst->ephem_key, ephemeralPub.get()), 1);
        // The UKM field is optional and stays null in a new structure, so it has to be created
        // before it can be filled.
        pst->ukm = ASN1_OCTET_STRING_new();
        ASN1_OCTET_STRING_set(pst->ukm, ukm.data(), int(ukm.size()));
        unsigned char *der = nullptr;
        int length = i2d_PSKeyTransport_gost(pst, &der);
        Bytes blob(der, der + length);
        OPENSSL_free(der);
        PSKeyTransport_gost_free(pst);

        PkeyCtxPtr ctx(EVP_PKEY_CTX_new(server.get(), nullptr));
        ASSERT_EQ(EVP_PKEY_decrypt_init(ctx.get()), 1);
        // The transport has to be opened with the cipher that the example was made with, set after
        // the init call and before decrypting.
        ASSERT_EQ(ctrlStr(ctx.get(), "cipher", c.cipher), 1);
        Bytes pms(32);
        size_t pmsLength = pms.size();
        ASSERT_EQ(EVP_PKEY_decrypt(ctx.get(), pms.data(), &pmsLength, blob.data(), blob.size()), 1);
        EXPECT_EQ(toHex(pms), v["pms"].get<std::string>());

        // Whatever part of the structure this byte belongs to, the change must not go through.
        blob[blob.size() / 3] ^= 0x01;
        // The previous call used this variable for its output length, so it is set back to the
        // size of the buffer.
        pmsLength = pms.size();
        EXPECT_NE(EVP_PKEY_decrypt(ctx.get(), pms.data(), &pmsLength, blob.data(), blob.size()), 1);
        ERR_clear_error();
    }
}

TEST_F(GostKeys, VkoAgreesWithNettle)
{
    PkeyPtr own = generate("gost2012_256", "B");
    PkeyPtr peer = generate("gost2012_256", "B");
    NettleKey nettleOwn(nettle_get_gost_gc256b(), own.get(), 32);
    NettleKey nettlePeer(nettle_get_gost_gc256b(), peer.get(), 32);
    // The bytes all differ and the last one has its top bit set, so reading them in the wrong
    // order or cutting some off would give another number.
    Bytes ukm = {1, 2, 3, 4, 5, 6, 7, 0x81};
    // nettle returns the shared point itself, two coordinates of 32 bytes.
    Bytes shared(64);
    gostdsa_vko(&nettleOwn.priv, &nettlePeer.pub, ukm.size(), ukm.data(), shared.data());
    // The engine returns the hash of that point, so the same hash is applied to nettle's result
    // before the two are compared.
    EXPECT_EQ(derive(own.get(), peer.get(), ukm), streebog(256, shared));
}

TEST_F(GostKeys, DeriveLengthsAndUkmChecks)
{
    PkeyPtr own = generate("gost2012_256", "A");
    PkeyPtr peer = generate("gost2012_256", "A");
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new(own.get(), nullptr));
    ASSERT_EQ(EVP_PKEY_derive_init(ctx.get()), 1);
    ASSERT_EQ(EVP_PKEY_derive_set_peer(ctx.get(), peer.get()), 1);
    size_t length = 0;
    ASSERT_EQ(EVP_PKEY_derive(ctx.get(), nullptr, &length), 1);
    EXPECT_EQ(length, 32u);
    // Setting the cipher on a context that is already prepared must change the answer to the next
    // size query.
    ASSERT_EQ(ctrlStr(ctx.get(), "cipher", "kuznyechik"), 1);
    ASSERT_EQ(EVP_PKEY_derive(ctx.get(), nullptr, &length), 1);
    EXPECT_EQ(length, 64u);
    // KEG with a 256-bit key needs 24 UKM bytes.
    ASSERT_EQ(ctrlStr(ctx.get(), "ukmhex", std::string(32, 'a')), 1);
    // The 32 hex digits above make only 16 bytes. The control accepts them, since other agreements
    // can use that length; the shortage shows when the key is derived.
    Bytes out(64);
    length = out.size();
    EXPECT_NE(EVP_PKEY_derive(ctx.get(), out.data(), &length), 1);
    ERR_clear_error();
    // A UKM longer than the agreement's field is refused when it is set.
    EXPECT_NE(ctrlStr(ctx.get(), "ukmhex", std::string(66, 'b')), 1);
    // The 66 hex digits were 33 bytes, and the control itself refused them, without waiting for a
    // derivation.
    ERR_clear_error();
}

// ---- key transport ----

Bytes transportTo(EVP_PKEY *recipient, const Bytes &cek, const char *cipher, const Bytes &ukm = {})
{
    // Encrypts cek for the recipient and checks the buffer rules on the way. A null cipher gives
    // the GostR3410-KeyTransport form and a named one the PSKeyTransport form; an empty ukm leaves
    // the choice of UKM to the engine.
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new(recipient, nullptr));
    EXPECT_EQ(EVP_PKEY_encrypt_init(ctx.get()), 1);
    if (cipher != nullptr) {
        EXPECT_EQ(ctrlStr(ctx.get(), "cipher", cipher), 1);
    }
    if (!ukm.empty()) {
        EXPECT_EQ(ctrlStr(ctx.get(), "ukmhex", toHex(ukm)), 1);
    }
    size_t length = 0;
    EXPECT_EQ(EVP_PKEY_encrypt(ctx.get(), nullptr, &length, cek.data(), cek.size()), 1);
    Bytes out(length);
    // One byte short is refused without writing.
    size_t shortLength = length - 1;
    // Filled with a pattern so that a single byte written by the refused call would show in the
    // comparison below.
    Bytes tooSmall(shortLength, 0xee);
    EXPECT_NE(EVP_PKEY_encrypt(ctx.get(), tooSmall.data(), &shortLength, cek.data(), cek.size()), 1);
    EXPECT_EQ(tooSmall, Bytes(length - 1, 0xee));
    ERR_clear_error();
    // The refused call worked on shortLength, so length still holds the answer of the size query,
    // which is also the size of out.
    EXPECT_EQ(EVP_PKEY_encrypt(ctx.get(), out.data(), &length, cek.data(), cek.size()), 1);
    // The size query reports the real size.
    EXPECT_EQ(length, out.size());
    out.resize(length);
    return out;
}

// Opens a transport and returns the raw result, since several tests expect a failure. The cipher
// must be the one that the blob was made with, null included. The output is reset to 32 zero
// bytes, so cek may be read as a key only when the result is 1.
int transportFrom(EVP_PKEY *recipient, const Bytes &blob, const char *cipher, Bytes *cek)
{
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new(recipient, nullptr));
    EXPECT_EQ(EVP_PKEY_decrypt_init(ctx.get()), 1);
    if (cipher != nullptr) {
        EXPECT_EQ(ctrlStr(ctx.get(), "cipher", cipher), 1);
    }
    cek->assign(32, 0);
    size_t length = cek->size();
    return EVP_PKEY_decrypt(ctx.get(), cek->data(), &length, blob.data(), blob.size());
}

// The encrypted key and MAC of a GostR3410-KeyTransport, or the export of a PSKeyTransport.
std::vector<Bytes> wrappedFields(const Bytes &blob, bool gkt)
{
    // The caller must pass a blob that decodes, as the results are used without a check, and gkt
    // must tell its form correctly.
    const unsigned char *p = blob.data();
    std::vector<Bytes> fields;
    // Copies the bytes, because the structure they come from is freed before the function returns.
    auto bytesOf = [](const ASN1_OCTET_STRING *s) { return Bytes(s->data, s->data + s->length); };
    if (gkt) {
        GOST_KEY_TRANSPORT *t = d2i_GOST_KEY_TRANSPORT(nullptr, &p, long(blob.size()));
        fields = {bytesOf(t->key_info->encrypted_key), bytesOf(t->key_info->imit)};
        GOST_KEY_TRANSPORT_free(t);
    } else {
        PSKeyTransport_gost *t = d2i_PSKeyTransport_gost(nullptr, &p, long(blob.size()));
        fields = {bytesOf(t->psexp)};
        PSKeyTransport_gost_free(t);
    }
    return fields;
}

TEST_F(GostKeys, KeyTransportRoundTripsInBothFormats)
{
    std::mt19937 random(3);
    struct Case {
        const char *algorithm, *paramset, *cipher;
    } cases[] = {
        {"gost2001", "A", nullptr},           {"gost2012_256", "B", nullptr},
        {"gost2012_512", "A", nullptr},       {"gost2012_256", "A", "magma"},
        {"gost2012_256", "C", "kuznyechik"}, {"gost2012_512", "C", "magma"},
        {"gost2012_512", "B", "kuznyechik"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.algorithm) + " " + c.paramset + " " + (c.cipher ? c.cipher : "gost89"));
        PkeyPtr recipient = generate(c.algorithm, c.paramset);
        // Encryption gets a key without the private part, which shows that the sender needs only
        // public data.
        PkeyPtr recipientPub = publicOnly(recipient.get());
        ASSERT_TRUE(recipientPub);
        Bytes cek = randomBytes(random, 32);
        Bytes blob = transportTo(recipientPub.get(), cek, c.cipher);
        Bytes opened;
        ASSERT_EQ(transportFrom(recipient.get(), blob, c.cipher, &opened), 1);
        EXPECT_EQ(opened, cek);
        // Every flipped byte of the wrapped key or its MAC is refused.
        for (const Bytes &field : wrappedFields(blob, c.cipher == nullptr)) {
            // Finds where the field sits by its content, so the test does not depend on header
            // lengths. DER stores the bytes of an OCTET STRING unchanged, so they must occur in
            // the blob.
            auto at = std::search(blob.begin(), blob.end(), field.begin(), field.end());
            ASSERT_NE(at, blob.end());
            for (size_t i = 0; i < field.size(); ++i) {
                Bytes flipped = blob;
                // The iterator belongs to blob, so it is turned into an offset for the copy. With
                // the field at offset 12 and i = 3, byte 15 changes.
                flipped[size_t(at - blob.begin()) + i] ^= 0x20;
                Bytes wrong;
                EXPECT_NE(transportFrom(recipient.get(), flipped, c.cipher, &wrong), 1) << i;
                ERR_clear_error();
            }
        }
    }
}

TEST_F(GostKeys, GostKeyTransportCarriesTheCallersUkmAndChecksItsFields)
{
    PkeyPtr recipient = generate("gost2012_256", "B");
    Bytes cek(32, 0x42), ukm = {9, 8, 7, 6, 5, 4, 3, 2};
    // The UKM is given by the caller here, so it can be found again in the decoded structure.
    Bytes blob = transportTo(recipient.get(), cek, nullptr, ukm);
    const unsigned char *p = blob.data();
    GOST_KEY_TRANSPORT *gkt = d2i_GOST_KEY_TRANSPORT(nullptr, &p, long(blob.size()));
    ASSERT_NE(gkt, nullptr);
    const ASN1_OCTET_STRING *iv = gkt->key_agreement_info->eph_iv;
    EXPECT_EQ(Bytes(iv->data, iv->data + iv->length), ukm);
    EXPECT_NE(gkt->key_agreement_info->ephem_key, nullptr);
    EXPECT_EQ(OBJ_obj2nid(gkt->key_agreement_info->cipher), NID_id_tc26_gost_28147_param_Z);

    // An 8-byte IMIT is refused while parsing.
    unsigned char mac8[8] = {};
    // The change is made in the decoded structure and encoded again, so the lengths around the
    // field stay consistent and only the size of the MAC is wrong.
    ASN1_OCTET_STRING_set(gkt->key_info->imit, mac8, 8);
    unsigned char *der = nullptr;
    int length = i2d_GOST_KEY_TRANSPORT(gkt, &der);
    Bytes bad(der, der + length);
    OPENSSL_free(der);
    GOST_KEY_TRANSPORT_free(gkt);
    Bytes opened;
    EXPECT_NE(transportFrom(recipient.get(), bad, nullptr, &opened), 1);
    EXPECT_EQ(takeReason(), "wrong_mac_len");

    // A caller's UKM of another length than the format's is refused, not truncated.
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new(recipient.get(), nullptr));
    ASSERT_EQ(EVP_PKEY_encrypt_init(ctx.get()), 1);
    ASSERT_EQ(ctrlStr(ctx.get(), "ukmhex", "0102030405060708090a"), 1);
    // The buffer is large enough, and the UKM of ten bytes passed the control above, so the
    // refusal comes from the eight bytes that this format holds.
    Bytes out(200);
    size_t outLength = out.size();
    EXPECT_NE(EVP_PKEY_encrypt(ctx.get(), out.data(), &outLength, cek.data(), cek.size()), 1);
    ERR_clear_error();
}

// The blob with its embedded sender key replaced by `sender`'s public key.
Bytes withSender(const Bytes &blob, bool gkt, EVP_PKEY *sender)
{
    // The blob must decode, as the result is not checked, and the buffer behind p has to outlive
    // the call.
    const unsigned char *p = blob.data();
    unsigned char *der = nullptr;
    int length = 0;
    if (gkt) {
        GOST_KEY_TRANSPORT *t = d2i_GOST_KEY_TRANSPORT(nullptr, &p, long(blob.size()));
        // Replaces the key already stored there and frees the old one. The structure is then
        // encoded as a whole, so all lengths fit the new key even if its size differs; the wrapped
        // key and MAC stay those of the original sender.
        EXPECT_EQ(X509_PUBKEY_set(&t->key_agreement_info->ephem_key, sender), 1);
        length = i2d_GOST_KEY_TRANSPORT(t, &der);
        GOST_KEY_TRANSPORT_free(t);
    } else {
        PSKeyTransport_gost *t = d2i_PSKeyTransport_gost(nullptr, &p, long(blob.size()));
        EXPECT_EQ(X509_PUBKEY_set(&t->ephem_key, sender), 1);
        length = i2d_PSKeyTransport_gost(t, &der);
        PSKeyTransport_gost_free(t);
    }
    Bytes out(der, der + length);
    OPENSSL_free(der);
    return out;
}

TEST_F(GostKeys, ATransportsSenderKeyMustBeOfTheRecipientsTypeAndCurve)
{
    PkeyPtr recipient = generate("gost2012_256", "B");
    PkeyPtr rsa(EVP_RSA_gen(1024));
    EC_KEY *p256 = EC_KEY_new_by_curve_name(NID_X9_62_prime256v1);
    ASSERT_EQ(EC_KEY_generate_key(p256), 1);
    PkeyPtr ec(EVP_PKEY_new());
    // The EVP_PKEY now owns p256, which must not be freed separately.
    ASSERT_EQ(EVP_PKEY_assign_EC_KEY(ec.get(), p256), 1);
    // The first two entries borrow their keys from rsa and ec. The others are released from their
    // smart pointers and belong to this table, which is why the loop at the end of the test frees
    // from index 2.
    const struct {
        const char *name;
        EVP_PKEY *key;
    } senders[] = {{"RSA", rsa.get()},
                   {"EC P-256", ec.get()},
                   // The CryptoPro-A curve of gost2001 is the curve of paramset B.
                   {"gost2001 on the same curve", generate("gost2001", "A").release()},
                   {"gost2012_256 paramset A", generate("gost2012_256", "A").release()},
                   {"gost2012_512", generate("gost2012_512", "A").release()}};
    Bytes cek(32, 0x5c);
    // The cast gives both list entries the same type, without which the list's type could not be
    // deduced.
    for (const char *cipher : {static_cast<const char *>(nullptr), "magma"}) {
        const bool gkt = cipher == nullptr;
        Bytes blob = transportTo(recipient.get(), cek, cipher);
        for (const auto &sender : senders) {
            SCOPED_TRACE(std::string(sender.name) + (gkt ? " in a GostR3410-KeyTransport" : " in a PSKeyTransport"));
            ASSERT_NE(sender.key, nullptr);
            Bytes opened;
            // takeReason reports the oldest error, so the queue must be empty before the call
            // under test.
            ERR_clear_error();
            EXPECT_NE(transportFrom(recipient.get(), withSender(blob, gkt, sender.key), cipher, &opened), 1);
            EXPECT_EQ(takeReason(), "wrong_key");
        }
        // A key of the recipient's kind is read: only the unwrapping fails (another shared key).
        PkeyPtr sameKind = generate("gost2012_256", "B");
        // This opened serves both calls below; transportFrom resets it each time.
        Bytes opened;
        EXPECT_NE(transportFrom(recipient.get(), withSender(blob, gkt, sameKind.get()), cipher, &opened), 1);
        EXPECT_NE(takeReason(), "wrong_key");
        // The untouched blob still opens, so the refusals above are due to the exchanged sender
        // key.
        EXPECT_EQ(transportFrom(recipient.get(), blob, cipher, &opened), 1);
        EXPECT_EQ(opened, cek);
    }
    // A new entry that is owned by a smart pointer belongs before index 2, and one made with
    // release after it.
    for (size_t i = 2; i < std::size(senders); ++i)
        EVP_PKEY_free(senders[i].key);
}

TEST_F(GostKeys, DecodingTruncatedAndGarbageTransportsFailsCleanly)
{
    PkeyPtr recipient = generate("gost2012_256", "B");
    Bytes cek(32, 0x11);
    for (const char *cipher : {static_cast<const char *>(nullptr), "magma"}) {
        Bytes blob = transportTo(recipient.get(), cek, cipher);
        // Starts with an empty blob and goes up in steps of five, always short of the full length,
        // so the cuts fall into headers as well as contents.
        for (size_t cut = 0; cut < blob.size(); cut += 5) {
            Bytes truncated(blob.begin(), blob.begin() + cut);
            Bytes opened;
            EXPECT_NE(transportFrom(recipient.get(), truncated, cipher, &opened), 1);
            ERR_clear_error();
        }
    }
}

// DER of one element with the given tag byte.
Bytes tlv(unsigned char tag, const Bytes &content)
{
    // Lengths below 128 take one byte. From 128 to 255 the byte 0x81 goes first, and from 256 on
    // 0x82 and the high byte. A content of 300 bytes, 0x012c, gets 82 01 2c. Two length bytes are
    // the most written here, so the content must stay below 65536.
    Bytes der = {tag};
    if (content.size() >= 256)
        der.insert(der.end(), {0x82, static_cast<unsigned char>(content.size() >> 8)});
    else if (content.size() >= 128)
        der.push_back(0x81);
    // The low byte of the length ends all three forms; for short contents it is the whole length.
    der.push_back(static_cast<unsigned char>(content.size()));
    der.insert(der.end(), content.begin(), content.end());
    return der;
}

// Encodes with the given i2d function into a byte vector. The function allocates the buffer, which
// is freed after the copy, and a negative length becomes an empty result.
template <typename T>
Bytes derOf(int (*encode)(const T *, unsigned char **), const T *value)
{
    unsigned char *der = nullptr;
    int length = encode(value, &der);
    Bytes out(der, der + std::max(length, 0));
    OPENSSL_free(der);
    return out;
}

// The blob rebuilt by hand with its UKM as a primitive or as a constructed OCTET STRING.
Bytes withUkmForm(const Bytes &blob, bool gkt, bool constructed)
{
    // The constructed form wraps the complete primitive element once more. A UKM of eight bytes is
    // 04 08 and the bytes in the first form, and 24 0a 04 08 and the bytes in the second: the same
    // content in an encoding that BER allows and DER does not.
    auto ukmOf = [constructed](const ASN1_OCTET_STRING *ukm) {
        Bytes octets = tlv(V_ASN1_OCTET_STRING, Bytes(ukm->data, ukm->data + ukm->length));
        return constructed ? tlv(V_ASN1_OCTET_STRING | V_ASN1_CONSTRUCTED, octets) : octets;
    };
    const unsigned char *p = blob.data();
    Bytes out;
    if (gkt) {
        GOST_KEY_TRANSPORT *t = d2i_GOST_KEY_TRANSPORT(nullptr, &p, long(blob.size()));
        const GOST_KEY_AGREEMENT_INFO *agreement = t->key_agreement_info;
        Bytes ephemeral = derOf(i2d_X509_PUBKEY, agreement->ephem_key);
        // Inside the agreement info the key has an implicit context tag 0, which replaces the
        // SEQUENCE tag: the first byte changes from 30 to a0, and length and content stay as they
        // are.
        ephemeral[0] = V_ASN1_CONTEXT_SPECIFIC | V_ASN1_CONSTRUCTED;
        Bytes fields = derOf(i2d_ASN1_OBJECT, agreement->cipher);
        // The order is fixed by the structure: cipher, sender key, then UKM.
        fields.insert(fields.end(), ephemeral.begin(), ephemeral.end());
        Bytes ukm = ukmOf(agreement->eph_iv);
        fields.insert(fields.end(), ukm.begin(), ukm.end());
        Bytes info = derOf(i2d_GOST_KEY_INFO, t->key_info);
        // The agreement info is itself tagged with context tag 0, so it gets a0 and not the tag of
        // a SEQUENCE.
        Bytes agreementDer = tlv(V_ASN1_CONTEXT_SPECIFIC | V_ASN1_CONSTRUCTED, fields);
        info.insert(info.end(), agreementDer.begin(), agreementDer.end());
        out = tlv(V_ASN1_SEQUENCE | V_ASN1_CONSTRUCTED, info);
        GOST_KEY_TRANSPORT_free(t);
    } else {
        PSKeyTransport_gost *t = d2i_PSKeyTransport_gost(nullptr, &p, long(blob.size()));
        Bytes fields = derOf(i2d_ASN1_OCTET_STRING, t->psexp);
        Bytes ephemeral = derOf(i2d_X509_PUBKEY, t->ephem_key);
        fields.insert(fields.end(), ephemeral.begin(), ephemeral.end());
        // This branch needs a blob in which the optional UKM is present.
        Bytes ukm = ukmOf(t->ukm);
        fields.insert(fields.end(), ukm.begin(), ukm.end());
        out = tlv(V_ASN1_SEQUENCE | V_ASN1_CONSTRUCTED, fields);
        PSKeyTransport_gost_free(t);
    }
    return out;
}

// Takes its argument by value, so the caller's bytes stay as they are. The added byte is outside
// the element, whose own length does not change.
Bytes withTrailingByte(Bytes der)
{
    der.push_back(0);
    return der;
}

// One key, one encoding: the key's DER followed by more bytes, and a constructed OCTET STRING, are
// refused in every field that carries a key.
TEST_F(GostKeys, KeyTransportsInAnotherEncodingThanDerAreRefused)
{
    PkeyPtr recipient = generate("gost2012_256", "B");
    Bytes cek(32, 0x21);
    for (const char *cipher : {static_cast<const char *>(nullptr), "magma"}) {
        const bool gkt = cipher == nullptr;
        SCOPED_TRACE(gkt ? "GostR3410-KeyTransport" : "PSKeyTransport");
        Bytes blob = transportTo(recipient.get(), cek, cipher);
        Bytes opened;
        // The hand-built DER is the blob itself: only the changed encoding is refused below.
        ASSERT_EQ(withUkmForm(blob, gkt, false), blob);
        ASSERT_EQ(transportFrom(recipient.get(), blob, cipher, &opened), 1);
        // Both variants carry exactly the same key data as the blob that was just opened; only the
        // way it is written differs.
        for (const Bytes &other : {withTrailingByte(blob), withUkmForm(blob, gkt, true)}) {
            ERR_clear_error();
            EXPECT_NE(transportFrom(recipient.get(), other, cipher, &opened), 1) << toHex(other);
            // Other errors may have been queued around this one, so the whole queue is searched.
            EXPECT_TRUE(queuedReason("error_parsing_key_transport_info"));
        }
    }
}

TEST_F(GostKeys, KeyFieldsInAnotherEncodingThanDerAreRefused)
{
    // Checks the same rule for stored keys: first the private key field, then the bits of the
    // public key.
    const int type = NID_id_GostR3410_2012_256, curve = NID_id_tc26_gost_3410_2012_256_paramSetB;
    PkeyPtr reference = generate("gost2012_256", "B");
    Bytes value = privateLittleEndian(reference.get(), 32);
    BIGNUM *number = BN_lebin2bn(value.data(), 32, nullptr);
    Bytes integer = derInteger(number);
    BN_free(number);
    // The key masked by one: k followed by the mask 1.
    Bytes one(32, 0);
    // The number 1 with its lowest byte first. Multiplying by it changes nothing, so the masked
    // half is simply the key.
    one[0] = 1;
    Bytes publicOctets = derOctets(publicString(reference.get()));
    // Builds a SEQUENCE of the masked key and the matching public key. The first element is passed
    // ready encoded, so that a case below can give it in another form.
    auto masked = [&](const Bytes &maskedKey) {
        Bytes fields = maskedKey;
        fields.insert(fields.end(), publicOctets.begin(), publicOctets.end());
        return tlv(V_ASN1_SEQUENCE | V_ASN1_CONSTRUCTED, fields);
    };
    Bytes keyAndMask = value;
    keyAndMask.insert(keyAndMask.end(), one.begin(), one.end());
    Bytes maskedKey = masked(derOctets(keyAndMask));
    // The well-formed fields decode, so the refusals below are for the encoding alone.
    for (const Bytes &field : {derOctets(value), integer, maskedKey})
        ASSERT_TRUE(privateKeyFromField(type, curve, NID_undef, field)) << toHex(field) << takeReason();
    // Each row changes only the encoding of a field that was accepted above.
    const std::pair<const char *, Bytes> privateFields[] = {
        {"OCTET STRING and a byte", withTrailingByte(derOctets(value))},
        {"INTEGER and a byte", withTrailingByte(integer)},
        {"masked key and a byte", withTrailingByte(maskedKey)},
        {"masked key in a constructed OCTET STRING",
         masked(tlv(V_ASN1_OCTET_STRING | V_ASN1_CONSTRUCTED, derOctets(keyAndMask)))},
    };
    for (const auto &[name, field] : privateFields) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(privateKeyFromField(type, curve, NID_undef, field));
        ERR_clear_error();
    }

    Bytes string = publicString(reference.get());
    // The bits hold an OCTET STRING around X and Y. This form is accepted first, which ties the
    // refusals below to the changed encoding.
    ASSERT_TRUE(publicKeyFromBits(type, curve, NID_undef, derOctets(string)));
    const std::pair<const char *, Bytes> publicFields[] = {
        {"OCTET STRING and a byte", withTrailingByte(derOctets(string))},
        {"constructed OCTET STRING", tlv(V_ASN1_OCTET_STRING | V_ASN1_CONSTRUCTED, derOctets(string))},
    };
    for (const auto &[name, bits] : publicFields) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(publicKeyFromBits(type, curve, NID_undef, bits));
        ERR_clear_error();
    }
}

// ---- MAC keys ----

Bytes macSign(int nid, const Bytes &key, const Bytes &data)
{
    // MAC keys use one NID for both the key type and the digest, so nid serves twice. If the key
    // cannot be made, the failure is recorded and an empty result returned, which spares the
    // signing a null key.
    PkeyPtr pkey(EVP_PKEY_new_mac_key(nid, nullptr, key.data(), int(key.size())));
    EXPECT_TRUE(pkey);
    return pkey ? digestSign(pkey.get(), EVP_get_digestbynid(nid), data) : Bytes{};
}

TEST_F(GostKeys, MacKeysSignAsGnutlsComputes)
{
    std::mt19937 random(5);
    struct Case {
        int nid;
        gnutls_mac_algorithm_t gnutls;
        // The number of MAC bytes that the engine returns, which may be fewer than GnuTLS
        // computes.
        size_t size;
    } cases[] = {
        {NID_gost_mac_12, GNUTLS_MAC_GOST28147_TC26Z_IMIT, 4},
        {NID_magma_mac, GNUTLS_MAC_MAGMA_OMAC, 8},
        {NID_kuznyechik_mac, GNUTLS_MAC_KUZNYECHIK_OMAC, 16},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.nid);
        // The lengths cover less than a block, whole blocks, and long messages; 4099 also leaves a
        // partial block at the end, with 3 bytes over for blocks of 8 and of 16.
        for (size_t length : {size_t(1), size_t(16), size_t(1000), size_t(4099)}) {
            Bytes key = randomBytes(random, 32), data = randomBytes(random, length);
            Bytes theirs(gnutls_hmac_get_len(c.gnutls));
            ASSERT_EQ(gnutls_hmac_fast(c.gnutls, key.data(), key.size(), data.data(), data.size(), theirs.data()), 0);
            // GnuTLS writes its full length, so the buffer has that size first and is then cut
            // down to the leading bytes that the engine gives.
            theirs.resize(c.size);
            EXPECT_EQ(macSign(c.nid, key, data), theirs) << length;
        }
    }
}

TEST_F(GostKeys, Gost28147MacKeyOfThePublishedExample)
{
    const json v = vectors("gost28147_89_imit")[0];
    EXPECT_EQ(toHex(macSign(NID_id_Gost28147_89_MAC, hexOf(v["key"]), hexOf(v["message"]))),
              v["mac"].get<std::string>());
}

TEST_F(GostKeys, MacKeyControlStrings)
{
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new_id(NID_magma_mac, nullptr));
    ASSERT_EQ(EVP_PKEY_keygen_init(ctx.get()), 1);
    // 62 hex digits are 31 bytes, one less than the key needs. The length is checked after
    // decoding, so the reason is the same as for a raw key that is too short.
    EXPECT_EQ(ctrlStr(ctx.get(), "hexkey", std::string(62, 'a')), 0);
    EXPECT_EQ(takeReason(), "invalid mac key length");
    EXPECT_EQ(ctrlStr(ctx.get(), "key", "short"), 0);
    EXPECT_EQ(takeReason(), "invalid mac key length");
    EVP_PKEY *made = nullptr;
    // The refused values must not have left anything in the context, so key generation still finds
    // no key.
    EXPECT_NE(EVP_PKEY_keygen(ctx.get(), &made), 1);
    EXPECT_EQ(takeReason(), "mac key not set");
    ASSERT_EQ(ctrlStr(ctx.get(), "key", std::string(32, 'k')), 1);
    ASSERT_EQ(EVP_PKEY_keygen(ctx.get(), &made), 1);
    PkeyPtr key(made);
    Bytes data(77, 3);
    // A key set as a control string must give the same MAC as one made directly from the same 32
    // bytes.
    EXPECT_EQ(digestSign(key.get(), EVP_get_digestbynid(NID_magma_mac), data),
              macSign(NID_magma_mac, Bytes(32, 'k'), data));
}

}  // namespace
