// Key-transport blobs in both formats (GostR3410-KeyTransport and PSKeyTransport), made by the
// engine for a recipient and then altered field by field (the sender's embedded key, the UKM, the
// wrapped key and its MAC, the cipher parameters), before the recipient unwraps them. A blob that
// unwraps must give the content key that was wrapped.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <map>
#include <string>
#include <utility>

#include <openssl/err.h>
#include <openssl/x509.h>

#include "gost_fields.h"
#include "orig/gost_asn1.h"

namespace {

using gost_fields::bytes;
using gost_fields::curve;

constexpr int kCipherParamSets[] = {NID_id_Gost28147_89_CryptoPro_A_ParamSet, NID_id_Gost28147_89_CryptoPro_B_ParamSet,
                                    NID_id_Gost28147_89_CryptoPro_C_ParamSet, NID_id_Gost28147_89_CryptoPro_D_ParamSet,
                                    NID_id_tc26_gost_28147_param_Z,          NID_id_GostR3411_2012_256,
                                    NID_undef};

constexpr unsigned char kContentKey[32] = {0x5a, 0x01, 0x02, 0x03};

// NID_undef stands for an identifier OpenSSL does not know: its own object for NID_undef has no
// content and encodes to nothing, so the blob would never be written.
ASN1_OBJECT *cipher_object(int nid)
{
    return nid == NID_undef ? OBJ_txt2obj("1.2.643.2.2.31.99", 1) : OBJ_dup(OBJ_nid2obj(nid));
}

// The transport format follows the context's cipher: none for the 28147-89 blob, Kuznyechik or
// Magma for the other (not offered with 2001 keys).
const char *pick_cipher(FuzzedDataProvider &in, const curve &c)
{
    if (c.key_type == NID_id_GostR3410_2001)
        return nullptr;
    switch (in.ConsumeIntegralInRange(0, 2)) {
    case 0:
        return nullptr;
    case 1:
        return "kuznyechik";
    default:
        return "magma";
    }
}

EVP_PKEY_CTX *context(EVP_PKEY *key, const char *cipher, bool encrypt)
{
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(key, nullptr);
    if (ctx == nullptr || (encrypt ? EVP_PKEY_encrypt_init(ctx) : EVP_PKEY_decrypt_init(ctx)) != 1
        || (cipher != nullptr && EVP_PKEY_CTX_ctrl_str(ctx, "cipher", cipher) != 1)) {
        EVP_PKEY_CTX_free(ctx);
        return nullptr;
    }
    return ctx;
}

// A genuine blob for the recipient and format: the engine wraps a content key with a fresh
// ephemeral key. Wrapping costs two scalar multiplications, so each blob is made once.
const bytes &genuine_blob(const curve &recipient, const char *cipher)
{
    static std::map<std::pair<const curve *, std::string>, bytes> made;
    auto [entry, fresh] = made.try_emplace({&recipient, cipher == nullptr ? "" : cipher});
    if (!fresh)
        return entry->second;
    EVP_PKEY_CTX *ctx = context(recipient.key, cipher, true);
    bytes &out = entry->second;
    out.resize(512);
    size_t length = out.size();
    if (ctx == nullptr || EVP_PKEY_encrypt(ctx, out.data(), &length, kContentKey, sizeof kContentKey) != 1)
        length = 0;
    EVP_PKEY_CTX_free(ctx);
    out.resize(length);
    return out;
}

// A string field kept, with one bit turned, or replaced by chosen bytes of a chosen length.
void alter_octets(FuzzedDataProvider &in, ASN1_OCTET_STRING *string)
{
    if (string == nullptr)
        return;
    switch (in.ConsumeIntegralInRange(0, 5)) {
    case 0: {
        int length = ASN1_STRING_length(string);
        if (length > 0) {
            unsigned char *data = ASN1_STRING_data(string);
            data[in.ConsumeIntegralInRange(0, length - 1)] ^= static_cast<unsigned char>(1u << in.ConsumeIntegralInRange(0, 7));
        }
        break;
    }
    case 1: {
        bytes replacement = in.ConsumeBytes<unsigned char>(in.ConsumeIntegralInRange<size_t>(0, 80));
        ASN1_OCTET_STRING_set(string, replacement.data(), static_cast<int>(replacement.size()));
        break;
    }
    default:
        break;
    }
}

// The sender's key: kept, or another one (a chosen GOST key of any curve, an RSA or ECDSA key).
void alter_sender(FuzzedDataProvider &in, const curve &recipient, X509_PUBKEY **sender, bool may_drop)
{
    switch (in.ConsumeIntegralInRange(0, 4)) {
    case 0:
        X509_PUBKEY_free(*sender);
        *sender = gost_fields::pick_any_spki(in, recipient);
        break;
    case 1:
        if (may_drop) {
            X509_PUBKEY_free(*sender);
            *sender = nullptr;
        }
        break;
    default:
        break;
    }
}

bytes altered_gkt(FuzzedDataProvider &in, const curve &recipient, const bytes &blob)
{
    const unsigned char *p = blob.data();
    GOST_KEY_TRANSPORT *gkt = d2i_GOST_KEY_TRANSPORT(nullptr, &p, static_cast<long>(blob.size()));
    if (gkt == nullptr)
        return blob;
    alter_octets(in, gkt->key_info->encrypted_key);
    alter_octets(in, gkt->key_info->imit);
    alter_octets(in, gkt->key_agreement_info->eph_iv);
    alter_sender(in, recipient, &gkt->key_agreement_info->ephem_key, true);
    if (in.ConsumeIntegralInRange(0, 4) == 0) {
        int nid = kCipherParamSets[in.ConsumeIntegralInRange<size_t>(0, std::size(kCipherParamSets) - 1)];
        ASN1_OBJECT_free(gkt->key_agreement_info->cipher);
        gkt->key_agreement_info->cipher = cipher_object(nid);
    }
    bytes out = gost_fields::der_of(gkt, i2d_GOST_KEY_TRANSPORT);
    GOST_KEY_TRANSPORT_free(gkt);
    return out;
}

bytes altered_pst(FuzzedDataProvider &in, const curve &recipient, const bytes &blob)
{
    const unsigned char *p = blob.data();
    PSKeyTransport_gost *pst = d2i_PSKeyTransport_gost(nullptr, &p, static_cast<long>(blob.size()));
    if (pst == nullptr)
        return blob;
    alter_octets(in, pst->psexp);
    alter_octets(in, pst->ukm);
    alter_sender(in, recipient, &pst->ephem_key, false);
    bytes out = pst->ephem_key == nullptr ? bytes{} : gost_fields::der_of(pst, i2d_PSKeyTransport_gost);
    PSKeyTransport_gost_free(pst);
    return out;
}

// The blob's DER with bytes after it or cut short: the engine's own decoder meets them.
bytes misframed(FuzzedDataProvider &in, bytes blob)
{
    if (in.ConsumeBool()) {
        bytes tail = in.ConsumeBytes<unsigned char>(in.ConsumeIntegralInRange<size_t>(1, 4));
        blob.insert(blob.end(), tail.begin(), tail.end());
    } else if (!blob.empty()) {
        blob.resize(in.ConsumeIntegralInRange<size_t>(0, blob.size() - 1));
    }
    return blob;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool started = gost_fields::start();
    if (!started)
        return 0;
    FuzzedDataProvider in(data, size);
    const curve &recipient = gost_fields::pick_curve(in);
    const char *cipher = pick_cipher(in, recipient);
    bytes blob = genuine_blob(recipient, cipher);
    switch (in.ConsumeIntegralInRange(0, 7)) {
    case 0:
        break;
    case 1:
        blob = misframed(in, blob);
        break;
    default:
        blob = cipher == nullptr ? altered_gkt(in, recipient, blob) : altered_pst(in, recipient, blob);
        break;
    }
    EVP_PKEY_CTX *ctx = context(recipient.key, cipher, false);
    unsigned char cek[32];
    size_t length = sizeof cek;
    if (ctx != nullptr && !blob.empty() && EVP_PKEY_decrypt(ctx, cek, &length, blob.data(), blob.size()) == 1)
        gost_fields::require(length == sizeof kContentKey && std::memcmp(cek, kContentKey, length) == 0,
                             "the key unwrapped is not the key wrapped");
    EVP_PKEY_CTX_free(ctx);
    ERR_clear_error();
    return 0;
}
