/*
 * Maps PKCS#11 requests onto OpenSSL key operations, passing the GOST ones on to the nettle-based
 * functions. A static table says which mechanisms exist and what keys they take. Keys live as
 * attribute lists, not as OpenSSL objects: generation exports the numbers into attributes, and
 * each later signature, decryption or ECDH derivation rebuilds an EVP_PKEY from them. Results are
 * first built in a local buffer and then copied out or handed back, so a caller's short buffer is
 * never partly filled. No function here keeps state between calls.
 */
#include "Mechanisms.h"

#include "GostMechanisms.h"
#include "p11testtoken/p11_test_token.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <cstring>
#include <memory>

namespace TestToken {
namespace {

// Fills a key type column that does not apply. A digest row has it in both columns, so takes()
// refuses the real key types for it.
constexpr CK_KEY_TYPE kNoKey = CK_UNAVAILABLE_INFORMATION;
// Matches what the EC code handles: prime field curves named by an object identifier, and
// uncompressed points.
constexpr CK_FLAGS kEcFlags = CKF_EC_F_P | CKF_EC_NAMEDCURVE | CKF_EC_UNCOMPRESS;

// The columns are mechanism, key type, second key type, smallest and largest key size in bits, and
// flags. findMechanism stops at the first match, so a mechanism needs a single row. The 2012
// derive and KEG take both GOST key types, hence their second key type and the range 256 to 512.
const Mechanism kMechanisms[] = {
    {CKM_RSA_PKCS_KEY_PAIR_GEN, CKK_RSA, kNoKey, 1024, 4096, CKF_HW | CKF_GENERATE_KEY_PAIR},
    {CKM_RSA_PKCS, CKK_RSA, kNoKey, 1024, 4096, CKF_HW | CKF_SIGN | CKF_DECRYPT},
    {CKM_RSA_X_509, CKK_RSA, kNoKey, 1024, 4096, CKF_HW | CKF_SIGN | CKF_DECRYPT},
    {CKM_RSA_PKCS_OAEP, CKK_RSA, kNoKey, 1024, 4096, CKF_HW | CKF_DECRYPT},
    {CKM_RSA_PKCS_PSS, CKK_RSA, kNoKey, 1024, 4096, CKF_HW | CKF_SIGN},
    {CKM_EC_KEY_PAIR_GEN, CKK_EC, kNoKey, 256, 521, CKF_HW | CKF_GENERATE_KEY_PAIR | kEcFlags},
    {CKM_ECDSA, CKK_EC, kNoKey, 256, 521, CKF_HW | CKF_SIGN | kEcFlags},
    {CKM_ECDH1_DERIVE, CKK_EC, kNoKey, 256, 521, CKF_HW | CKF_DERIVE | kEcFlags},
    {CKM_GOSTR3410_KEY_PAIR_GEN, CKK_GOSTR3410, kNoKey, 256, 256, CKF_HW | CKF_GENERATE_KEY_PAIR},
    {PTT_CKM_GOSTR3410_512_KEY_PAIR_GEN, PTT_CKK_GOSTR3410_512, kNoKey, 512, 512, CKF_HW | CKF_GENERATE_KEY_PAIR},
    {CKM_GOSTR3410, CKK_GOSTR3410, kNoKey, 256, 256, CKF_HW | CKF_SIGN},
    {PTT_CKM_GOSTR3410_512, PTT_CKK_GOSTR3410_512, kNoKey, 512, 512, CKF_HW | CKF_SIGN},
    {CKM_GOSTR3410_WITH_GOSTR3411, CKK_GOSTR3410, kNoKey, 256, 256, CKF_HW | CKF_SIGN},
    {PTT_CKM_GOSTR3410_WITH_GOSTR3411_12_256, CKK_GOSTR3410, kNoKey, 256, 256, CKF_HW | CKF_SIGN},
    {PTT_CKM_GOSTR3410_WITH_GOSTR3411_12_512, PTT_CKK_GOSTR3410_512, kNoKey, 512, 512, CKF_HW | CKF_SIGN},
    {CKM_GOSTR3410_DERIVE, CKK_GOSTR3410, kNoKey, 256, 256, CKF_HW | CKF_DERIVE},
    {PTT_CKM_GOSTR3410_2012_DERIVE, CKK_GOSTR3410, PTT_CKK_GOSTR3410_512, 256, 512, CKF_HW | CKF_DERIVE},
    {PTT_CKM_GOSTR3410_KEG, CKK_GOSTR3410, PTT_CKK_GOSTR3410_512, 256, 512, CKF_HW | CKF_DERIVE},
    {CKM_GOSTR3411, kNoKey, kNoKey, 0, 0, CKF_HW | CKF_DIGEST},
    {PTT_CKM_GOSTR3411_12_256, kNoKey, kNoKey, 0, 0, CKF_HW | CKF_DIGEST},
    {PTT_CKM_GOSTR3411_12_512, kNoKey, kNoKey, 0, 0, CKF_HW | CKF_DIGEST},
};

// The free function is a template argument, so the smart pointers below store no function pointer.
// BIGNUMs are released with BN_clear_free, which wipes them, because they may hold private values.
template <class T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const { Free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;
using Bn = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_clear_free>>;
using ParamBld = std::unique_ptr<OSSL_PARAM_BLD, Deleter<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free>>;
using Params = std::unique_ptr<OSSL_PARAM, Deleter<OSSL_PARAM, OSSL_PARAM_free>>;
using Group = std::unique_ptr<EC_GROUP, Deleter<EC_GROUP, EC_GROUP_free>>;
using Point = std::unique_ptr<EC_POINT, Deleter<EC_POINT, EC_POINT_free>>;

// The RSA key values, as PKCS#11 attribute and OpenSSL parameter.
struct RsaValue {
    CK_ATTRIBUTE_TYPE attribute;
    const char* parameter;
    // True for values that go into the private key object only; the others go into both objects.
    bool secret;
};
// Drives both directions: generateRsa exports these values into attributes and rsaKey imports them
// again. A row added here changes both.
const RsaValue kRsaValues[] = {
    {CKA_MODULUS, OSSL_PKEY_PARAM_RSA_N, false},
    {CKA_PUBLIC_EXPONENT, OSSL_PKEY_PARAM_RSA_E, false},
    {CKA_PRIVATE_EXPONENT, OSSL_PKEY_PARAM_RSA_D, true},
    {CKA_PRIME_1, OSSL_PKEY_PARAM_RSA_FACTOR1, true},
    {CKA_PRIME_2, OSSL_PKEY_PARAM_RSA_FACTOR2, true},
    {CKA_EXPONENT_1, OSSL_PKEY_PARAM_RSA_EXPONENT1, true},
    {CKA_EXPONENT_2, OSSL_PKEY_PARAM_RSA_EXPONENT2, true},
    {CKA_COEFFICIENT, OSSL_PKEY_PARAM_RSA_COEFFICIENT1, true},
};

// Ties a hash mechanism and the MGF1 variant built on the same hash to one OpenSSL name. PSS and
// OAEP look up hash and MGF separately, so a parameter may mix two rows, such as SHA256 with MGF1
// over SHA1.
struct Digest {
    CK_MECHANISM_TYPE mechanism;
    CK_RSA_PKCS_MGF_TYPE mgf;
    const char* name;
};
const Digest kDigests[] = {
    {CKM_SHA_1, CKG_MGF1_SHA1, "SHA1"},       {CKM_SHA224, CKG_MGF1_SHA224, "SHA224"},
    {CKM_SHA256, CKG_MGF1_SHA256, "SHA256"}, {CKM_SHA384, CKG_MGF1_SHA384, "SHA384"},
    {CKM_SHA512, CKG_MGF1_SHA512, "SHA512"},
};

// Null means that the hash is not in the table; configureRsa tests for it before using the name.
const char* digestName(CK_MECHANISM_TYPE mechanism) {
    for (const auto& digest : kDigests)
        if (digest.mechanism == mechanism) return digest.name;
    return nullptr;
}

const char* mgfName(CK_RSA_PKCS_MGF_TYPE mgf) {
    for (const auto& digest : kDigests)
        if (digest.mgf == mgf) return digest.name;
    return nullptr;
}

// Big-endian bytes, left-padded with zeros to width. A 31-byte number with width 32 gets one
// leading zero byte; a number wider than width keeps its full length. With width 0 leading zeros
// are lost, and zero itself gives an empty result.
Bytes bnBytes(const BIGNUM* bn, int width = 0) {
    Bytes bytes(std::max(BN_num_bytes(bn), width));
    BN_bn2binpad(bn, bytes.data(), static_cast<int>(bytes.size()));
    return bytes;
}

Bn toBn(const Bytes& bytes) { return Bn(BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr)); }

// With value null on entry OpenSSL allocates the number, so it has to be freed here. A parameter
// the key lacks gives an empty result.
Bytes bnParameter(const EVP_PKEY* key, const char* name) {
    BIGNUM* value = nullptr;
    if (EVP_PKEY_get_bn_param(key, name, &value) != 1) return {};
    Bn owned(value);
    return bnBytes(value);
}

// CKA_EC_PARAMS holds the DER of the curve's object identifier.
std::string curveName(const Attributes& key) {
    const Bytes* params = key.find(CKA_EC_PARAMS);
    if (!params) return {};
    // d2i advances the pointer it is given, so it works on a local copy.
    const unsigned char* der = params->data();
    ASN1_OBJECT* oid = d2i_ASN1_OBJECT(nullptr, &der, static_cast<long>(params->size()));
    int nid = oid ? OBJ_obj2nid(oid) : NID_undef;
    ASN1_OBJECT_free(oid);
    // An identifier that OpenSSL does not know gives an empty name, which generateEc reports as
    // CKR_DOMAIN_PARAMS_INVALID.
    return nid == NID_undef ? std::string{} : OBJ_nid2sn(nid);
}

// CKA_EC_POINT is the DER OCTET STRING of the uncompressed point.
Bytes wrapPoint(const Bytes& point) {
    ASN1_OCTET_STRING* octets = ASN1_OCTET_STRING_new();
    ASN1_OCTET_STRING_set(octets, point.data(), static_cast<int>(point.size()));
    unsigned char* der = nullptr;
    // With der null OpenSSL allocates the output, which OPENSSL_free releases below. An error
    // gives a negative length, clamped to 0 so that the range stays valid.
    int length = i2d_ASN1_OCTET_STRING(octets, &der);
    ASN1_OCTET_STRING_free(octets);
    Bytes result(der, der + std::max(length, 0));
    OPENSSL_free(der);
    return result;
}

// A peer or stored point: raw "04 || x || y", or wrapped as a DER OCTET STRING.
Bytes unwrapPoint(const Bytes& value, std::size_t rawLength) {
    // The first byte cannot tell the two forms apart, since 04 is both the uncompressed point
    // marker and the OCTET STRING tag. The length decides: on P-256 the raw form has 65 bytes and
    // the wrapped one 67.
    if (value.size() == rawLength && !value.empty() && value[0] == 0x04) return value;
    const unsigned char* der = value.data();
    ASN1_OCTET_STRING* octets = d2i_ASN1_OCTET_STRING(nullptr, &der, static_cast<long>(value.size()));
    // What is neither form goes back unchanged and is left for the key import to judge.
    if (!octets) return value;
    Bytes result(octets->data, octets->data + octets->length);
    ASN1_OCTET_STRING_free(octets);
    return result;
}

// The builder keeps pointers to pushed BIGNUMs and strings, not copies, until
// OSSL_PARAM_BLD_to_param runs here. Callers must keep those values alive until this function
// returns. The selection says whether a private part is expected. Null means that OpenSSL refused
// the values.
Pkey fromParams(const char* type, ParamBld& builder, int selection) {
    Params params(OSSL_PARAM_BLD_to_param(builder.get()));
    PkeyCtx context(EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr));
    EVP_PKEY* key = nullptr;
    if (!params || !context || EVP_PKEY_fromdata_init(context.get()) != 1 ||
        EVP_PKEY_fromdata(context.get(), &key, selection, params.get()) != 1)
        return nullptr;
    return Pkey(key);
}

Pkey rsaKey(const Attributes& key) {
    ParamBld builder(OSSL_PARAM_BLD_new());
    // Keeps the numbers alive for the builder. Growing the vector moves only the smart pointers;
    // the BIGNUMs stay where they are.
    std::vector<Bn> values;
    for (const auto& value : kRsaValues) {
        const Bytes* bytes = key.find(value.attribute);
        // Absent values are skipped, so a key without its primes and CRT values is still offered
        // to OpenSSL.
        if (!bytes) continue;
        values.push_back(toBn(*bytes));
        OSSL_PARAM_BLD_push_BN(builder.get(), value.parameter, values.back().get());
    }
    return fromParams("RSA", builder, key.has(CKA_PRIVATE_EXPONENT) ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY);
}

// One marker byte and two coordinates, each rounded up to whole bytes: 2 * 32 + 1 = 65 for P-256,
// and 2 * 66 + 1 = 133 for P-521.
std::size_t rawPointLength(const EC_GROUP* group) { return 2 * ((EC_GROUP_get_degree(group) + 7) / 8) + 1; }

// Builds a key pair when privateValue is given, else a public key from point. A curve name unknown
// to OpenSSL gives null.
Pkey ecKey(const std::string& curve, const Bytes* privateValue, Bytes point) {
    Group group(EC_GROUP_new_by_curve_name(OBJ_sn2nid(curve.c_str())));
    if (!group) return nullptr;
    Bn secret;
    if (privateValue) {
        secret = toBn(*privateValue);
        // A private key object carries no CKA_EC_POINT, so the public point is computed as the
        // private value times the generator, and it replaces the point passed in.
        Point pub(EC_POINT_new(group.get()));
        if (!pub || EC_POINT_mul(group.get(), pub.get(), secret.get(), nullptr, nullptr, nullptr) != 1) return nullptr;
        point.resize(rawPointLength(group.get()));
        EC_POINT_point2oct(group.get(), pub.get(), POINT_CONVERSION_UNCOMPRESSED, point.data(), point.size(), nullptr);
    }
    ParamBld builder(OSSL_PARAM_BLD_new());
    OSSL_PARAM_BLD_push_utf8_string(builder.get(), OSSL_PKEY_PARAM_GROUP_NAME, curve.c_str(), 0);
    OSSL_PARAM_BLD_push_octet_string(builder.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size());
    if (secret) OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_PRIV_KEY, secret.get());
    return fromParams("EC", builder, secret ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY);
}

// Handles RSA and EC only. Other key types give null, which the callers report as
// CKR_KEY_FUNCTION_NOT_PERMITTED, so GOST mechanisms must branch off before they get here.
Pkey privateKey(const Attributes& key) {
    auto type = key.ulong(CKA_KEY_TYPE);
    if (type == CKK_RSA) return rsaKey(key);
    if (type == CKK_EC) return ecKey(curveName(key), key.find(CKA_VALUE), {});
    return nullptr;
}

void addKeyDefaults(Attributes& publicKey, Attributes& privateKey, CK_KEY_TYPE type) {
    publicKey.setUlong(CKA_CLASS, CKO_PUBLIC_KEY);
    publicKey.setUlong(CKA_KEY_TYPE, type);
    publicKey.setBool(CKA_LOCAL, true);
    privateKey.setUlong(CKA_CLASS, CKO_PRIVATE_KEY);
    privateKey.setUlong(CKA_KEY_TYPE, type);
    privateKey.setBool(CKA_LOCAL, true);
    privateKey.setDefault(CKA_PRIVATE, Bytes{CK_TRUE});
    privateKey.setDefault(CKA_SENSITIVE, Bytes{CK_TRUE});
    privateKey.setDefault(CKA_EXTRACTABLE, Bytes{CK_FALSE});
    // Derived from the flags as they stand after the defaults above, so this has to come last. A
    // key generated as sensitive has been so from the start, and one generated as not extractable
    // has never been extractable.
    privateKey.setBool(CKA_ALWAYS_SENSITIVE, privateKey.flag(CKA_SENSITIVE));
    privateKey.setBool(CKA_NEVER_EXTRACTABLE, !privateKey.flag(CKA_EXTRACTABLE));
}

CK_RV generateRsa(Attributes& publicKey, Attributes& privateKey) {
    // The size comes from the public template, as PKCS#11 has it, and the limits are those of the
    // RSA rows in the table.
    auto bits = publicKey.ulong(CKA_MODULUS_BITS);
    if (!bits) return CKR_TEMPLATE_INCOMPLETE;
    if (*bits < 1024 || *bits > 4096) return CKR_KEY_SIZE_RANGE;
    PkeyCtx context(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    if (!context || EVP_PKEY_keygen_init(context.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_keygen_bits(context.get(), static_cast<int>(*bits)) != 1)
        return CKR_FUNCTION_FAILED;
    // Without an exponent in the template OpenSSL uses 65537. The setter copies the number, so e
    // may be freed at the end of the block.
    if (const Bytes* exponent = publicKey.find(CKA_PUBLIC_EXPONENT)) {
        Bn e = toBn(*exponent);
        if (EVP_PKEY_CTX_set1_rsa_keygen_pubexp(context.get(), e.get()) != 1) return CKR_ATTRIBUTE_VALUE_INVALID;
    }
    EVP_PKEY* generated = nullptr;
    if (EVP_PKEY_generate(context.get(), &generated) != 1) return CKR_FUNCTION_FAILED;
    Pkey key(generated);
    for (const auto& value : kRsaValues) {
        Bytes bytes = bnParameter(key.get(), value.parameter);
        if (!value.secret) publicKey.set(value.attribute, bytes);
        // The private key also gets modulus and public exponent, because rsaKey has to rebuild the
        // pair from this object alone.
        privateKey.set(value.attribute, bytes);
    }
    addKeyDefaults(publicKey, privateKey, CKK_RSA);
    return CKR_OK;
}

CK_RV generateEc(Attributes& publicKey, Attributes& privateKey) {
    if (!publicKey.has(CKA_EC_PARAMS)) return CKR_TEMPLATE_INCOMPLETE;
    std::string curve = curveName(publicKey);
    if (curve.empty()) return CKR_DOMAIN_PARAMS_INVALID;
    EVP_PKEY* generated = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", curve.c_str());
    if (!generated) return CKR_DOMAIN_PARAMS_INVALID;
    Pkey key(generated);
    // Large enough for the widest curve in the table, whose uncompressed point has 133 bytes.
    Bytes point(256);
    std::size_t pointLength = 0;
    if (EVP_PKEY_get_octet_string_param(key.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size(),
                                        &pointLength) != 1)
        return CKR_FUNCTION_FAILED;
    point.resize(pointLength);
    Bytes secret = bnParameter(key.get(), OSSL_PKEY_PARAM_PRIV_KEY);
    publicKey.set(CKA_EC_POINT, wrapPoint(point));
    // Later operations see only the private key object, and curveName reads the curve from it.
    privateKey.set(CKA_EC_PARAMS, *publicKey.find(CKA_EC_PARAMS));
    // bnParameter drops leading zeros, so the value is padded back to the coordinate width. On
    // P-256 the width is (65 - 1) / 2 = 32, and a 31-byte secret gets one zero in front.
    Bytes padded(std::max<std::size_t>(secret.size(), (pointLength - 1) / 2), 0);
    std::copy(secret.begin(), secret.end(), padded.end() - static_cast<long>(secret.size()));
    privateKey.set(CKA_VALUE, padded);
    addKeyDefaults(publicKey, privateKey, CKK_EC);
    return CKR_OK;
}

// Sets RSA padding and digests from the mechanism and its parameter.
CK_RV configureRsa(EVP_PKEY_CTX* context, CK_MECHANISM_TYPE mechanism, const Bytes& parameter) {
    switch (mechanism) {
    case CKM_RSA_PKCS:
        return EVP_PKEY_CTX_set_rsa_padding(context, RSA_PKCS1_PADDING) == 1 ? CKR_OK : CKR_FUNCTION_FAILED;
    case CKM_RSA_X_509:
        return EVP_PKEY_CTX_set_rsa_padding(context, RSA_NO_PADDING) == 1 ? CKR_OK : CKR_FUNCTION_FAILED;
    case CKM_RSA_PKCS_PSS: {
        if (parameter.size() != sizeof(CK_RSA_PKCS_PSS_PARAMS)) return CKR_MECHANISM_PARAM_INVALID;
        CK_RSA_PKCS_PSS_PARAMS pss;
        // Copied out because a byte buffer need not be aligned for the structure. The size check
        // above keeps the copy within the parameter.
        std::memcpy(&pss, parameter.data(), sizeof pss);
        const EVP_MD* md = EVP_get_digestbyname(digestName(pss.hashAlg) ? digestName(pss.hashAlg) : "");
        const EVP_MD* mgf = EVP_get_digestbyname(mgfName(pss.mgf) ? mgfName(pss.mgf) : "");
        if (!md || !mgf) return CKR_MECHANISM_PARAM_INVALID;
        bool ok = EVP_PKEY_CTX_set_rsa_padding(context, RSA_PKCS1_PSS_PADDING) == 1 &&
                  EVP_PKEY_CTX_set_signature_md(context, md) == 1 && EVP_PKEY_CTX_set_rsa_mgf1_md(context, mgf) == 1 &&
                  EVP_PKEY_CTX_set_rsa_pss_saltlen(context, static_cast<int>(pss.sLen)) == 1;
        return ok ? CKR_OK : CKR_MECHANISM_PARAM_INVALID;
    }
    case CKM_RSA_PKCS_OAEP: {
        if (parameter.size() != sizeof(CK_RSA_PKCS_OAEP_PARAMS)) return CKR_MECHANISM_PARAM_INVALID;
        CK_RSA_PKCS_OAEP_PARAMS oaep;
        std::memcpy(&oaep, parameter.data() , sizeof oaep);
        const EVP_MD* md = EVP_get_digestbyname(digestName(oaep.hashAlg) ? digestName(oaep.hashAlg) : "");
        const EVP_MD* mgf = EVP_get_digestbyname(mgfName(oaep.mgf) ? mgfName(oaep.mgf) : "");
        if (!md || !mgf) return CKR_MECHANISM_PARAM_INVALID;
        bool ok = EVP_PKEY_CTX_set_rsa_padding(context, RSA_PKCS1_OAEP_PADDING) == 1 &&
                  EVP_PKEY_CTX_set_rsa_oaep_md(context, md) == 1 && EVP_PKEY_CTX_set_rsa_mgf1_md(context, mgf) == 1;
        return ok ? CKR_OK : CKR_MECHANISM_PARAM_INVALID;
    }
    default:
        return CKR_MECHANISM_INVALID;
    }
}

// PKCS#11 ECDSA signatures are r || s, each as wide as the group order.
Bytes ecdsaRaw(const Bytes& der, std::size_t width) {
    const unsigned char* p = der.data();
    ECDSA_SIG* signature = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der.size()));
    if (!signature) return {};
    Bytes result = bnBytes(ECDSA_SIG_get0_r(signature), static_cast<int>(width));
    Bytes s = bnBytes(ECDSA_SIG_get0_s(signature), static_cast<int>(width));
    result.insert(result.end(), s.begin(), s.end());
    ECDSA_SIG_free(signature);
    return result;
}

// Writes result into the caller's buffer under the PKCS#11 length rules.
CK_RV deliver(const Bytes& result, unsigned char* output, CK_ULONG& outputLength) {
    if (outputLength < result.size()) {
        outputLength = result.size();
        return CKR_BUFFER_TOO_SMALL;
    }
    std::memcpy(output, result.data(), result.size());
    outputLength = result.size();
    return CKR_OK;
}

CK_RV deriveEcdh(const Bytes& parameter, const Attributes& key, Bytes& secret) {
    if (parameter.size() != sizeof(CK_ECDH1_DERIVE_PARAMS)) return CKR_MECHANISM_PARAM_INVALID;
    CK_ECDH1_DERIVE_PARAMS params;
    std::memcpy(&params, parameter.data(), sizeof params);
    // Only the plain shared secret without a key derivation function is offered. The parameter
    // bytes hold just the pointer to the peer's point, so the caller's data must still be there
    // during this call.
    if (params.kdf != CKD_NULL || !params.pPublicData) return CKR_MECHANISM_PARAM_INVALID;
    std::string curve = curveName(key);
    Group group(EC_GROUP_new_by_curve_name(OBJ_sn2nid(curve.c_str())));
    Pkey own = privateKey(key);
    if (!group || !own) return CKR_KEY_FUNCTION_NOT_PERMITTED;
    Bytes peerData(params.pPublicData, params.pPublicData + params.ulPublicDataLen);
    // The peer key is built on the curve of the own key, so a point of another curve is refused at
    // import.
    Pkey peer = ecKey(curve, nullptr, unwrapPoint(peerData, rawPointLength(group.get())));
    if (!peer) return CKR_MECHANISM_PARAM_INVALID;
    PkeyCtx context(EVP_PKEY_CTX_new_from_pkey(nullptr, own.get(), nullptr));
    std::size_t length = 0;
    if (!context || EVP_PKEY_derive_init(context.get()) != 1 || EVP_PKEY_derive_set_peer(context.get(), peer.get()) != 1 ||
        EVP_PKEY_derive(context.get(), nullptr, &length) != 1)
        return CKR_MECHANISM_PARAM_INVALID;
    secret.resize(length);
    if (EVP_PKEY_derive(context.get(), secret.data(), &length) != 1) return CKR_FUNCTION_FAILED;
    secret.resize(length);
    return CKR_OK;
}

}  // namespace

// The pointer leads into the static table, so it stays valid and must not be freed.
const Mechanism* findMechanism(CK_MECHANISM_TYPE type) {
    for (const auto& mechanism : kMechanisms)
        if (mechanism.type == type) return &mechanism;
    return nullptr;
}

const Mechanism* mechanisms(CK_ULONG& count) {
    count = std::size(kMechanisms);
    return kMechanisms;
}

CK_RV generateKeyPair(CK_MECHANISM_TYPE mechanism, Attributes& publicKey, Attributes& privateKey) {
    if (mechanism == CKM_RSA_PKCS_KEY_PAIR_GEN) return generateRsa(publicKey, privateKey);
    if (mechanism == CKM_EC_KEY_PAIR_GEN) return generateEc(publicKey, privateKey);
    const Mechanism* entry = findMechanism(mechanism);
    // Without this check a signing or digest mechanism, which is also in the table, could reach
    // the GOST generator.
    if (!entry || !(entry->flags & CKF_GENERATE_KEY_PAIR) || !isGostKeyType(entry->keyType))
        return CKR_MECHANISM_INVALID;
    // CKR_OK is zero, so the branch is taken on errors only. The RSA and EC generators add the
    // defaults themselves; for GOST it is done here.
    if (CK_RV rv = generateGostKeyPair(entry->keyType, publicKey, privateKey)) return rv;
    addKeyDefaults(publicKey, privateKey, entry->keyType);
    return CKR_OK;
}

// The length is known from the key alone, so a length query or a short buffer is answered before
// any signing.
CK_RV sign(CK_MECHANISM_TYPE mechanism, const Bytes& parameter, const Attributes& key, const Bytes& data,
           unsigned char* output, CK_ULONG& outputLength) {
    if (isGostSignMechanism(mechanism)) return signGost(mechanism, key, data, output, outputLength);
    Pkey pkey = privateKey(key);
    if (!pkey) return CKR_KEY_FUNCTION_NOT_PERMITTED;
    bool ec = mechanism == CKM_ECDSA;
    // For EC keys the bits are those of the group order: P-521 gives (521 + 7) / 8 = 66 and a
    // signature of 132 bytes. EVP_PKEY_get_size would give the largest DER size instead, so it
    // serves RSA only.
    std::size_t width = (EVP_PKEY_get_bits(pkey.get()) + 7) / 8;
    std::size_t length = ec ? 2 * width : static_cast<std::size_t>(EVP_PKEY_get_size(pkey.get()));
    if (!output) {
        outputLength = length;
        return CKR_OK;
    }
    if (outputLength < length) {
        outputLength = length;
        return CKR_BUFFER_TOO_SMALL;
    }
    PkeyCtx context(EVP_PKEY_CTX_new_from_pkey(nullptr, pkey.get(), nullptr));
    if (!context || EVP_PKEY_sign_init(context.get()) != 1) return CKR_FUNCTION_FAILED;
    if (!ec)
        if (CK_RV rv = configureRsa(context.get(), mechanism, parameter); rv != CKR_OK) return rv;
    std::size_t written = 0;
    // The first call gives the largest possible size. A DER signature may turn out shorter, hence
    // the resize after the second call.
    if (EVP_PKEY_sign(context.get(), nullptr, &written, data.data(), data.size()) != 1) return CKR_DATA_LEN_RANGE;
    Bytes result(written);
    if (EVP_PKEY_sign(context.get(), result.data(), &written, data.data(), data.size()) != 1)
        return CKR_DATA_LEN_RANGE;
    result.resize(written);
    return deliver(ec ? ecdsaRaw(result, width) : result, output, outputLength);
}

// Unlike sign, this decrypts even for a length query, since the plaintext length is known only
// once the padding is removed. A 256-byte input holding 5 bytes of text reports 5, not 256.
CK_RV decrypt(CK_MECHANISM_TYPE mechanism, const Bytes& parameter, const Attributes& key, const Bytes& input,
              unsigned char* output, CK_ULONG& outputLength) {
    Pkey pkey = privateKey(key);
    if (!pkey || key.ulong(CKA_KEY_TYPE) != CKK_RSA) return CKR_KEY_FUNCTION_NOT_PERMITTED;
    PkeyCtx context(EVP_PKEY_CTX_new_from_pkey(nullptr, pkey.get(), nullptr));
    if (!context || EVP_PKEY_decrypt_init(context.get()) != 1) return CKR_FUNCTION_FAILED;
    if (CK_RV rv = configureRsa(context.get(), mechanism, parameter); rv != CKR_OK) return rv;
    // RSA ciphertext is exactly as long as the modulus, so other lengths are refused before
    // decryption.
    if (input.size() != static_cast<std::size_t>(EVP_PKEY_get_size(pkey.get()))) return CKR_ENCRYPTED_DATA_LEN_RANGE;
    std::size_t written = input.size();
    Bytes result(written);
    if (EVP_PKEY_decrypt(context.get(), result.data(), &written, input.data(), input.size()) != 1)
        return CKR_ENCRYPTED_DATA_INVALID;
    result.resize(written);
    CK_RV rv = output ? deliver(result, output, outputLength) : (outputLength = result.size(), CKR_OK);
    // Wipes the plaintext before the vector gives its memory back, on success and on a short
    // buffer alike.
    OPENSSL_cleanse(result.data(), result.size());
    return rv;
}

CK_RV deriveKey(CK_MECHANISM_TYPE mechanism, const Bytes& parameter, const Attributes& key, DerivedKey& derived) {
    // ECDH keeps the defaults of DerivedKey: a generic secret that is not readable.
    if (mechanism == CKM_ECDH1_DERIVE) return deriveEcdh(parameter, key, derived.value);
    // Vendor modules let the caller read a derived GOST key unless its template forbids it.
    derived.readable = true;
    derived.keyType = mechanism == PTT_CKM_GOSTR3410_KEG ? PTT_CKK_KEG : CKK_GOST28147;
    return deriveGost(mechanism, parameter, key, derived.value);
}

CK_RV digest(CK_MECHANISM_TYPE mechanism, const Bytes& data, unsigned char* output, CK_ULONG& outputLength) {
    // Length 0 marks a mechanism that is no digest. A length query is answered from this number
    // without hashing.
    std::size_t length = gostDigestLength(mechanism);
    if (!length) return CKR_MECHANISM_INVALID;
    if (!output) {
        outputLength = length;
        return CKR_OK;
    }
    Bytes result;
    if (CK_RV rv = gostDigest(mechanism, data, result)) return rv;
    return deliver(result, output, outputLength);
}

CK_RV randomBytes(unsigned char* buffer, CK_ULONG length) {
    // RAND_bytes may return 0 or -1 on failure, so only 1 counts as success.
    return RAND_bytes(buffer, static_cast<int>(length)) == 1 ? CKR_OK : CKR_FUNCTION_FAILED;
}

}  // namespace TestToken
