/*
 * Builds the ASN.1 methods through which OpenSSL reads, writes, compares and prints GOST keys, as
 * well as methods for MAC keys and copies of the existing RSA and EC ones. kv_eng_ameth_new picks
 * the callbacks by NID. Both key decoders start with decode_gost_algor_params, which puts a fresh
 * software key on the named curve into the EVP_PKEY, and then load the public or private value
 * into that key, so the parameters must come first. Both encoders pair the value with the result
 * of encode_gost_algor_params. The control callbacks fill in algorithm identifiers of PKCS#7 and
 * CMS messages and exchange the cipher NID through the context's gost_pmeth_data.
 */
#include "orig/gost_ameth.h"

#include <cstring>
#include <memory>

#include <openssl/bn.h>
#include <openssl/cms.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/engine.h>
#include <openssl/err.h>
#include <openssl/pkcs7.h>

#include "crypto/der.h"
#include "crypto/ec.h"
#include "crypto/ids.h"
#include "key.h"
#include "orig/gost_asn1.h"
#include "orig/gost_err.h"
#include "soft/gost_ec_key.h"

static const char *const kv_eng_err_file = "engine/orig/gost_ameth";

namespace {

// Wipes a number before freeing it, since bn_ptr carries private keys and masks.
struct bn_clear {
    void operator()(BIGNUM *bn) const { BN_clear_free(bn); }
};
using bn_ptr = std::unique_ptr<BIGNUM, bn_clear>;

// The result is borrowed: the EVP_PKEY keeps ownership and free_gost releases it. It is NULL when
// no key has been assigned.
EC_KEY *ec_key_of(const EVP_PKEY *pkey)
{
    return static_cast<EC_KEY *>(EVP_PKEY_get0(const_cast<EVP_PKEY *>(pkey)));
}

// A missing key, a missing group and a group without a curve name all give NID_undef, so callers
// need only one test.
int curve_nid_of(const EVP_PKEY *pkey)
{
    EC_KEY *key = ec_key_of(pkey);
    const EC_GROUP *group = key == nullptr ? nullptr : EC_KEY_get0_group(key);
    return group == nullptr ? NID_undef : EC_GROUP_get_curve_name(group);
}

// Every NID but the 512-bit one gives 32, so this does not validate the type; priv_decode_gost
// does that separately.
size_t private_length(int key_type) { return key_type == NID_id_GostR3410_2012_512 ? 64 : 32; }

// Curves whose parameters name the digest (the CryptoPro and the first TC26 sets).
bool curve_names_digest(int curve)
{
    switch (curve) {
    case NID_id_GostR3410_2001_CryptoPro_A_ParamSet:
    case NID_id_GostR3410_2001_CryptoPro_B_ParamSet:
    case NID_id_GostR3410_2001_CryptoPro_C_ParamSet:
    case NID_id_GostR3410_2001_CryptoPro_XchA_ParamSet:
    case NID_id_GostR3410_2001_CryptoPro_XchB_ParamSet:
    case NID_id_tc26_gost_3410_2012_512_paramSetA:
    case NID_id_tc26_gost_3410_2012_512_paramSetB:
    case NID_id_tc26_gost_3410_2012_256_paramSetA:
    case NID_id_tc26_gost_3410_2012_512_paramSetC:
        return true;
    default:
        return false;
    }
}

// Whether the parameters must, may or must not carry the digest for this curve.
enum class digest_presence { required, optional, forbidden };

// Reading is laxer than writing: for the four TC26 sets the digest may be absent, although
// encode_gost_algor_params writes it. Any other curve, NID_undef included, falls under forbidden.
digest_presence digest_rule(int curve)
{
    switch (curve) {
    case NID_id_GostR3410_2001_CryptoPro_A_ParamSet:
    case NID_id_GostR3410_2001_CryptoPro_B_ParamSet:
    case NID_id_GostR3410_2001_CryptoPro_C_ParamSet:
    case NID_id_GostR3410_2001_CryptoPro_XchA_ParamSet:
    case NID_id_GostR3410_2001_CryptoPro_XchB_ParamSet:
        return digest_presence::required;
    case NID_id_tc26_gost_3410_2012_512_paramSetA:
    case NID_id_tc26_gost_3410_2012_512_paramSetB:
    case NID_id_tc26_gost_3410_2012_256_paramSetA:
    case NID_id_tc26_gost_3410_2012_512_paramSetC:
        return digest_presence::optional;
    default:
        return digest_presence::forbidden;
    }
}

// Digest named inside the key parameters, used by both their encoder and their decoder. A 2001 key
// gets the CryptoPro parameter set NID here, whereas default_digest_nid gives the algorithm NID
// for the same key.
int key_digest_nid(int key_type)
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

// Digest that goes with signatures of the key type. NID_undef marks a type that ctrl_gost does not
// serve and makes it return -1.
int default_digest_nid(int key_type)
{
    switch (key_type) {
    case NID_id_GostR3410_2001:
    case NID_id_GostR3410_94:
        return NID_id_GostR3411_94;
    case NID_id_GostR3410_2012_256:
        return NID_id_GostR3411_2012_256;
    case NID_id_GostR3410_2012_512:
        return NID_id_GostR3411_2012_512;
    default:
        return NID_undef;
    }
}

// A fresh software key of the given type and curve assigned to pkey.
int assign_soft_key(EVP_PKEY *pkey, int key_type, int curve)
{
    EC_KEY *ec_key = kv_eng_new_soft_ec_key(key_type, curve);
    if (ec_key == nullptr)
        return 0;
    // On success pkey owns the key; on failure ownership stays here, so the key must be freed.
    if (!EVP_PKEY_assign(pkey, key_type, ec_key)) {
        EC_KEY_free(ec_key);
        return 0;
    }
    return 1;
}

// Stores the engine handle of pkey's EC key in *key and returns its software operations. The
// decoders treat NULL as a key they cannot load a value into.
const kv_eng_soft_gost_key_ops *soft_ops(const EVP_PKEY *pkey, kv_eng_key *key)
{
    *key = kv_eng_ec_key_get_key(ec_key_of(pkey));
    return kv_eng_soft_gost_ops_of(*key);
}

// Public key.
int pub_decode_gost(EVP_PKEY *pkey, const X509_PUBKEY *pub)
{
    ASN1_OBJECT *algorithm_object = nullptr;
    const unsigned char *bytes = nullptr;
    int length = 0;
    X509_ALGOR *algorithm = nullptr;
    if (!X509_PUBKEY_get0_param(&algorithm_object, &bytes, &length, &algorithm, pub)
        || !decode_gost_algor_params(pkey, algorithm))
        return 0;
    // The public key bits wrap a further DER OCTET STRING, whose contents are the raw public key.
    ASN1_OCTET_STRING *octets = kv_eng_decode_exact(d2i_ASN1_OCTET_STRING, i2d_ASN1_OCTET_STRING,
                                                    ASN1_OCTET_STRING_free, bytes, static_cast<size_t>(length));
    if (octets == nullptr) {
        GOSTerr(PUB_DECODE_GOST_EC, ERR_R_MALLOC_FAILURE);
        return 0;
    }
    kv_eng_key key;
    const kv_eng_soft_gost_key_ops *ops = soft_ops(pkey, &key);
    size_t string_length = static_cast<size_t>(ASN1_STRING_length(octets));
    int ok = 0;
    // The expected length follows from the curve just decoded, so a string of another length is
    // refused before set_pub_key sees it.
    if (ops == nullptr || string_length != kv_eng_public_key_length(curve_nid_of(pkey)))
        GOSTerr(PUB_DECODE_GOST_EC, GOST_R_INVALID_PARAMSET);
    else
        ok = ops->set_pub_key(&key, ASN1_STRING_get0_data(octets), string_length);
    ASN1_OCTET_STRING_free(octets);
    return ok;
}

int pub_encode_gost(X509_PUBKEY *pub, const EVP_PKEY *pkey)
{
    // Room for the two 64-byte coordinates of a 512-bit key; length goes in as the capacity and
    // comes back as the bytes used.
    unsigned char string[128];
    size_t length = sizeof(string);
    EC_KEY *ec_key = ec_key_of(pkey);
    if (ec_key == nullptr || !kv_eng_public_key_to_buf(ec_key, string, &length))
        return 0;
    ASN1_STRING *params = encode_gost_algor_params(pkey);
    if (params == nullptr) {
        GOSTerr(PUB_ENCODE_GOST_EC, ERR_R_INTERNAL_ERROR);
        return 0;
    }
    ASN1_OCTET_STRING *octets = ASN1_OCTET_STRING_new();
    unsigned char *der = nullptr;
    int der_length = 0;
    if (octets == nullptr || !ASN1_OCTET_STRING_set(octets, string, static_cast<int>(length))
        || (der_length = i2d_ASN1_OCTET_STRING(octets, &der)) <= 0) {
        ASN1_OCTET_STRING_free(octets);
        ASN1_STRING_free(params);
        GOSTerr(PUB_ENCODE_GOST_EC, ERR_R_MALLOC_FAILURE);
        return 0;
    }
    ASN1_OCTET_STRING_free(octets);
    // X509_PUBKEY_set0_param takes over params and der only when it succeeds, so the failure path
    // still has to free both.
    if (!X509_PUBKEY_set0_param(pub, OBJ_nid2obj(EVP_PKEY_get_base_id(pkey)), V_ASN1_SEQUENCE, params, der,
                                der_length)) {
        ASN1_STRING_free(params);
        OPENSSL_free(der);
        return 0;
    }
    return 1;
}

// Returns 1 for equal and 0 otherwise, the reverse of EC_POINT_cmp. A key without a point and a
// comparison that fails with -1 both count as different.
int pub_cmp_gost(const EVP_PKEY *a, const EVP_PKEY *b)
{
    EC_KEY *ka = ec_key_of(a), *kb = ec_key_of(b);
    if (ka == nullptr || kb == nullptr)
        return 0;
    const EC_POINT *pa = EC_KEY_get0_public_key(ka), *pb = EC_KEY_get0_public_key(kb);
    const EC_GROUP *group = EC_KEY_get0_group(ka);
    return pa != nullptr && pb != nullptr && group != nullptr && EC_POINT_cmp(group, pa, pb, nullptr) == 0;
}

// Prints an empty name rather than failing when the NID has no short name; BIO_indent caps the
// indent at 128 columns.
int param_print_gost(BIO *out, const EVP_PKEY *pkey, int indent, ASN1_PCTX *)
{
    int curve = curve_nid_of(pkey);
    const char *name = OBJ_nid2sn(curve);
    return BIO_indent(out, indent, 128) && BIO_printf(out, "Parameter set: %s\n", name == nullptr ? "" : name) > 0;
}

int print_coordinate(BIO *out, int indent, const char *label, const BIGNUM *value)
{
    return BIO_indent(out, indent, 128) && BIO_printf(out, "%s", label) > 0 && BN_print(out, value)
           && BIO_printf(out, "\n") > 0;
}

// The chain of writes stops at the first one that fails, and the result is then 0. The parameter
// set comes last at the outer indent, while the coordinates stand three columns further in.
int pub_print_gost(BIO *out, const EVP_PKEY *pkey, int indent, ASN1_PCTX *pctx)
{
    EC_KEY *ec_key = ec_key_of(pkey);
    const EC_POINT *point = ec_key == nullptr ? nullptr : EC_KEY_get0_public_key(ec_key);
    BIGNUM *x = BN_new(), *y = BN_new();
    int ok = 0;
    // A missing key leaves point null, so the test ends before the group is fetched from it.
    if (point == nullptr || x == nullptr || y == nullptr
        || !EC_POINT_get_affine_coordinates(EC_KEY_get0_group(ec_key), point, x, y, nullptr)) {
        GOSTerr(PRINT_GOST_EC_PUB, ERR_R_EC_LIB);
    } else {
        ok = BIO_indent(out, indent, 128) && BIO_printf(out, "Public key:\n") > 0
             && print_coordinate(out, indent + 3, "X:", x) && print_coordinate(out, indent + 3, "Y:", y)
             && param_print_gost(out, pkey, indent, pctx);
    }
    BN_free(x);
    BN_free(y);
    return ok;
}

// Private key.
bn_ptr le_number(const unsigned char *bytes, size_t length)
{
    // Byte 0 is the least significant: the bytes 01 02 give 0x0201. A failed allocation gives an
    // empty pointer, which ends as a refused key.
    return bn_ptr(BN_lebin2bn(bytes, static_cast<int>(length), nullptr));
}

// A key followed by masks: k multiplied by every mask modulo the curve order.
bn_ptr unmask(const unsigned char *bytes, size_t length, size_t key_length, const EC_GROUP *group)
{
    // A field without masks has length equal to key_length; it passes this test and the loop below
    // does not run.
    if (length == 0 || length % key_length != 0 || group == nullptr)
        return nullptr;
    bn_ptr key = le_number(bytes, key_length);
    BN_CTX *ctx = BN_CTX_secure_new();
    bool ok = key && ctx != nullptr;
    // Masks are applied from last to first. With 96 bytes and 32-byte keys, at is 96 and then 64,
    // giving the masks at offsets 64 and 32; at 32 the loop stops before reaching the key itself.
    for (size_t at = length; ok && at > key_length; at -= key_length) {
        bn_ptr mask = le_number(bytes + at - key_length, key_length);
        ok = mask && BN_mod_mul(key.get(), key.get(), mask.get(), EC_GROUP_get0_order(group), ctx);
    }
    BN_CTX_free(ctx);
    // On failure the partly unmasked number is wiped by bn_ptr as it goes out of scope.
    return ok ? std::move(key) : nullptr;
}

// The field as one DER OCTET STRING holding the little-endian key; false when it is none. A string
// shorter than the key holds a number whose top bytes are zero (GnuTLS writes them so).
bool read_whole_octets(const unsigned char *bytes, size_t size, size_t key_length, bn_ptr *key)
{
    ASN1_OCTET_STRING *octets =
        kv_eng_decode_exact(d2i_ASN1_OCTET_STRING, i2d_ASN1_OCTET_STRING, ASN1_STRING_clear_free, bytes, size);
    if (octets == nullptr)
        return false;
    auto octet_length = static_cast<size_t>(ASN1_STRING_length(octets));
    // With 64-byte keys this accepts 1 to 64 bytes; with 32-byte keys it accepts 1 to 32 and also
    // 64. Other lengths leave *key empty but still return true, so read_private refuses the field
    // instead of trying the other forms.
    if (octet_length == 32 || octet_length == 64 || (octet_length > 0 && octet_length < key_length))
        *key = le_number(ASN1_STRING_get0_data(octets), octet_length);
    ASN1_STRING_clear_free(octets);
    return true;
}

// The field as one DER INTEGER holding the key big-endian; false when it is none.
bool read_whole_integer(const unsigned char *bytes, size_t size, bn_ptr *key)
{
    ASN1_INTEGER *integer =
        kv_eng_decode_exact(d2i_ASN1_INTEGER, i2d_ASN1_INTEGER, ASN1_STRING_clear_free, bytes, size);
    if (integer == nullptr)
        return false;
    // A failed conversion leaves *key null while the result is still true, so here too no other
    // form is tried.
    key->reset(ASN1_INTEGER_to_BN(integer, nullptr));
    ASN1_STRING_clear_free(integer);
    return true;
}

// The field as one DER OCTET STRING or INTEGER spanning all of it; false when it is neither, and
// then its decoding errors are dropped, as the field is read in the other forms.
bool read_whole_element(const unsigned char *bytes, size_t size, size_t key_length, bn_ptr *key)
{
    // The mark separates the errors of this trial decoding from those already queued, which must
    // survive the pop.
    ERR_set_mark();
    // The first byte chooses the decoder, so size must be at least 1; read_private has checked
    // this.
    bool whole = bytes[0] == V_ASN1_OCTET_STRING ? read_whole_octets(bytes, size, key_length, key)
                                                 : bytes[0] == V_ASN1_INTEGER && read_whole_integer(bytes, size, key);
    if (whole)
        ERR_clear_last_mark();
    else
        ERR_pop_to_mark();
    return whole;
}

// The plain free does not wipe the bytes, so the masked key is cleansed while the structure still
// holds it. NULL is accepted because read_private_masked calls this after a failed decode as well.
void clear_free_masked(MASKED_GOST_KEY *masked)
{
    if (masked != nullptr)
        OPENSSL_cleanse(masked->masked_priv_key->data, static_cast<size_t>(masked->masked_priv_key->length));
    MASKED_GOST_KEY_free(masked);
}

// The string inside has the same layout as a bare field, the key followed by its masks, and goes
// through the same unmask: 64 bytes with a 32-byte key are one key and one mask.
bn_ptr read_private_masked(const unsigned char *bytes, size_t size, size_t key_length, const EC_GROUP *group)
{
    MASKED_GOST_KEY *masked =
        kv_eng_decode_exact(d2i_MASKED_GOST_KEY, i2d_MASKED_GOST_KEY, clear_free_masked, bytes, size);
    bn_ptr key;
    if (masked != nullptr)
        key = unmask(ASN1_STRING_get0_data(masked->masked_priv_key),
                     static_cast<size_t>(ASN1_STRING_length(masked->masked_priv_key)), key_length, group);
    clear_free_masked(masked);
    return key;
}

bn_ptr read_private(const unsigned char *bytes, int length, size_t key_length, const EC_GROUP *group)
{
    if (length <= 0)
        return nullptr;
    auto size = static_cast<size_t>(length);
    // A DER OCTET STRING or INTEGER spanning the field comes first: with a value two bytes short of
    // the key its DER is exactly one key long and would otherwise read as a bare key.
    bn_ptr key;
    if (read_whole_element(bytes, size, key_length, &key))
        return key;
    // A bare key can begin with any byte, 0x30 included, so the length is tested before the
    // SEQUENCE tag. For a 32-byte key, 32 bytes are the key alone and 96 are a key with two masks.
    if (size % key_length == 0)
        return unmask(bytes, size, key_length, group);
    if (bytes[0] == (V_ASN1_SEQUENCE | V_ASN1_CONSTRUCTED))
        return read_private_masked(bytes, size, key_length, group);
    return nullptr;
}

// When the value is refused, pkey already holds the new key that the parameters produced, so a
// result of 0 does not mean an untouched pkey.
int priv_decode_gost(EVP_PKEY *pkey, const PKCS8_PRIV_KEY_INFO *p8)
{
    const ASN1_OBJECT *algorithm_object = nullptr;
    const unsigned char *bytes = nullptr;
    int length = 0;
    const X509_ALGOR *algorithm = nullptr;
    if (!PKCS8_pkey_get0(&algorithm_object, &bytes, &length, &algorithm, p8)
        || !decode_gost_algor_params(pkey, algorithm))
        return 0;
    int key_type = EVP_PKEY_get_base_id(pkey);
    kv_eng_key key;
    const kv_eng_soft_gost_key_ops *ops = soft_ops(pkey, &key);
    bn_ptr priv;
    // priv stays empty for a foreign key type or a key without software operations, so the single
    // test below also guards ops before its use.
    if (kv_eng_is_gost_key_type(key_type) && ops != nullptr)
        priv = read_private(bytes, length, private_length(key_type), EC_KEY_get0_group(ec_key_of(pkey)));
    if (!priv) {
        GOSTerr(PRIV_DECODE_GOST, GOST_R_INVALID_PARAMSET);
        return 0;
    }
    return ops->set_priv_key(&key, priv.get());
}

int priv_encode_gost(PKCS8_PRIV_KEY_INFO *p8, const EVP_PKEY *pkey)
{
    EC_KEY *ec_key = ec_key_of(pkey);
    const BIGNUM *priv = ec_key == nullptr ? nullptr : EC_KEY_get0_private_key(ec_key);
    // A token key or a public key has no private value here: writing zero bytes would lose it.
    if (priv == nullptr) {
        GOSTerr(NONE, GOST_R_NO_PRIVATE_PART_OF_NON_EPHEMERAL_KEYPAIR);
        return 0;
    }
    int key_type = EVP_PKEY_get_base_id(pkey);
    size_t length = private_length(key_type);
    unsigned char buffer[64];
    ASN1_OCTET_STRING *octets = nullptr;
    unsigned char *der = nullptr;
    int der_length = 0;
    // BN_bn2lebinpad pads with zeros to the full length, so a small value is still written as 32
    // or 64 bytes, and it returns -1 when the value does not fit.
    int ok = BN_bn2lebinpad(priv, buffer, static_cast<int>(length)) == static_cast<int>(length)
             && (octets = ASN1_OCTET_STRING_new()) != nullptr
             && ASN1_OCTET_STRING_set(octets, buffer, static_cast<int>(length))
             && (der_length = i2d_ASN1_OCTET_STRING(octets, &der)) > 0;
    // The stack copy and the OCTET STRING are wiped on both outcomes. der holds the key as well,
    // and either passes to p8 or is wiped below.
    OPENSSL_cleanse(buffer, sizeof(buffer));
    ASN1_STRING_clear_free(octets);
    ASN1_STRING *params = ok ? encode_gost_algor_params(pkey) : nullptr;
    // params is also null when an earlier step failed, so this one branch cleans up after all of
    // them. PKCS8_pkey_set0 takes params and der only on success.
    if (params == nullptr || !PKCS8_pkey_set0(p8, OBJ_nid2obj(key_type), 0, V_ASN1_SEQUENCE, params, der, der_length)) {
        ASN1_STRING_free(params);
        OPENSSL_clear_free(der, der_length > 0 ? static_cast<size_t>(der_length) : 0);
        return 0;
    }
    return 1;
}

int priv_print_gost(BIO *out, const EVP_PKEY *pkey, int indent, ASN1_PCTX *pctx)
{
    EC_KEY *ec_key = ec_key_of(pkey);
    const BIGNUM *priv = ec_key == nullptr ? nullptr : EC_KEY_get0_private_key(ec_key);
    if (!BIO_indent(out, indent, 128) || BIO_printf(out, "Private key: ") <= 0)
        return 0;
    // A key without a private value is still printable and shows a placeholder; the public part
    // that follows is required.
    if (priv == nullptr ? BIO_printf(out, "<undefined>") <= 0 : !BN_print(out, priv))
        return 0;
    return BIO_printf(out, "\n") > 0 && pub_print_gost(out, pkey, indent, pctx);
}

// Parameters.
int param_missing_gost(const EVP_PKEY *pkey)
{
    EC_KEY *ec_key = ec_key_of(pkey);
    return ec_key == nullptr || EC_KEY_get0_group(ec_key) == nullptr;
}

// Gives the target a new key with the type and curve of the source; neither the private nor the
// public value is copied.
int param_copy_gost(EVP_PKEY *to, const EVP_PKEY *from)
{
    int curve = curve_nid_of(from);
    if (curve == NID_undef || !assign_soft_key(to, EVP_PKEY_get_base_id(from), curve)) {
        GOSTerr(PARAM_COPY_GOST_EC, ERR_R_INTERNAL_ERROR);
        return 0;
    }
    return 1;
}

// Two keys without a known curve do not compare equal, although both have NID_undef.
int param_cmp_gost(const EVP_PKEY *a, const EVP_PKEY *b)
{
    int ca = curve_nid_of(a);
    return ca != NID_undef && ca == curve_nid_of(b);
}

// Writes just the curve's object identifier, the form param_decode_gost reads back.
int param_encode_gost(const EVP_PKEY *pkey, unsigned char **der)
{
    return i2d_ASN1_OBJECT(OBJ_nid2obj(curve_nid_of(pkey)), der);
}

// The bare curve identifier says nothing of the key type, so 2001 is assumed; set_gost_callbacks
// registers this reader for that type alone. d2i_ASN1_OBJECT advances *der past the object.
int param_decode_gost(EVP_PKEY *pkey, const unsigned char **der, int length)
{
    ASN1_OBJECT *object = d2i_ASN1_OBJECT(nullptr, der, length);
    if (object == nullptr)
        return 0;
    int curve = OBJ_obj2nid(object);
    ASN1_OBJECT_free(object);
    return curve != NID_undef && assign_soft_key(pkey, NID_id_GostR3410_2001, curve);
}

// EC_KEY_free accepts NULL, so a pkey whose key was never assigned can be freed too.
void free_gost(EVP_PKEY *pkey) { EC_KEY_free(ec_key_of(pkey)); }

// Signature size in bytes, two numbers as wide as the key: 2 * 32 = 64 or 2 * 64 = 128.
int size_gost(const EVP_PKEY *pkey)
{
    switch (EVP_PKEY_get_base_id(pkey)) {
    case NID_id_GostR3410_2001:
    case NID_id_GostR3410_2001DH:
    case NID_id_GostR3410_2012_256:
        return 64;
    case NID_id_GostR3410_2012_512:
        return 128;
    default:
        return -1;
    }
}

int bits_gost(const EVP_PKEY *pkey)
{
    switch (EVP_PKEY_get_base_id(pkey)) {
    case NID_id_GostR3410_2001:
    case NID_id_GostR3410_2012_256:
        return 256;
    case NID_id_GostR3410_2012_512:
        return 512;
    default:
        return -1;
    }
}

// The objects from OBJ_nid2obj belong to OpenSSL's own table, so a failed call leaves nothing to
// free here.
int set_null_algorithms(X509_ALGOR *digest, X509_ALGOR *signature, int key_type)
{
    return X509_ALGOR_set0(digest, OBJ_nid2obj(default_digest_nid(key_type)), V_ASN1_NULL, nullptr)
           && X509_ALGOR_set0(signature, OBJ_nid2obj(key_type), V_ASN1_NULL, nullptr);
}

// Failure is -1 rather than 0, and ctrl_gost passes it on unchanged. On success the identifier
// owns params.
int set_key_algorithm(X509_ALGOR *algorithm, const EVP_PKEY *pkey)
{
    ASN1_STRING *params = encode_gost_algor_params(pkey);
    if (params == nullptr)
        return -1;
    if (!X509_ALGOR_set0(algorithm, OBJ_nid2obj(EVP_PKEY_get_base_id(pkey)), V_ASN1_SEQUENCE, params)) {
        ASN1_STRING_free(params);
        return -1;
    }
    return 1;
}

// The GOST reasons of the CMS envelope checks have no texts of their own.
constexpr int kCmsNoCipher = 132;
constexpr int kCmsWrongRecipientType = 135;
constexpr int kCmsNoContextData = 137;
constexpr int kCmsNoAlgorithms = 138;

// Turns the recipient's algorithm into the cipher NID stored in the context, the inverse of the
// choice in cms_ktri_encrypt: magma_kexp15 gives magma_ctr. The four key type NIDs all select GOST
// 28147-89.
int cms_ktri_decrypt(CMS_RecipientInfo *ri)
{
    EVP_PKEY_CTX *ctx = CMS_RecipientInfo_get0_pkey_ctx(ri);
    X509_ALGOR *algorithm = nullptr;
    if (!CMS_RecipientInfo_ktri_get0_algs(ri, nullptr, nullptr, &algorithm) || algorithm == nullptr) {
        GOSTerr(NONE, kCmsNoAlgorithms);
        return 0;
    }
    auto *data = ctx == nullptr ? nullptr : static_cast<gost_pmeth_data *>(EVP_PKEY_CTX_get_data(ctx));
    if (data == nullptr) {
        GOSTerr(NONE, kCmsNoContextData);
        return 0;
    }
    switch (OBJ_obj2nid(algorithm->algorithm)) {
    case NID_id_GostR3410_2001:
    case NID_id_GostR3410_2001DH:
    case NID_id_GostR3410_2012_256:
    case NID_id_GostR3410_2012_512:
        data->cipher_nid = NID_id_Gost28147_89;
        return 1;
    case NID_magma_kexp15:
        data->cipher_nid = NID_magma_ctr;
        return 1;
    case NID_kuznyechik_kexp15:
        data->cipher_nid = NID_kuznyechik_ctr;
        return 1;
    default:
        GOSTerr(NONE, kCmsWrongRecipientType);
        return 0;
    }
}

// The cipher NID in the context picks the identifier: Kuznyechik or Magma in CTR mode select a
// KExp15 one, and anything else, or a context without data, writes the key's own algorithm.
int cms_ktri_encrypt(CMS_RecipientInfo *ri, const EVP_PKEY *pkey)
{
    EVP_PKEY_CTX *ctx = CMS_RecipientInfo_get0_pkey_ctx(ri);
    X509_ALGOR *algorithm = nullptr;
    if (!CMS_RecipientInfo_ktri_get0_algs(ri, nullptr, nullptr, &algorithm) || algorithm == nullptr)
        return -1;
    auto *data = ctx == nullptr ? nullptr : static_cast<gost_pmeth_data *>(EVP_PKEY_CTX_get_data(ctx));
    int cipher = data == nullptr ? NID_id_Gost28147_89 : data->cipher_nid;
    if (cipher != NID_kuznyechik_ctr && cipher != NID_magma_ctr)
        return set_key_algorithm(algorithm, pkey);
    GOST_KEY_PARAMS *params = GOST_KEY_PARAMS_new();
    ASN1_STRING *sequence = ASN1_STRING_new();
    unsigned char *der = nullptr;
    int length = 0;
    if (params != nullptr) {
        // The constructor has already put an object in this field, so it is released before being
        // replaced.
        ASN1_OBJECT_free(params->key_params);
        params->key_params = OBJ_nid2obj(EVP_PKEY_get_base_id(pkey) == NID_id_GostR3410_2012_256
                                             ? NID_id_tc26_agreement_gost_3410_2012_256
                                             : NID_id_tc26_agreement_gost_3410_2012_512);
        length = i2d_GOST_KEY_PARAMS(params, &der);
    }
    GOST_KEY_PARAMS_free(params);
    // length is still 0 when params could not be allocated, so this test covers that case too. der
    // is a separate buffer and outlives params.
    if (length <= 0 || sequence == nullptr) {
        OPENSSL_free(der);
        ASN1_STRING_free(sequence);
        GOSTerr(NONE, ERR_R_MALLOC_FAILURE);
        return -1;
    }
    // From here sequence owns der, so freeing sequence on failure frees both.
    ASN1_STRING_set0(sequence, der, length);
    int oid = cipher == NID_kuznyechik_ctr ? NID_kuznyechik_kexp15 : NID_magma_kexp15;
    if (!X509_ALGOR_set0(algorithm, OBJ_nid2obj(oid), V_ASN1_SEQUENCE, sequence)) {
        ASN1_STRING_free(sequence);
        return -1;
    }
    return 1;
}

// Key agreement recipients need the KExp15 ciphers by name, which neither OpenSSL 3.0 nor the
// engine offers: such a recipient is refused once its algorithm has been read.
int cms_kari_decrypt(CMS_RecipientInfo *ri)
{
    X509_ALGOR *algorithm = nullptr;
    ASN1_OCTET_STRING *ukm = nullptr;
    if (!CMS_RecipientInfo_kari_get0_alg(ri, &algorithm, &ukm) || algorithm == nullptr) {
        GOSTerr(NONE, kCmsNoAlgorithms);
        return 0;
    }
    GOSTerr(NONE, kCmsNoCipher);
    return 0;
}

// decrypt is 1 for reading an envelope and 0 for writing one. Writing for a recipient other than
// key transport changes nothing and returns 1.
int cms_envelope(const EVP_PKEY *pkey, long decrypt, CMS_RecipientInfo *ri)
{
    int type = CMS_RecipientInfo_type(ri);
    if (decrypt == 1) {
        if (type == CMS_RECIPINFO_TRANS)
            return cms_ktri_decrypt(ri);
        if (type == CMS_RECIPINFO_AGREE)
            return cms_kari_decrypt(ri);
        GOSTerr(NONE, kCmsWrongRecipientType);
        return 0;
    }
    if (decrypt == 0 && type == CMS_RECIPINFO_TRANS)
        return cms_ktri_encrypt(ri, pkey);
    return 1;
}

// The result tells the cases apart: -1 for a key type without a default digest, -2 for an
// operation not handled here, and 1 or 2 for success.
int ctrl_gost(EVP_PKEY *pkey, int op, long arg1, void *arg2)
{
    int key_type = EVP_PKEY_get_base_id(pkey);
    int digest = default_digest_nid(key_type);
    if (digest == NID_undef)
        return -1;
    X509_ALGOR *digest_algorithm = nullptr, *signature_algorithm = nullptr;
    switch (op) {
    case ASN1_PKEY_CTRL_PKCS7_SIGN:
        // Only the signing pass, with arg1 equal to 0, has identifiers to fill in; other passes
        // succeed without touching the structure.
        if (arg1 != 0)
            return 1;
        PKCS7_SIGNER_INFO_get0_algs(static_cast<PKCS7_SIGNER_INFO *>(arg2), nullptr, &digest_algorithm,
                                    &signature_algorithm);
        return set_null_algorithms(digest_algorithm, signature_algorithm, key_type);
    case ASN1_PKEY_CTRL_CMS_SIGN:
        if (arg1 != 0)
            return 1;
        CMS_SignerInfo_get0_algs(static_cast<CMS_SignerInfo *>(arg2), nullptr, nullptr, &digest_algorithm,
                                 &signature_algorithm);
        return set_null_algorithms(digest_algorithm, signature_algorithm, key_type);
    case ASN1_PKEY_CTRL_PKCS7_ENCRYPT:
        if (arg1 != 0)
            return 1;
        // The variable is reused here for the recipient's key encryption algorithm, not for a
        // digest.
        PKCS7_RECIP_INFO_get0_alg(static_cast<PKCS7_RECIP_INFO *>(arg2), &digest_algorithm);
        return set_key_algorithm(digest_algorithm, pkey);
    case ASN1_PKEY_CTRL_DEFAULT_MD_NID:
        if (arg2 == nullptr)
            return 0;
        *static_cast<int *>(arg2) = digest;
        // To OpenSSL, 2 means the digest is mandatory, while 1 would only make it the default.
        return 2;
    case ASN1_PKEY_CTRL_CMS_ENVELOPE:
        return cms_envelope(pkey, arg1, static_cast<CMS_RecipientInfo *>(arg2));
    case ASN1_PKEY_CTRL_CMS_RI_TYPE:
        *static_cast<int *>(arg2) = CMS_RECIPINFO_TRANS;
        return 1;
    case ASN1_PKEY_CTRL_CMS_IS_RI_TYPE_SUPPORTED:
        if (arg1 == CMS_RECIPINFO_TRANS || arg1 == CMS_RECIPINFO_AGREE) {
            *static_cast<int *>(arg2) = 1;
            return 1;
        }
        return 0;
    default:
        return -2;
    }
}

// MAC keys.
void free_mac(EVP_PKEY *pkey)
{
    // The key block is wiped over its whole size before release; a pkey without a key passes NULL,
    // which is accepted.
    OPENSSL_clear_free(EVP_PKEY_get0(pkey), sizeof(gost_mac_key));
}

// The digest offered is the key's own NID, because each GOST MAC is itself an EVP_MD; the result 2
// makes it mandatory.
int ctrl_mac(EVP_PKEY *pkey, int op, long, void *arg2)
{
    if (op != ASN1_PKEY_CTRL_DEFAULT_MD_NID)
        return -2;
    *static_cast<int *>(arg2) = EVP_PKEY_get_base_id(pkey);
    return 2;
}

// Only the 2001 type gets parameter reading, writing and printing, since param_decode_gost builds
// no other type. The others still support the missing, copy and compare callbacks.
void set_gost_callbacks(EVP_PKEY_ASN1_METHOD *method, int nid)
{
    EVP_PKEY_asn1_set_free(method, free_gost);
    EVP_PKEY_asn1_set_private(method, priv_decode_gost, priv_encode_gost, priv_print_gost);
    if (nid == NID_id_GostR3410_2001)
        EVP_PKEY_asn1_set_param(method, param_decode_gost, param_encode_gost, param_missing_gost, param_copy_gost,
                                param_cmp_gost, param_print_gost);
    else
        EVP_PKEY_asn1_set_param(method, nullptr, nullptr, param_missing_gost, param_copy_gost, param_cmp_gost,
                                nullptr);
    EVP_PKEY_asn1_set_public(method, pub_decode_gost, pub_encode_gost, pub_cmp_gost, pub_print_gost, size_gost,
                             bits_gost);
    EVP_PKEY_asn1_set_ctrl(method, ctrl_gost);
    EVP_PKEY_asn1_set_security_bits(method, bits_gost);
}

}  // namespace

// Returns a SEQUENCE that the caller owns until an algorithm identifier takes it over, or null
// with an error queued.
ASN1_STRING *encode_gost_algor_params(const EVP_PKEY *key)
{
    int curve = curve_nid_of(key);
    if (curve == NID_undef) {
        GOSTerr(ENCODE_GOST_ALGOR_PARAMS, GOST_R_INVALID_PARAMSET);
        return nullptr;
    }
    GOST_KEY_PARAMS *params = GOST_KEY_PARAMS_new();
    ASN1_STRING *sequence = ASN1_STRING_new();
    unsigned char *der = nullptr;
    int length = 0;
    if (params != nullptr && sequence != nullptr) {
        ASN1_OBJECT_free(params->key_params);
        params->key_params = OBJ_nid2obj(curve);
        // Every curve that requires the digest is in this set and no forbidden one is, so the
        // output satisfies digest_rule when read back.
        if (curve_names_digest(curve))
            params->hash_alg = OBJ_nid2obj(key_digest_nid(EVP_PKEY_get_base_id(key)));
        length = i2d_GOST_KEY_PARAMS(params, &der);
    }
    GOST_KEY_PARAMS_free(params);
    // length stays 0 if either allocation failed, so one test covers allocation and encoding.
    if (length <= 0) {
        ASN1_STRING_free(sequence);
        OPENSSL_free(der);
        GOSTerr(ENCODE_GOST_ALGOR_PARAMS, ERR_R_MALLOC_FAILURE);
        return nullptr;
    }
    ASN1_STRING_set0(sequence, der, length);
    // ASN1_STRING_new makes an OCTET STRING, so the type is set by hand; the content is already
    // the complete DER of the sequence.
    sequence->type = V_ASN1_SEQUENCE;
    return sequence;
}

// pkey is left alone until every check on the parameters has passed; the last step then gives it a
// fresh key without any value.
int decode_gost_algor_params(EVP_PKEY *pkey, const X509_ALGOR *algorithm)
{
    int parameter_type = 0;
    const void *parameter = nullptr;
    const ASN1_OBJECT *object = nullptr;
    X509_ALGOR_get0(&object, &parameter_type, &parameter, algorithm);
    if (parameter_type != V_ASN1_SEQUENCE) {
        GOSTerr(DECODE_GOST_ALGOR_PARAMS, GOST_R_BAD_KEY_PARAMETERS_FORMAT);
        return 0;
    }
    int key_type = OBJ_obj2nid(object);
    auto *sequence = static_cast<const ASN1_STRING *>(parameter);
    // d2i moves the pointer it is given, so it works on a copy and the string's own data pointer
    // stays put.
    const unsigned char *p = ASN1_STRING_get0_data(sequence);
    GOST_KEY_PARAMS *params = d2i_GOST_KEY_PARAMS(nullptr, &p, ASN1_STRING_length(sequence));
    if (params == nullptr) {
        GOSTerr(DECODE_GOST_ALGOR_PARAMS, GOST_R_BAD_PKEY_PARAMETERS_FORMAT);
        return 0;
    }
    int curve = OBJ_obj2nid(params->key_params);
    int digest = params->hash_alg == nullptr ? NID_undef : OBJ_obj2nid(params->hash_alg);
    // Kept apart from digest, since an unknown digest identifier also maps to NID_undef yet counts
    // as present.
    bool has_digest = params->hash_alg != nullptr;
    GOST_KEY_PARAMS_free(params);
    digest_presence rule = digest_rule(curve);
    // CryptoPro A without a digest is refused, the 512-bit TC26 set A passes with or without one,
    // and a 512-bit key naming the 256-bit digest is refused on any curve.
    if (curve == NID_undef || (rule == digest_presence::required && !has_digest)
        || (rule == digest_presence::forbidden && has_digest) || (has_digest && digest != key_digest_nid(key_type))) {
        GOSTerr(DECODE_GOST_ALGOR_PARAMS, GOST_R_BAD_KEY_PARAMETERS_FORMAT);
        return 0;
    }
    if (!kv_eng_is_gost_key_type(key_type))
        return 0;
    return assign_soft_key(pkey, key_type, curve);
}

// The caller owns the result. NULL means an unsupported NID, a failed allocation or no existing
// RSA or EC method to copy.
EVP_PKEY_ASN1_METHOD *kv_eng_ameth_new(int nid, const char *pem, const char *info)
{
    EVP_PKEY_ASN1_METHOD *method = EVP_PKEY_asn1_new(nid, 0, pem, info);
    if (method == nullptr)
        return nullptr;
    switch (nid) {
    case NID_rsaEncryption:
    case NID_X9_62_id_ecPublicKey: {
        ENGINE *supplier = nullptr;
        const EVP_PKEY_ASN1_METHOD *own = EVP_PKEY_asn1_find(&supplier, nid);
        if (supplier != nullptr)
            ENGINE_finish(supplier);
        if (own == nullptr)
            break;
        // The copy takes over the callbacks and leaves the NID, PEM name and info given to
        // EVP_PKEY_asn1_new as they were.
        EVP_PKEY_asn1_copy(method, own);
        return method;
    }
    case NID_id_GostR3410_2001:
    case NID_id_GostR3410_2012_256:
    case NID_id_GostR3410_2012_512:
        set_gost_callbacks(method, nid);
        return method;
    case NID_id_Gost28147_89_MAC:
    case NID_gost_mac_12:
    case NID_magma_mac:
    case NID_kuznyechik_mac:
        EVP_PKEY_asn1_set_free(method, free_mac);
        EVP_PKEY_asn1_set_ctrl(method, ctrl_mac);
        return method;
    default:
        break;
    }
    // Reached only when no case filled the method in, so it is discarded.
    EVP_PKEY_asn1_free(method);
    return nullptr;
}
