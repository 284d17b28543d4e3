/*
 * Turns fuzzer input into GOST public keys and algorithm parameters that are mostly well formed,
 * with single fields swapped, damaged or replaced. start must succeed first: it loads the engine
 * and fills the shared tables of curve keys and foreign keys that the pickers draw from. The
 * pickers then build upwards, from identifiers and public strings to parameters and whole
 * X509_PUBKEY objects, while the exact decoders and require serve to check results. The order of
 * the draws decides what a given input means, so moving one changes how saved inputs are read.
 */
#include "gost_fields.h"

#include <cstdio>
#include <cstdlib>
#include <iterator>

#include <openssl/ec.h>
#include <openssl/engine.h>
#include <openssl/err.h>
#include <openssl/obj_mac.h>

#include "gost_ec_key.h"
#include "kvengine/kv_engine.h"
#include "orig/gost_asn1.h"

namespace gost_fields {
namespace {

// Ties the letter that key generation accepts to the identifier that appears in encoded
// parameters. A letter is unique only within its key type: "A" names a different curve for each of
// the three.
struct curve_name {
    int key_type;
    int paramset;
    const char *letter;
};

constexpr curve_name kCurveNames[] = {
    {NID_id_GostR3410_2001, NID_id_GostR3410_2001_CryptoPro_A_ParamSet, "A"},
    {NID_id_GostR3410_2001, NID_id_GostR3410_2001_CryptoPro_B_ParamSet, "B"},
    {NID_id_GostR3410_2001, NID_id_GostR3410_2001_CryptoPro_C_ParamSet, "C"},
    {NID_id_GostR3410_2001, NID_id_GostR3410_2001_CryptoPro_XchA_ParamSet, "XA"},
    {NID_id_GostR3410_2001, NID_id_GostR3410_2001_CryptoPro_XchB_ParamSet, "XB"},
    {NID_id_GostR3410_2012_256, NID_id_tc26_gost_3410_2012_256_paramSetA, "A"},
    {NID_id_GostR3410_2012_256, NID_id_tc26_gost_3410_2012_256_paramSetB, "B"},
    {NID_id_GostR3410_2012_256, NID_id_tc26_gost_3410_2012_256_paramSetC, "C"},
    {NID_id_GostR3410_2012_256, NID_id_tc26_gost_3410_2012_256_paramSetD, "D"},
    {NID_id_GostR3410_2012_512, NID_id_tc26_gost_3410_2012_512_paramSetA, "A"},
    {NID_id_GostR3410_2012_512, NID_id_tc26_gost_3410_2012_512_paramSetB, "B"},
    {NID_id_GostR3410_2012_512, NID_id_tc26_gost_3410_2012_512_paramSetC, "C"},
};

// Identifiers a parameter field may carry: every GOST curve, digests of each family, cipher
// parameter sets and a few of other algorithms.
constexpr int kIdentifiers[] = {
    NID_id_GostR3410_2001_CryptoPro_A_ParamSet,    NID_id_GostR3410_2001_CryptoPro_B_ParamSet,
    NID_id_GostR3410_2001_CryptoPro_C_ParamSet,    NID_id_GostR3410_2001_CryptoPro_XchA_ParamSet,
    NID_id_GostR3410_2001_CryptoPro_XchB_ParamSet, NID_id_GostR3410_2001_TestParamSet,
    NID_id_tc26_gost_3410_2012_256_paramSetA,      NID_id_tc26_gost_3410_2012_256_paramSetB,
    NID_id_tc26_gost_3410_2012_256_paramSetC,      NID_id_tc26_gost_3410_2012_256_paramSetD,
    NID_id_tc26_gost_3410_2012_512_paramSetA,      NID_id_tc26_gost_3410_2012_512_paramSetB,
    NID_id_tc26_gost_3410_2012_512_paramSetC,      NID_id_tc26_gost_3410_2012_512_paramSetTest,
    NID_id_GostR3411_94_CryptoProParamSet,         NID_id_GostR3411_94,
    NID_id_GostR3411_2012_256,                     NID_id_GostR3411_2012_512,
    NID_id_Gost28147_89_CryptoPro_A_ParamSet,      NID_id_tc26_gost_28147_param_Z,
    NID_id_GostR3410_2001,                         NID_id_GostR3410_2012_256,
    NID_id_GostR3410_2012_512,                     NID_sha256,
    NID_X9_62_prime256v1,                          NID_rsaEncryption,
    NID_undef,
};

// Algorithm identifiers for a public key: the three types that have curves above, and three that
// do not, so that a GOST key field can appear under an algorithm it does not belong to.
constexpr int kKeyTypes[] = {NID_id_GostR3410_2001, NID_id_GostR3410_2012_256, NID_id_GostR3410_2012_512,
                             NID_id_GostR3410_94, NID_X9_62_id_ecPublicKey, NID_rsaEncryption};

// Never destroyed: the keys stay reachable until the fuzzer's leak check at exit.
std::vector<curve> &all_curves = *new std::vector<curve>;
// An RSA key at index 0 and a P-256 key at index 1, both filled by start and kept for the life of
// the process.
EVP_PKEY *foreign[2] = {nullptr, nullptr};

// Makes a key of the given type, which the caller owns, or gives null. A null ctrl skips the
// string option and zero bits skips the RSA size, so one chain serves RSA, EC and GOST keys; the
// first failing step ends it.
EVP_PKEY *generate(int id, const char *ctrl, const char *value, int bits)
{
    EVP_PKEY *key = nullptr;
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_id(id, nullptr);
    bool ok = ctx != nullptr && EVP_PKEY_keygen_init(ctx) == 1
              && (ctrl == nullptr || EVP_PKEY_CTX_ctrl_str(ctx, ctrl, value) == 1)
              && (bits == 0 || EVP_PKEY_CTX_set_rsa_keygen_bits(ctx, bits) == 1) && EVP_PKEY_keygen(ctx, &key) == 1;
    EVP_PKEY_CTX_free(ctx);
    return ok ? key : nullptr;
}

// The range is inclusive at both ends, hence the size less one; an empty table would make it wrap
// round.
template <class Table>
auto pick(FuzzedDataProvider &in, const Table &table)
{
    return table[in.ConsumeIntegralInRange<size_t>(0, std::size(table) - 1)];
}

// Gives the DER of an OCTET STRING, or no bytes on failure. A content of 64 bytes becomes 66, with
// 04 40 in front; wrapping that again gives 68, with 04 42 before it.
bytes octet_string(const bytes &content)
{
    ASN1_OCTET_STRING *string = ASN1_OCTET_STRING_new();
    bytes der;
    if (string != nullptr && ASN1_OCTET_STRING_set(string, content.data(), static_cast<int>(content.size())))
        der = der_of(string, i2d_ASN1_OCTET_STRING);
    ASN1_OCTET_STRING_free(string);
    return der;
}

// Half of the draws keep the usual identifier, so that many inputs get past the parameter checks;
// the other half take one from the table, which may happen to be the usual one.
int pick_identifier(FuzzedDataProvider &in, int usual)
{
    return in.ConsumeBool() ? usual : pick(in, kIdentifiers);
}

// NID_undef stands for an identifier that OpenSSL does not know (its own object for NID_undef
// has no content and encodes to nothing).
ASN1_OBJECT *object_of(int nid)
{
    // The final 1 makes OBJ_txt2obj accept only the dotted form, without looking the text up as a
    // name.
    return nid == NID_undef ? OBJ_txt2obj("1.2.643.7.1.99.1", 1) : OBJ_dup(OBJ_nid2obj(nid));
}

// The digest usually named beside a curve of this key type.
int family_digest(int key_type)
{
    switch (key_type) {
    case NID_id_GostR3410_2012_256:
        return NID_id_GostR3411_2012_256;
    case NID_id_GostR3410_2012_512:
        return NID_id_GostR3411_2012_512;
    default:
        return NID_id_GostR3411_94_CryptoProParamSet;
    }
}

// Builds parameters around the curve's own identifier. The digest is present in half of the draws
// and the cipher parameters in one of four, so that the forms with fields left out are met too.
ASN1_STRING *key_params_sequence(FuzzedDataProvider &in, const curve &c)
{
    GOST_KEY_PARAMS *params = GOST_KEY_PARAMS_new();
    if (params == nullptr)
        return nullptr;
    // Whatever the constructor put in this field is released before the pointer is overwritten, or
    // it would be lost.
    ASN1_OBJECT_free(params->key_params);
    params->key_params = object_of(pick_identifier(in, c.paramset));
    if (in.ConsumeBool())
        params->hash_alg = object_of(pick_identifier(in, family_digest(c.key_type)));
    if (in.ConsumeIntegralInRange(0, 3) == 0)
        params->cipher_params = object_of(pick_identifier(in, NID_id_Gost28147_89_CryptoPro_A_ParamSet));
    bytes der = der_of(params, i2d_GOST_KEY_PARAMS);
    GOST_KEY_PARAMS_free(params);
    // A value of type V_ASN1_SEQUENCE carries the complete element, with its tag and length, so
    // the whole DER goes into the string.
    ASN1_STRING *string = ASN1_STRING_new();
    if (string != nullptr && !ASN1_STRING_set(string, der.data(), static_cast<int>(der.size()))) {
        ASN1_STRING_free(string);
        return nullptr;
    }
    return string;
}

// Bytes for the SubjectPublicKeyInfo's key field: the public string as an OCTET STRING, as it
// stands, or wrapped twice.
bytes encoded_public(FuzzedDataProvider &in, const curve &c)
{
    bytes string = pick_public_string(in, c);
    switch (in.ConsumeIntegralInRange(0, 4)) {
    case 0:
        return string;
    case 1:
        return octet_string(octet_string(string));
    // Three of the five draws end here, with the single wrapping that a valid key has.
    default:
        return octet_string(string);
    }
}

}  // namespace

bool start()
{
    // Keys of other kinds come from OpenSSL itself, before the engine takes over its defaults.
    foreign[0] = generate(EVP_PKEY_RSA, nullptr, nullptr, 1024);
    foreign[1] = generate(EVP_PKEY_EC, "ec_paramgen_curve", "P-256", 0);
    if (foreign[0] == nullptr || foreign[1] == nullptr || kv_eng_load_engine() != 1)
        return false;
    ENGINE *engine = kv_eng_get0_engine();
    // The engine becomes the default for everything except random numbers, so the GOST keys
    // generated below and the decoding done later go through it.
    if (ENGINE_init(engine) != 1 || ENGINE_set_default(engine, ENGINE_METHOD_ALL & ~ENGINE_METHOD_RAND) != 1)
        return false;
    for (const curve_name &name : kCurveNames) {
        EVP_PKEY *key = generate(name.key_type, "paramset", name.letter, 0);
        if (key == nullptr)
            return false;
        all_curves.push_back({name.key_type, name.paramset, key});
    }
    // Errors left in the queue by the set-up are dropped, so that they are not mistaken for
    // results of the first input.
    ERR_clear_error();
    return true;
}

const std::vector<curve> &curves() { return all_curves; }

// Needs a successful start: with an empty table the upper bound would wrap round.
const curve &pick_curve(FuzzedDataProvider &in) { return all_curves[in.ConsumeIntegralInRange<size_t>(0, all_curves.size() - 1)]; }

EVP_PKEY *foreign_key(FuzzedDataProvider &in) { return foreign[in.ConsumeBool() ? 1 : 0]; }

// The length goes in as the room in the buffer and comes back as the bytes written. 128 bytes hold
// the two 64-byte coordinates of a 512-bit curve. Failure gives an empty string.
bytes public_string(const EVP_PKEY *key)
{
    unsigned char buffer[128];
    size_t length = sizeof buffer;
    if (!kv_eng_pkey_public_string(key, buffer, &length))
        return {};
    return bytes(buffer, buffer + length);
}

// The number belongs to the group inside the curve's key, so the caller must not free it.
const BIGNUM *curve_order(const curve &c)
{
    const auto *ec_key = static_cast<const EC_KEY *>(EVP_PKEY_get0(c.key));
    return EC_GROUP_get0_order(EC_KEY_get0_group(ec_key));
}

// Moves step by step away from a valid point: the key's own string, the same with one byte
// replaced, all zeros, random bytes of the right length, the string of a drawn curve, and random
// bytes of any length up to 130, just past the longest valid 128.
bytes pick_public_string(FuzzedDataProvider &in, const curve &c)
{
    bytes own = public_string(c.key);
    switch (in.ConsumeIntegralInRange(0, 5)) {
    case 0:
        return own;
    case 1:
        if (!own.empty())
            own[in.ConsumeIntegralInRange<size_t>(0, own.size() - 1)] = in.ConsumeIntegral<unsigned char>();
        return own;
    case 2:
        return bytes(own.size(), 0);
    case 3:
        return in.ConsumeBytes<unsigned char>(own.size());
    case 4:
        return public_string(pick_curve(in).key);
    default:
        return in.ConsumeBytes<unsigned char>(in.ConsumeIntegralInRange<size_t>(0, 130));
    }
}

// Sets *type to match the returned string, which the caller owns. Absent and NULL parameters both
// return null and differ only in the type, so the pointer alone does not tell them apart or show a
// failure.
ASN1_STRING *pick_key_params(FuzzedDataProvider &in, const curve &c, int *type)
{
    switch (in.ConsumeIntegralInRange(0, 7)) {
    case 0:
        *type = V_ASN1_UNDEF;
        return nullptr;
    case 1:
        *type = V_ASN1_NULL;
        return nullptr;
    case 2: {
        // A well-formed SEQUENCE around chosen bytes: libcrypto passes it on, and the engine's
        // parameter decoder is what meets them (raw bytes would break the outer DER first).
        *type = V_ASN1_SEQUENCE;
        ASN1_STRING *string = ASN1_STRING_new();
        bytes garbage = in.ConsumeBytes<unsigned char>(in.ConsumeIntegralInRange<size_t>(0, 40));
        // At most 40 bytes are drawn, below 128, so the length fits DER's one-byte form: 40 bytes
        // get the header 30 28.
        const auto length = static_cast<unsigned char>(garbage.size());
        garbage.insert(garbage.begin(), {V_ASN1_SEQUENCE | V_ASN1_CONSTRUCTED, length});
        if (string != nullptr)
            ASN1_STRING_set(string, garbage.data(), static_cast<int>(garbage.size()));
        return string;
    }
    default:
        *type = V_ASN1_SEQUENCE;
        return key_params_sequence(in, c);
    }
}

bool set_gost_spki(FuzzedDataProvider &in, const curve &c, X509_PUBKEY *pub, bytes *key_bits)
{
    // One draw in four takes the algorithm from the table while parameters and key bits still
    // follow the curve, which gives keys whose parts disagree.
    int algorithm = in.ConsumeIntegralInRange(0, 3) == 0 ? pick(in, kKeyTypes) : c.key_type;
    int params_type = V_ASN1_UNDEF;
    ASN1_STRING *params = pick_key_params(in, c, &params_type);
    bytes key = encoded_public(in, c);
    // The caller gets the key field as it was written, to compare with the point that is later
    // decoded.
    if (key_bits != nullptr)
        *key_bits = key;
    auto *copy = static_cast<unsigned char *>(OPENSSL_memdup(key.data(), key.empty() ? 1 : key.size()));
    if (copy == nullptr
        || !X509_PUBKEY_set0_param(pub, OBJ_nid2obj(algorithm), params_type, params, copy,
                                   static_cast<int>(key.size()))) {
        // X509_PUBKEY_set0_param takes over the parameters and the key copy only when it succeeds;
        // on failure both are still owned here.
        OPENSSL_free(copy);
        ASN1_STRING_free(params);
        return false;
    }
    return true;
}

X509_PUBKEY *pick_gost_spki(FuzzedDataProvider &in, const curve &c, bytes *key_bits)
{
    X509_PUBKEY *pub = X509_PUBKEY_new();
    if (pub != nullptr && !set_gost_spki(in, c, pub, key_bits)) {
        X509_PUBKEY_free(pub);
        return nullptr;
    }
    return pub;
}

// Two of the six draws let libcrypto encode a complete key, a foreign one or that of a drawn
// curve; the other four build the fields one by one around the given curve.
X509_PUBKEY *pick_any_spki(FuzzedDataProvider &in, const curve &c)
{
    EVP_PKEY *key = nullptr;
    switch (in.ConsumeIntegralInRange(0, 5)) {
    case 0:
        key = foreign_key(in);
        break;
    case 1:
        key = pick_curve(in).key;
        break;
    default:
        return pick_gost_spki(in, c);
    }
    X509_PUBKEY *pub = nullptr;
    if (X509_PUBKEY_set(&pub, key) != 1)
        return nullptr;
    return pub;
}

// Accepts only input that encodes back to the same bytes. 04 02 AA BB passes; with a further 00
// behind it the decoder still succeeds, but the four bytes encoded differ from the five given, so
// the result is null. Long-form lengths that DER forbids fail in the same way.
template <class T>
T *decode_exact(const bytes &der, T *(*decode)(T **, const unsigned char **, long),
                int (*encode)(const T *, unsigned char **))
{
    const unsigned char *p = der.data();
    T *value = der.empty() ? nullptr : decode(nullptr, &p, static_cast<long>(der.size()));
    if (value != nullptr && der_of(value, encode) != der) {
        // The octet string and the integer are both ASN1_STRING underneath, so one release
        // function serves both instantiations.
        ASN1_STRING_free(value);
        return nullptr;
    }
    return value;
}

// *content is written only on success, as a copy, because the decoded string is freed before
// returning.
bool exact_octet_string(const bytes &der, bytes *content)
{
    ASN1_OCTET_STRING *string = decode_exact(der, d2i_ASN1_OCTET_STRING, i2d_ASN1_OCTET_STRING);
    if (string == nullptr)
        return false;
    content->assign(ASN1_STRING_get0_data(string), ASN1_STRING_get0_data(string) + ASN1_STRING_length(string));
    ASN1_OCTET_STRING_free(string);
    return true;
}

// The caller owns the number; null means that the bytes are not exactly one INTEGER or that the
// conversion failed.
BIGNUM *exact_integer(const bytes &der)
{
    ASN1_INTEGER *integer = decode_exact(der, d2i_ASN1_INTEGER, i2d_ASN1_INTEGER);
    BIGNUM *value = integer == nullptr ? nullptr : ASN1_INTEGER_to_BN(integer, nullptr);
    ASN1_INTEGER_free(integer);
    return value;
}

// Aborting makes the fuzzer record a wrong result as a crash and keep the input that caused it.
void require(bool holds, const char *what)
{
    if (holds)
        return;
    std::fprintf(stderr, "wrong result: %s\n", what);
    std::abort();
}

}  // namespace gost_fields
