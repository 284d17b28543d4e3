// GOST public and private keys built from chosen fields, then decoded and used through the engine:
// the parameter sets, point checks and private-value range checks behind libcrypto's decoders. A
// key that decodes must hold exactly the number or point that was encoded.
#include <cstddef>
#include <cstdint>
#include <memory>

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/x509.h>

#include "gost_fields.h"
#include "orig/gost_asn1.h"

namespace {

using gost_fields::bytes;
using gost_fields::curve;

struct bn_clear {
    void operator()(BIGNUM *bn) const { BN_clear_free(bn); }
};
using bn_ptr = std::unique_ptr<BIGNUM, bn_clear>;

size_t private_length(const curve &c) { return c.key_type == NID_id_GostR3410_2012_512 ? 64 : 32; }

// A private number: fuzzer bytes, or a value at or around the edges of the range 0 < k < q.
BIGNUM *pick_private_value(FuzzedDataProvider &in, const curve &c)
{
    const BIGNUM *q = gost_fields::curve_order(c);
    BIGNUM *value = BN_new();
    if (value == nullptr)
        return nullptr;
    bytes random = in.ConsumeBytes<unsigned char>(private_length(c));
    switch (in.ConsumeIntegralInRange(0, 7)) {
    case 0:
        BN_zero(value);
        break;
    case 1:
        BN_copy(value, q);
        break;
    case 2:
        BN_copy(value, q);
        BN_sub_word(value, 1);
        break;
    case 3:
        BN_copy(value, q);
        BN_add_word(value, in.ConsumeIntegralInRange<BN_ULONG>(1, 1000));
        break;
    case 4:
        BN_one(value);
        break;
    default:
        BN_lebin2bn(random.data(), static_cast<int>(random.size()), value);
        break;
    }
    if (in.ConsumeIntegralInRange(0, 5) == 0)
        BN_set_negative(value, 1);
    return value;
}

bytes little_endian(const BIGNUM *value, size_t length)
{
    bytes out(length);
    if (BN_bn2lebinpad(value, out.data(), static_cast<int>(length)) < 0)
        return {};
    return out;
}

bn_ptr from_little_endian(const bytes &number)
{
    return bn_ptr(BN_lebin2bn(number.data(), static_cast<int>(number.size()), nullptr));
}

// The number a private key field means: a number as it stands, or a key followed by masks,
// which is multiplied out modulo the order of the curve that the parameters name (a chosen one,
// maybe not the curve the value was picked for). Neither, when no number is meant.
struct meant_private {
    bn_ptr number;
    bytes key_and_masks;
    size_t length = 0;

    bn_ptr value(const BIGNUM *order) const
    {
        if (number)
            return bn_ptr(BN_dup(number.get()));
        if (key_and_masks.empty())
            return nullptr;
        auto first = key_and_masks.begin();
        bn_ptr key = from_little_endian(bytes(first, first + static_cast<long>(length)));
        BN_CTX *ctx = BN_CTX_new();
        for (size_t at = length; key && ctx != nullptr && at < key_and_masks.size(); at += length) {
            bn_ptr mask = from_little_endian(bytes(key_and_masks.begin() + static_cast<long>(at),
                                                   key_and_masks.begin() + static_cast<long>(at + length)));
            if (!mask || !BN_mod_mul(key.get(), key.get(), mask.get(), order, ctx))
                key.reset();
        }
        BN_CTX_free(ctx);
        return key;
    }
};

// The number an OCTET STRING's content means: a string shorter than the key is a number with zero
// top bytes; a longer one only when it is the length of a 512-bit key. No other string means one.
void mean_octets(const bytes &content, size_t length, meant_private *meant)
{
    if (content.size() == 32 || content.size() == 64 || (!content.empty() && content.size() < length))
        meant->number = from_little_endian(content);
}

// A bare field that is itself one DER OCTET STRING or INTEGER is read as that element, not as the
// number its bytes spell: a key whose DER is exactly one key long must be read so.
void mean_bare(const bytes &field, size_t length, meant_private *meant)
{
    bytes content;
    if (gost_fields::exact_octet_string(field, &content)) {
        mean_octets(content, length, meant);
    } else if (BIGNUM *integer = gost_fields::exact_integer(field)) {
        meant->number.reset(integer);
    } else {
        meant->key_and_masks = field;
        meant->length = length;
    }
}

// The private key field in one of the encodings the engine reads: the bare little-endian number
// (with masks after it, or not), an OCTET STRING, an INTEGER or a masked-key sequence. *meant
// receives the number the engine must read from it.
bytes encode_private(FuzzedDataProvider &in, const curve &c, const BIGNUM *value, meant_private *meant)
{
    size_t length = private_length(c);
    bytes number = little_endian(value, length);
    if (number.empty())
        return number;
    switch (in.ConsumeIntegralInRange(0, 5)) {
    case 0:
        mean_bare(number, length, meant);
        return number;
    case 1: {
        size_t masks = in.ConsumeIntegralInRange<size_t>(1, 3);
        for (size_t i = 0; i < masks; ++i) {
            bytes mask = in.ConsumeBytes<unsigned char>(length);
            mask.resize(length, 1);
            number.insert(number.end(), mask.begin(), mask.end());
        }
        mean_bare(number, length, meant);
        return number;
    }
    case 2: {
        ASN1_OCTET_STRING *string = ASN1_OCTET_STRING_new();
        if (in.ConsumeIntegralInRange(0, 3) == 0)
            number.resize(in.ConsumeIntegralInRange<size_t>(0, 70));
        bytes der;
        if (string != nullptr && ASN1_OCTET_STRING_set(string, number.data(), static_cast<int>(number.size())))
            der = gost_fields::der_of(string, i2d_ASN1_OCTET_STRING);
        ASN1_OCTET_STRING_free(string);
        mean_octets(number, length, meant);
        return der;
    }
    case 3: {
        ASN1_INTEGER *integer = BN_to_ASN1_INTEGER(value, nullptr);
        bytes der = integer == nullptr ? bytes{} : gost_fields::der_of(integer, i2d_ASN1_INTEGER);
        ASN1_INTEGER_free(integer);
        meant->number.reset(BN_dup(value));
        return der;
    }
    default: {
        MASKED_GOST_KEY *masked = MASKED_GOST_KEY_new();
        bytes mask = in.ConsumeBytes<unsigned char>(length);
        mask.resize(length, 1);
        number.insert(number.end(), mask.begin(), mask.end());
        bytes der;
        if (masked != nullptr
            && ASN1_OCTET_STRING_set(masked->masked_priv_key, number.data(), static_cast<int>(number.size())))
            der = gost_fields::der_of(masked, i2d_MASKED_GOST_KEY);
        MASKED_GOST_KEY_free(masked);
        meant->key_and_masks = number;
        meant->length = length;
        return der;
    }
    }
}

PKCS8_PRIV_KEY_INFO *build_private_key(FuzzedDataProvider &in, const curve &c, meant_private *meant)
{
    BIGNUM *value = pick_private_value(in, c);
    bytes field = value == nullptr ? bytes{} : encode_private(in, c, value, meant);
    BN_clear_free(value);
    PKCS8_PRIV_KEY_INFO *p8 = PKCS8_PRIV_KEY_INFO_new();
    int params_type = V_ASN1_UNDEF;
    ASN1_STRING *params = gost_fields::pick_key_params(in, c, &params_type);
    auto *copy = static_cast<unsigned char *>(OPENSSL_memdup(field.data(), field.empty() ? 1 : field.size()));
    if (p8 == nullptr || copy == nullptr
        || !PKCS8_pkey_set0(p8, OBJ_nid2obj(c.key_type), 0, params_type, params, copy,
                            static_cast<int>(field.size()))) {
        OPENSSL_free(copy);
        ASN1_STRING_free(params);
        PKCS8_PRIV_KEY_INFO_free(p8);
        return nullptr;
    }
    return p8;
}

// A DER round trip, as a file or a token would hand the key over.
template <class T>
T *reparse(const T *value, int (*encode)(const T *, unsigned char **), T *(*decode)(T **, const unsigned char **, long))
{
    bytes der = gost_fields::der_of(value, encode);
    const unsigned char *p = der.data();
    return der.empty() ? nullptr : decode(nullptr, &p, static_cast<long>(der.size()));
}

void sign_with(EVP_PKEY *key, FuzzedDataProvider &in)
{
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(key, nullptr);
    bytes digest = in.ConsumeBytes<unsigned char>(in.ConsumeBool() ? 32 : 64);
    unsigned char signature[128];
    size_t length = sizeof signature;
    if (ctx != nullptr && EVP_PKEY_sign_init(ctx) == 1)
        EVP_PKEY_sign(ctx, signature, &length, digest.data(), digest.size());
    EVP_PKEY_CTX_free(ctx);
}

void decode_private(FuzzedDataProvider &in, const curve &c)
{
    meant_private meant;
    PKCS8_PRIV_KEY_INFO *built = build_private_key(in, c, &meant);
    PKCS8_PRIV_KEY_INFO *p8 =
        built == nullptr ? nullptr : reparse(built, i2d_PKCS8_PRIV_KEY_INFO, d2i_PKCS8_PRIV_KEY_INFO);
    PKCS8_PRIV_KEY_INFO_free(built);
    EVP_PKEY *key = p8 == nullptr ? nullptr : EVP_PKCS82PKEY(p8);
    PKCS8_PRIV_KEY_INFO_free(p8);
    if (key != nullptr) {
        const auto *ec_key = static_cast<const EC_KEY *>(EVP_PKEY_get0(key));
        const BIGNUM *decoded = ec_key == nullptr ? nullptr : EC_KEY_get0_private_key(ec_key);
        gost_fields::require(decoded != nullptr, "a private key decoded without its number");
        bn_ptr expected = meant.value(EC_GROUP_get0_order(EC_KEY_get0_group(ec_key)));
        gost_fields::require(expected != nullptr, "a private key was read from a field that means no number");
        gost_fields::require(BN_cmp(decoded, expected.get()) == 0,
                             "the private key read is not the number written");
        sign_with(key, in);
        PKCS8_PRIV_KEY_INFO_free(EVP_PKEY2PKCS8(key));
        BIO *out = BIO_new(BIO_s_null());
        EVP_PKEY_print_private(out, key, 0, nullptr);
        BIO_free(out);
    }
    EVP_PKEY_free(key);
}

// The decoded public key as a verifier and as the peer of a key agreement with the curve's key.
void use_public(EVP_PKEY *key, const curve &c, FuzzedDataProvider &in)
{
    EVP_PKEY_CTX *verify = EVP_PKEY_CTX_new(key, nullptr);
    bytes digest = in.ConsumeBytes<unsigned char>(in.ConsumeBool() ? 32 : 64);
    bytes signature = in.ConsumeBytes<unsigned char>(in.ConsumeIntegralInRange<size_t>(0, 128));
    if (verify != nullptr && EVP_PKEY_verify_init(verify) == 1)
        EVP_PKEY_verify(verify, signature.data(), signature.size(), digest.data(), digest.size());
    EVP_PKEY_CTX_free(verify);

    EVP_PKEY_CTX *derive = EVP_PKEY_CTX_new(c.key, nullptr);
    bytes ukm = in.ConsumeBytes<unsigned char>(in.ConsumeIntegralInRange<size_t>(0, 16));
    unsigned char secret[64];
    size_t length = sizeof secret;
    if (derive != nullptr && EVP_PKEY_derive_init(derive) == 1
        && EVP_PKEY_CTX_ctrl(derive, -1, -1, EVP_PKEY_CTRL_SET_IV, static_cast<int>(ukm.size()), ukm.data()) > 0
        && EVP_PKEY_derive_set_peer(derive, key) == 1)
        EVP_PKEY_derive(derive, secret, &length);
    EVP_PKEY_CTX_free(derive);
}

void decode_public(FuzzedDataProvider &in, const curve &c)
{
    bytes key_bits;
    X509_PUBKEY *built = gost_fields::pick_gost_spki(in, c, &key_bits);
    bytes der = built == nullptr ? bytes{} : gost_fields::der_of(built, i2d_X509_PUBKEY);
    X509_PUBKEY_free(built);
    const unsigned char *p = der.data();
    EVP_PKEY *key = der.empty() ? nullptr : d2i_PUBKEY(nullptr, &p, static_cast<long>(der.size()));
    const int type = key == nullptr ? NID_undef : EVP_PKEY_get_base_id(key);
    if (type == NID_id_GostR3410_2001 || type == NID_id_GostR3410_2012_256 || type == NID_id_GostR3410_2012_512) {
        bytes written;
        gost_fields::require(gost_fields::exact_octet_string(key_bits, &written)
                                 && written == gost_fields::public_string(key),
                             "the public key read is not the point written");
    }
    if (key != nullptr) {
        BIO *out = BIO_new(BIO_s_null());
        EVP_PKEY_print_public(out, key, 0, nullptr);
        BIO_free(out);
        EVP_PKEY_eq(key, c.key);
        use_public(key, c, in);
    }
    EVP_PKEY_free(key);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool started = gost_fields::start();
    if (!started)
        return 0;
    FuzzedDataProvider in(data, size);
    const curve &c = gost_fields::pick_curve(in);
    if (in.ConsumeBool())
        decode_public(in, c);
    else
        decode_private(in, c);
    ERR_clear_error();
    return 0;
}
