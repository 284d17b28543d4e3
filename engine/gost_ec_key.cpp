/*
 * Connects GOST keys held by the crypto library to OpenSSL's EC_KEY and EVP_PKEY_CTX calls:
 * verification, key agreement, and wrapping a content key for a recipient. A kv_eng_key pairs a
 * table of operations with data that holds the library key and a borrowed EC_KEY, and the EC_KEY
 * in turn points back at both. Encryption and decryption choose between two DER formats by the
 * cipher in the context's method data, and a context without such data gets the 28147-89 one.
 * Peers always enter the arithmetic as public key strings, taken from their EVP_PKEY after a type
 * check.
 */
#include "gost_ec_key.h"

#include <cstring>
#include <memory>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include "crypt_context.h"
#include "crypto/crypt.h"
#include "crypto/der.h"
#include "crypto/ec.h"
#include "crypto/gost_wraps.h"
#include "crypto/ids.h"
#include "engine.h"
#include "object.h"
#include "orig/gost_asn1.h"
#include "orig/gost_ec_params.h"
#include "xteng_err.h"

static const char *const kv_eng_err_file = "engine/gost_ec_key";

namespace {

// An exact fit for the largest key: kv_eng_gost_key_init ties a 64-byte key size to a public
// string of 2 * 64 = 128 bytes.
constexpr size_t kPublicStringMax = 128;
constexpr size_t kCekLength = 32;
constexpr size_t kGktUkmLength = 8;
constexpr size_t kGktKeyLength = 32;
constexpr size_t kGktMacLength = 4;
constexpr size_t kPstUkmLength = 32;
constexpr size_t kExportMax = 48;

// Filled through kv_eng_gost_key_ops_fill, so reach it by kv_eng_gost_key_ops_get and not
// directly.
kv_eng_lazy_ops<kv_eng_gost_key_ops> gost_table;

const kv_eng_gost_key_data *data_of(const kv_eng_key *self)
{
    return static_cast<const kv_eng_gost_key_data *>(self->data);
}

// May return null. Callers read that as no shared UKM, VKO rather than KEG, and the
// GOST_KEY_TRANSPORT format.
gost_pmeth_data *method_data(EVP_PKEY_CTX *ctx) { return static_cast<gost_pmeth_data *>(EVP_PKEY_CTX_get_data(ctx)); }

bool uses_keg(const gost_pmeth_data *data)
{
    return data != nullptr && (data->cipher_nid == NID_kuznyechik_ctr || data->cipher_nid == NID_magma_ctr);
}

int gost_get_algorithm_nid(const kv_eng_key *self) { return data_of(self)->algorithm_nid; }

// The library takes the signature in the opposite byte order, so it is checked from a reversed
// copy: in a 64-byte signature, byte 63 goes to position 0. Returns 1 for a match, 0 for a
// signature that does not match and -1 for any other failure, so callers must not test the result
// as a plain boolean.
int gost_verify(const kv_eng_key *self, const unsigned char *tbs, size_t tbs_length, const unsigned char *signature,
                size_t signature_length)
{
    // OPENSSL_malloc(0) returns null, which would look like a lack of memory, so an empty
    // signature still gets one byte.
    auto *reversed = static_cast<unsigned char *>(OPENSSL_malloc(signature_length == 0 ? 1 : signature_length));
    if (reversed == nullptr)
        return -1;
    for (size_t i = 0; i < signature_length; ++i)
        reversed[i] = signature[signature_length - 1 - i];
    int rc = crypt_ec_verify(data_of(self)->crypt_key, tbs, tbs_length, reversed, signature_length);
    OPENSSL_free(reversed);
    if (rc == CRYPT_OK)
        return 1;
    if (rc == CRYPT_INVALID_SIGNATURE)
        return 0;
    KV_ENG_ERR_CRYPT(KV_ENG_EC_KEY_VERIFY, rc);
    return -1;
}

// Derives a shared secret from self's private key and the context's peer: 64 bytes through
// derive_keg for Kuznyechik or Magma in CTR mode, 32 through derive_vko otherwise. The result is 1
// or 0, and the length is written only on success.
int gost_derive(const kv_eng_key *self, EVP_PKEY_CTX *ctx, unsigned char *out, size_t *out_length)
{
    if (ctx == nullptr || EVP_PKEY_CTX_get0_pkey(ctx) == nullptr || out_length == nullptr) {
        KV_ENG_ERR(KV_ENG_DERIVE, ERR_R_INTERNAL_ERROR);
        return 0;
    }
    const gost_pmeth_data *data = method_data(ctx);
    bool keg = uses_keg(data);
    size_t needed = keg ? 64 : 32;
    // A size query is answered before the peer is looked at, so it works on a context that has no
    // peer key yet.
    if (out == nullptr) {
        *out_length = needed;
        return 1;
    }
    // The length goes in as the buffer's capacity. With KEG, a 32-byte buffer is refused here
    // because 64 bytes would be written.
    if (*out_length < needed) {
        KV_ENG_ERR(KV_ENG_DERIVE, XTENG_R_BUFFER_TOO_SMALL);
        return 0;
    }
    EVP_PKEY *peer = EVP_PKEY_CTX_get0_peerkey(ctx);
    if (peer == nullptr) {
        KV_ENG_ERR(KV_ENG_DERIVE, ERR_R_PASSED_NULL_PARAMETER);
        return 0;
    }
    unsigned char peer_string[kPublicStringMax];
    size_t peer_length = sizeof(peer_string);
    kv_eng_peer_info info;
    if (!kv_eng_pkey_public_string(peer, peer_string, &peer_length)
        || !kv_eng_peer_info_set(&info, peer_string, peer_length, data == nullptr ? nullptr : data->shared_ukm,
                                 data == nullptr ? 0 : data->shared_ukm_size))
        return 0;
    // The downcast holds only while self->ops really is a GOST table. kv_eng_gost_key_ops_fill
    // does not assign the two derive slots, hence the null test before the call.
    auto *ops = static_cast<const kv_eng_gost_key_ops *>(self->ops);
    auto agree = keg ? ops->derive_keg : ops->derive_vko;
    if (agree == nullptr || !agree(self, &info, out, needed)) {
        KV_ENG_ERR(KV_ENG_DERIVE, ERR_R_INTERNAL_ERROR);
        return 0;
    }
    *out_length = needed;
    return 1;
}

struct gkt_free {
    void operator()(GOST_KEY_TRANSPORT *p) const { GOST_KEY_TRANSPORT_free(p); }
};
struct pst_free {
    void operator()(PSKeyTransport_gost *p) const { PSKeyTransport_gost_free(p); }
};
using gkt_ptr = std::unique_ptr<GOST_KEY_TRANSPORT, gkt_free>;
using pst_ptr = std::unique_ptr<PSKeyTransport_gost, pst_free>;

// OpenSSL copies the bytes, so the callers' stack buffers need not outlive the structure.
bool set_octets(ASN1_OCTET_STRING *string, const unsigned char *bytes, size_t length)
{
    return ASN1_OCTET_STRING_set(string, bytes, static_cast<int>(length)) == 1;
}

// GostR3410-KeyTransport; with `wrapped` false the key fields hold zero bytes of their lengths.
gkt_ptr make_gkt(const unsigned char *encrypted_key, const unsigned char *mac, const unsigned char *ukm,
                 size_t ukm_length, EVP_PKEY *ephemeral, int paramset_nid)
{
    // Owned from the start, so each early return below frees the structure with whatever was
    // already set in it.
    gkt_ptr gkt(GOST_KEY_TRANSPORT_new());
    if (!gkt || !set_octets(gkt->key_info->encrypted_key, encrypted_key, kGktKeyLength)
        || !set_octets(gkt->key_info->imit, mac, kGktMacLength)
        || !set_octets(gkt->key_agreement_info->eph_iv, ukm, ukm_length)
        || (ephemeral != nullptr && !X509_PUBKEY_set(&gkt->key_agreement_info->ephem_key, ephemeral))) {
        KV_ENG_ERR(MAKE_GKT, ERR_R_MALLOC_FAILURE);
        return nullptr;
    }
    // The object put there by GOST_KEY_TRANSPORT_new is released before it is replaced.
    // OBJ_nid2obj returns an entry of OpenSSL's static table, which ASN1_OBJECT_free leaves alone
    // when the structure is freed later.
    ASN1_OBJECT_free(gkt->key_agreement_info->cipher);
    gkt->key_agreement_info->cipher = OBJ_nid2obj(paramset_nid);
    return gkt;
}

pst_ptr make_pst(const unsigned char *exported, size_t exported_length, const unsigned char *ukm,
                 EVP_PKEY *ephemeral)
{
    pst_ptr pst(PSKeyTransport_gost_new());
    // The UKM string is stored in pst before it is filled, so pst frees it if the copy fails.
    if (!pst || !set_octets(pst->psexp, exported, exported_length) || !X509_PUBKEY_set(&pst->ephem_key, ephemeral)
        || (pst->ukm = ASN1_OCTET_STRING_new()) == nullptr || !set_octets(pst->ukm, ukm, kPstUkmLength)) {
        KV_ENG_ERR(MAKE_PST, ERR_R_MALLOC_FAILURE);
        return nullptr;
    }
    return pst;
}

// Writes the DER of `value` into out after checking that it fits; always reports the length.
template <class T>
int write_der(const T *value, int (*encode)(const T *, unsigned char **), unsigned char *out, size_t *out_length)
{
    // The first pass only measures. A 170-byte encoding offered a 128-byte buffer fails before a
    // byte is written; with out null, the length alone is reported and the call succeeds.
    int length = encode(value, nullptr);
    if (length <= 0) {
        KV_ENG_ERR(KV_ENG_ENCRYPT, ERR_R_INTERNAL_ERROR);
        return -1;
    }
    if (out != nullptr) {
        if (*out_length < static_cast<size_t>(length)) {
            KV_ENG_ERR(KV_ENG_ENCRYPT, XTENG_R_BUFFER_TOO_SMALL);
            return -1;
        }
        // i2d moves the pointer past what it wrote, so it gets a copy of out.
        unsigned char *p = out;
        if (encode(value, &p) != length) {
            KV_ENG_ERR(KV_ENG_ENCRYPT, ERR_R_INTERNAL_ERROR);
            return -1;
        }
    }
    *out_length = static_cast<size_t>(length);
    return 1;
}

// Only a GOST key holds an EC_KEY that the GOST arithmetic may read.
EC_KEY *ec_key_of(const EVP_PKEY *pkey)
{
    // EVP_PKEY_get0 returns an untyped pointer to whatever the key holds. Without the type test,
    // an RSA key would be read as an EC_KEY.
    return pkey != nullptr && kv_eng_is_gost_key_type(EVP_PKEY_get_base_id(pkey))
               ? static_cast<EC_KEY *>(EVP_PKEY_get0(const_cast<EVP_PKEY *>(pkey)))
               : nullptr;
}

// A transported key was agreed on the recipient's curve: a sender key of another type or curve
// (it comes with the transport, from outside) is never read as one of the recipient's kind.
bool same_kind(const EVP_PKEY *recipient, const EVP_PKEY *sender)
{
    const EC_KEY *own = ec_key_of(recipient), *other = ec_key_of(sender);
    const EC_GROUP *own_group = own == nullptr ? nullptr : EC_KEY_get0_group(own);
    const EC_GROUP *other_group = other == nullptr ? nullptr : EC_KEY_get0_group(other);
    // The type is compared as well as the curve, since 2001 and 2012 keys of 256 bits can share
    // one. EC_GROUP_cmp gives 0 for equal, 1 for different and -1 on error, so an error also
    // counts as a mismatch.
    return own_group != nullptr && other_group != nullptr
           && EVP_PKEY_get_base_id(recipient) == EVP_PKEY_get_base_id(sender)
           && EC_GROUP_cmp(own_group, other_group, nullptr) == 0;
}

// The UKM of a transport: the caller's shared UKM when set (it must have the format's length),
// else fresh random bytes.
int transport_ukm(const gost_pmeth_data *data, size_t length, unsigned char *ukm)
{
    // A shared UKM is never cut or padded: one of 32 bytes fits the PSKeyTransport_gost format but
    // is refused for the other, which needs 8.
    if (data != nullptr && data->shared_ukm != nullptr) {
        if (data->shared_ukm_size != length) {
            KV_ENG_ERR(KV_ENG_ENCRYPT, XTENG_R_WRONG_UKM_LEN);
            return 0;
        }
        std::memcpy(ukm, data->shared_ukm, length);
        return 1;
    }
    if (RAND_bytes(ukm, static_cast<int>(length)) != 1) {
        KV_ENG_ERR(KV_ENG_ENCRYPT, ERR_R_INTERNAL_ERROR);
        return 0;
    }
    return 1;
}

// Wraps the content key by agreement between self and the recipient's public string, then encodes
// the result. Returns 1 or -1.
int encrypt_gkt(const kv_eng_key *self, EVP_PKEY_CTX *ctx, unsigned char *out, size_t *out_length,
                const unsigned char *cek, size_t cek_length, EVP_PKEY *sender)
{
    EVP_PKEY *recipient = EVP_PKEY_CTX_get0_pkey(ctx);
    // A peer key on the context marks a sender with a long-term key. Its public key is then left
    // out of the blob, and gost_decrypt must find it as the peer key of its own context.
    bool long_term = EVP_PKEY_CTX_get0_peerkey(ctx) != nullptr;
    int paramset = EVP_PKEY_get_base_id(recipient) == NID_id_GostR3410_2001 ? NID_id_Gost28147_89_CryptoPro_A_ParamSet
                                                                            : NID_id_tc26_gost_28147_param_Z;
    unsigned char ukm[kGktUkmLength] = {};
    unsigned char encrypted_key[kGktKeyLength] = {};
    unsigned char mac[kGktMacLength] = {};
    // A size query skips the wrapping and draws no random bytes. The zeroed fields have their
    // final lengths and the sender key is the real one, so the DER comes out as long as that of
    // the real blob.
    if (out != nullptr) {
        unsigned char peer[kPublicStringMax];
        size_t peer_length = sizeof(peer);
        if (!kv_eng_pkey_public_string(recipient, peer, &peer_length)) {
            KV_ENG_ERR(KV_ENG_ENCRYPT, ERR_R_INTERNAL_ERROR);
            return -1;
        }
        if (!transport_ukm(method_data(ctx), sizeof(ukm), ukm))
            return -1;
        if (!kv_eng_encrypt_key_4357(self, paramset, peer, peer_length, ukm, sizeof(ukm), cek, cek_length, mac,
                                     sizeof(mac), encrypted_key, sizeof(encrypted_key))) {
            KV_ENG_ERR(KV_ENG_ENCRYPT, ERR_R_INTERNAL_ERROR);
            return -1;
        }
    }
    gkt_ptr gkt = make_gkt(encrypted_key, mac, ukm, sizeof(ukm), long_term ? nullptr : sender, paramset);
    return gkt ? write_der<GOST_KEY_TRANSPORT>(gkt.get(), i2d_GOST_KEY_TRANSPORT, out, out_length) : -1;
}

int encrypt_pst(const kv_eng_key *self, EVP_PKEY_CTX *ctx, unsigned char *out, size_t *out_length,
                const unsigned char *cek, size_t cek_length, EVP_PKEY *sender)
{
    EVP_PKEY *recipient = EVP_PKEY_CTX_get0_pkey(ctx);
    // Method data cannot be null here, because gost_encrypt sends that case to encrypt_gkt. A
    // cipher other than Magma is taken as Kuznyechik.
    unsigned cipher = method_data(ctx)->cipher_nid == NID_magma_ctr ? CRYPT_ALG_MAGMA : CRYPT_ALG_KUZNYECHIK;
    unsigned char ukm[kPstUkmLength] = {};
    unsigned char exported[kExportMax] = {};
    size_t exported_length = sizeof(exported);
    int rc = -1;
    if (out == nullptr) {
        if (!kv_eng_encrypt_key_kexp15(self, cipher, nullptr, 0, nullptr, 0, cek, cek_length, nullptr,
                                       &exported_length)) {
            KV_ENG_ERR(KV_ENG_ENCRYPT, ERR_R_INTERNAL_ERROR);
            return -1;
        }
    } else {
        unsigned char peer[kPublicStringMax];
        size_t peer_length = sizeof(peer);
        if (!kv_eng_pkey_public_string(recipient, peer, &peer_length)) {
            KV_ENG_ERR(KV_ENG_ENCRYPT, ERR_R_INTERNAL_ERROR);
            return -1;
        }
        if (!transport_ukm(method_data(ctx), sizeof(ukm), ukm))
            return -1;
        if (!kv_eng_encrypt_key_kexp15(self, cipher, peer, peer_length, ukm, sizeof(ukm), cek, cek_length, exported,
                                       &exported_length)) {
            KV_ENG_ERR(KV_ENG_ENCRYPT, ERR_R_INTERNAL_ERROR);
            kv_eng_scrub(exported, sizeof(exported));
            return -1;
        }
    }
    // Unlike encrypt_gkt, this embeds the sender's public key even when it is a long-term one, as
    // parse_pst rejects a blob without it.
    pst_ptr pst = make_pst(exported, exported_length, ukm, sender);
    if (pst)
        rc = write_der<PSKeyTransport_gost>(pst.get(), i2d_PSKeyTransport_gost, out, out_length);
    // make_pst copied the wrapped key into the ASN.1 string, so both copies are wiped, also when
    // encoding failed.
    if (pst)
        kv_eng_scrub(pst->psexp->data, static_cast<size_t>(pst->psexp->length));
    kv_eng_scrub(exported, sizeof(exported));
    return rc;
}

int gost_encrypt(const kv_eng_key *self, EVP_PKEY_CTX *ctx, unsigned char *out, size_t *out_length,
                 const unsigned char *cek, size_t cek_length, EVP_PKEY *sender)
{
    if (cek == nullptr || out_length == nullptr || ctx == nullptr || EVP_PKEY_CTX_get0_pkey(ctx) == nullptr
        || sender == nullptr) {
        KV_ENG_ERR(KV_ENG_ENCRYPT, ERR_R_PASSED_NULL_PARAMETER);
        return 0;
    }
    // A long-term sender must hold a private key in its EC_KEY, otherwise the agreement has
    // nothing to work with on the sender's side.
    if (EVP_PKEY_CTX_get0_peerkey(ctx) != nullptr) {
        EC_KEY *sender_key = ec_key_of(sender);
        if (sender_key == nullptr || EC_KEY_get0_private_key(sender_key) == nullptr) {
            KV_ENG_ERR(KV_ENG_ENCRYPT, XTENG_R_FUNCTION_NOT_PERMITTED);
            return -1;
        }
    }
    const gost_pmeth_data *data = method_data(ctx);
    if (data == nullptr || data->cipher_nid == NID_id_Gost28147_89)
        return encrypt_gkt(self, ctx, out, out_length, cek, cek_length, sender);
    return encrypt_pst(self, ctx, out, out_length, cek, cek_length, sender);
}

// What the two formats carry, decoded and checked.
struct transport_fields {
    EVP_PKEY *ephemeral = nullptr;  // borrowed from the decoded structure
    const unsigned char *ukm = nullptr;
    size_t ukm_length = 0;
    const unsigned char *mac = nullptr;
    const unsigned char *encrypted_key = nullptr;
    const unsigned char *exported = nullptr;
    size_t exported_length = 0;
    int paramset_nid = NID_undef;
};

gkt_ptr parse_gkt(const unsigned char *in, size_t in_length, transport_fields *fields)
{
    gkt_ptr gkt(kv_eng_decode_exact(d2i_GOST_KEY_TRANSPORT, i2d_GOST_KEY_TRANSPORT, GOST_KEY_TRANSPORT_free, in,
                                    in_length));
    if (!gkt) {
        KV_ENG_ERR(PARSE_GKT, ERR_R_INTERNAL_ERROR);
        return nullptr;
    }
    const GOST_KEY_INFO *info = gkt->key_info;
    const GOST_KEY_AGREEMENT_INFO *agreement = gkt->key_agreement_info;
    // The exact lengths matter: unwrap hands the MAC and the encrypted key to
    // kv_eng_decrypt_key_4357 as bare pointers with no length, so a shorter string would be read
    // past its end.
    if (ASN1_STRING_length(info->imit) != static_cast<int>(kGktMacLength)) {
        KV_ENG_ERR(PARSE_GKT, XTENG_R_WRONG_MAC_LEN);
        return nullptr;
    }
    if (ASN1_STRING_length(agreement->eph_iv) != static_cast<int>(kGktUkmLength)) {
        KV_ENG_ERR(PARSE_GKT, XTENG_R_WRONG_UKM_LEN);
        return nullptr;
    }
    if (ASN1_STRING_length(info->encrypted_key) != static_cast<int>(kGktKeyLength)) {
        KV_ENG_ERR(PARSE_GKT, XTENG_R_WRONG_KEY_LEN);
        return nullptr;
    }
    // An absent key is allowed and leaves ephemeral null, which sends gost_decrypt to the
    // context's peer key. A key that is present but cannot be decoded fails the parse instead of
    // falling back to that peer.
    if (agreement->ephem_key != nullptr && (fields->ephemeral = X509_PUBKEY_get0(agreement->ephem_key)) == nullptr)
        return nullptr;
    fields->ukm = ASN1_STRING_get0_data(agreement->eph_iv);
    fields->ukm_length = kGktUkmLength;
    fields->mac = ASN1_STRING_get0_data(info->imit);
    fields->encrypted_key = ASN1_STRING_get0_data(info->encrypted_key);
    // An identifier OpenSSL does not know becomes NID_undef, which unwrap rejects.
    fields->paramset_nid = OBJ_obj2nid(agreement->cipher);
    return gkt;
}

pst_ptr parse_pst(const unsigned char *in, size_t in_length, transport_fields *fields)
{
    pst_ptr pst(kv_eng_decode_exact(d2i_PSKeyTransport_gost, i2d_PSKeyTransport_gost, PSKeyTransport_gost_free, in,
                                    in_length));
    if (!pst) {
        KV_ENG_ERR(PARSE_PST, ERR_R_INTERNAL_ERROR);
        return nullptr;
    }
    if (pst->ukm == nullptr || ASN1_STRING_length(pst->ukm) != static_cast<int>(kPstUkmLength)) {
        KV_ENG_ERR(PARSE_PST, XTENG_R_WRONG_UKM_LEN);
        return nullptr;
    }
    // The key is mandatory in this format, so a missing one and an undecodable one both end here.
    if ((fields->ephemeral = X509_PUBKEY_get0(pst->ephem_key)) == nullptr)
        return nullptr;
    fields->ukm = ASN1_STRING_get0_data(pst->ukm);
    fields->ukm_length = kPstUkmLength;
    fields->exported = ASN1_STRING_get0_data(pst->psexp);
    // The length is not checked here but passed on to kv_eng_decrypt_key_kimp15 together with the
    // pointer.
    fields->exported_length = static_cast<size_t>(ASN1_STRING_length(pst->psexp));
    return pst;
}

int unwrap(const kv_eng_key *self, bool gkt, unsigned cipher, const transport_fields &fields, const EVP_PKEY *sender,
           unsigned char *out)
{
    unsigned char peer[kPublicStringMax];
    size_t peer_length = sizeof(peer);
    if (!kv_eng_pkey_public_string(sender, peer, &peer_length))
        return 0;
    if (!gkt)
        return kv_eng_decrypt_key_kimp15(self, cipher, peer, peer_length, fields.ukm, fields.ukm_length,
                                         fields.exported, fields.exported_length, out, kCekLength);
    if (fields.paramset_nid == NID_undef) {
        KV_ENG_ERR(KV_ENG_DECRYPT, XTENG_R_INVALID_CIPHER_PARAM_OID);
        return 0;
    }
    return kv_eng_decrypt_key_4357(self, fields.paramset_nid, peer, peer_length, fields.ukm, fields.ukm_length,
                                   fields.mac, fields.encrypted_key, out, kCekLength);
}

// Parses the blob by the context's format, settles whose public key to agree with, and unwraps 32
// bytes. A size query reports 32 without looking at the blob.
int gost_decrypt(const kv_eng_key *self, EVP_PKEY_CTX *ctx, unsigned char *out, size_t *out_length,
                 const unsigned char *in, size_t in_length)
{
    if (out_length == nullptr || in == nullptr || ctx == nullptr) {
        KV_ENG_ERR(KV_ENG_DECRYPT, ERR_R_PASSED_NULL_PARAMETER);
        return 0;
    }
    if (out == nullptr) {
        *out_length = kCekLength;
        return 1;
    }
    if (*out_length < kCekLength) {
        KV_ENG_ERR(KV_ENG_DECRYPT, XTENG_R_BUFFER_TOO_SMALL);
        return 0;
    }
    const gost_pmeth_data *data = method_data(ctx);
    bool gkt_format = data == nullptr || data->cipher_nid == NID_id_Gost28147_89;
    transport_fields fields;
    // Both owners live to the end of the function because fields and sender borrow from them; only
    // the one for the chosen format is filled.
    gkt_ptr gkt;
    pst_ptr pst;
    if (gkt_format)
        gkt = parse_gkt(in, in_length, &fields);
    else
        pst = parse_pst(in, in_length, &fields);
    if (!gkt && !pst) {
        KV_ENG_ERR(KV_ENG_DECRYPT, XTENG_R_ERROR_PARSING_KEY_TRANSPORT_INFO);
        return 0;
    }
    EVP_PKEY *sender = fields.ephemeral;
    if (sender == nullptr) {
        sender = EVP_PKEY_CTX_get0_peerkey(ctx);
        if (sender == nullptr) {
            KV_ENG_ERR(KV_ENG_DECRYPT, XTENG_R_NO_PEER_KEY);
            return 0;
        }
        // Falling back to the peer key is announced to the context, and a refusal stops the
        // decryption.
        if (EVP_PKEY_CTX_ctrl(ctx, -1, -1, EVP_PKEY_CTRL_PEER_KEY, 3, nullptr) <= 0)
            return 0;
    }
    // Runs for an embedded key and for a peer key alike, and has to come before unwrap, which
    // feeds the sender's point to the recipient's private key.
    if (!same_kind(EVP_PKEY_CTX_get0_pkey(ctx), sender)) {
        KV_ENG_ERR(KV_ENG_DECRYPT, XTENG_R_WRONG_KEY);
        return 0;
    }
    unsigned cipher = data != nullptr && data->cipher_nid == NID_magma_ctr ? CRYPT_ALG_MAGMA : CRYPT_ALG_KUZNYECHIK;
    // The key is unwrapped into a local buffer, so out and its length stay untouched on failure.
    // The buffer is wiped on both outcomes.
    unsigned char cek[kCekLength];
    int ok = unwrap(self, gkt_format, cipher, fields, sender, cek);
    if (ok) {
        std::memcpy(out, cek, kCekLength);
        *out_length = kCekLength;
    }
    OPENSSL_cleanse(cek, sizeof(cek));
    return ok;
}

}  // namespace

// On entry length holds the buffer's capacity. A null key or one that is not GOST gives an error
// and 0.
int kv_eng_pkey_public_string(const EVP_PKEY *pkey, unsigned char *buffer, size_t *length)
{
    EC_KEY *key = ec_key_of(pkey);
    if (key == nullptr) {
        KV_ENG_ERR(KV_ENG_PUBLIC_KEY_TO_BUF, ERR_R_PASSED_NULL_PARAMETER);
        return 0;
    }
    return kv_eng_public_key_to_buf(key, buffer, length);
}

void kv_eng_gost_key_release(const kv_eng_key *self)
{
    auto *data = static_cast<kv_eng_gost_key_data *>(self->data);
    if (data == nullptr)
        return;
    // The EC_KEY is pointed away from this data before the data is freed, or it would keep a
    // dangling pointer. The EC_KEY itself is not freed here.
    kv_eng_ec_key_set_key(data->ec_key, kv_eng_key_ops_get(), nullptr);
    crypt_ec_key_free(data->crypt_key);
    OPENSSL_free(data);
}

void kv_eng_gost_key_ops_fill(kv_eng_gost_key_ops *ops)
{
    // The common entries go in first; filling them last could overwrite the GOST ones set below.
    kv_eng_key_ops_fill(ops);
    ops->family = kv_eng_key_family::gost;
    ops->release = kv_eng_gost_key_release;
    ops->get_algorithm_nid = gost_get_algorithm_nid;
    ops->verify = gost_verify;
    ops->encrypt = gost_encrypt;
    ops->decrypt = gost_decrypt;
    ops->derive = gost_derive;
}

const kv_eng_gost_key_ops *kv_eng_gost_key_ops_get() { return kv_eng_lazy_ops_get(gost_table, kv_eng_gost_key_ops_fill); }

// Expects key->data to be allocated already. On failure it frees the library key it made but
// leaves data to the caller.
int kv_eng_gost_key_init(kv_eng_key *key, EC_KEY *ec_key, int algorithm_nid, int paramset_nid)
{
    auto *data = static_cast<kv_eng_gost_key_data *>(key->data);
    data->ec_key = ec_key;
    data->algorithm_nid = algorithm_nid;
    unsigned curve = kv_eng_curve_id(paramset_nid);
    // A key type and a curve of another size would sign and agree into buffers of the wrong size.
    size_t expected = algorithm_nid == NID_id_GostR3410_2012_512 ? 64 : 32;
    // For NID_id_GostR3410_2012_512 the curve must give a size of 64 and a public string of 128
    // bytes; for other types, 32 and 64.
    if (crypt_ec_key_size(curve) != expected || kv_eng_public_key_length(paramset_nid) != 2 * expected) {
        KV_ENG_ERR(KV_ENG_EC_KEY_INIT, XTENG_R_WRONG_KEY);
        return 0;
    }
    int rc = crypt_ec_key_new(kv_eng_get0_crypt(), CRYPT_KEY_GOST3410, curve, &data->crypt_key);
    if (rc != CRYPT_OK) {
        data->crypt_key = nullptr;
        KV_ENG_ERR_CRYPT(KV_ENG_EC_KEY_INIT, rc);
        return 0;
    }
    if (!fill_gost_ec_params(ec_key, paramset_nid)) {
        crypt_ec_key_free(data->crypt_key);
        data->crypt_key = nullptr;
        return 0;
    }
    // Attached last, so an earlier failure never leaves the EC_KEY pointing at data that
    // kv_eng_gost_key_new then frees.
    if (!kv_eng_ec_key_set_key(ec_key, key->ops, key->data)) {
        KV_ENG_ERR(KV_ENG_EC_KEY_INIT, ERR_R_INTERNAL_ERROR);
        crypt_ec_key_free(data->crypt_key);
        data->crypt_key = nullptr;
        return 0;
    }
    return 1;
}

// Returns a pair of nulls on failure, with ec_key still the caller's. On success the data belongs
// to the key until kv_eng_gost_key_release.
kv_eng_key kv_eng_gost_key_new(EC_KEY *ec_key, int algorithm_nid, int paramset_nid)
{
    const kv_eng_gost_key_ops *ops = kv_eng_gost_key_ops_get();
    void *data = ops == nullptr ? nullptr : OPENSSL_zalloc(sizeof(kv_eng_gost_key_data));
    if (data == nullptr)
        return {nullptr, nullptr};
    kv_eng_key key{ops, data};
    if (!kv_eng_gost_key_init(&key, ec_key, algorithm_nid, paramset_nid)) {
        OPENSSL_free(data);
        return {nullptr, nullptr};
    }
    return key;
}

int kv_eng_gost_key_set_pub_key(const kv_eng_key *key, const unsigned char *string, size_t length)
{
    auto *data = static_cast<kv_eng_gost_key_data *>(key->data);
    // The public point is kept twice, in the library key and in the EC_KEY, and both must agree.
    // The library goes first, so a string it rejects never reaches the EC_KEY.
    int rc = crypt_ec_key_set(data->crypt_key, string, length, nullptr, 0, true);
    if (rc != CRYPT_OK) {
        KV_ENG_ERR_CRYPT(KV_ENG_EC_KEY_SET_PUB_KEY, rc);
        return 0;
    }
    return kv_eng_set_ossl_pub_key_from_buf(data->ec_key, string, length);
}
