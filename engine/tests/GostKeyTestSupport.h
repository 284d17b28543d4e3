// Building GOST keys from published numbers through their DER forms, and small EVP helpers.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include "EngineFixture.h"

namespace EngineTest {

// Lets std::unique_ptr own an EVP_PKEY. The helpers below return PkeyPtr, so a key that could not
// be made reaches the caller as an empty pointer.
struct PkeyFree {
    void operator()(EVP_PKEY *key) const { EVP_PKEY_free(key); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;

struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX *ctx) const { EVP_PKEY_CTX_free(ctx); }
};
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;

// Takes its argument by value, so the caller's bytes keep their order while the copy is turned
// round.
inline Bytes reversed(Bytes bytes)
{
    std::reverse(bytes.begin(), bytes.end());
    return bytes;
}

// DER of SEQUENCE { OID curve [, OID digest] }: the GOST public-key parameters.
inline Bytes gostKeyParams(int curve, int digest)
{
    Bytes der;
    auto appendOid = [&der](int nid) {
        // With a null out pointer i2d_ASN1_OBJECT allocates the buffer itself, so it has to be
        // freed once the bytes are copied.
        unsigned char *out = nullptr;
        int length = i2d_ASN1_OBJECT(OBJ_nid2obj(nid), &out);
        der.insert(der.end(), out, out + length);
        OPENSSL_free(out);
    };
    appendOid(curve);
    if (digest != NID_undef)
        appendOid(digest);
    // The sequence header goes in last because it needs the size of the body. One length byte is
    // enough while the body stays under 128 bytes: the 11-byte OID of the 256-bit paramSetB with
    // the 10-byte OID of the 256-bit Streebog digest gives 30 15 and 21 bytes of body.
    der.insert(der.begin(), {0x30, static_cast<unsigned char>(der.size())});
    return der;
}

// Wraps content as a DER OCTET STRING. 64 bytes get the header 04 40, while 128 bytes need the
// long form 04 81 80. Content must not exceed 255 bytes, since a single byte carries the length.
inline Bytes derOctets(const Bytes &content)
{
    Bytes der = {0x04};
    if (content.size() >= 128)
        der.push_back(0x81);
    der.push_back(static_cast<unsigned char>(content.size()));
    der.insert(der.end(), content.begin(), content.end());
    return der;
}

// The caller owns the result; both users below hand it on to a set0 call, which takes it over.
inline ASN1_STRING *sequenceOf(const Bytes &der)
{
    ASN1_STRING *params = ASN1_STRING_type_new(V_ASN1_SEQUENCE);
    ASN1_STRING_set(params, der.data(), static_cast<int>(der.size()));
    return params;
}

// A private key from its PKCS#8 form with the given key bytes (as the PKCS#8 field holds them).
inline PkeyPtr privateKeyFromField(int type, int curve, int digest, const Bytes &field)
{
    PKCS8_PRIV_KEY_INFO *p8 = PKCS8_PRIV_KEY_INFO_new();
    // PKCS8_pkey_set0 takes over the key bytes and later frees them with OpenSSL's allocator, so
    // it is given an OPENSSL_memdup copy and not the vector's storage.
    auto *copy = static_cast<unsigned char *>(OPENSSL_memdup(field.data(), field.size()));
    EXPECT_EQ(PKCS8_pkey_set0(p8, OBJ_nid2obj(type), 0, V_ASN1_SEQUENCE, sequenceOf(gostKeyParams(curve, digest)),
                              copy, static_cast<int>(field.size())),
              1);
    // The decoder chosen by the algorithm OID reads the field here. If it refuses the bytes, the
    // result is null and the test receives an empty pointer.
    EVP_PKEY *key = EVP_PKCS82PKEY(p8);
    PKCS8_PRIV_KEY_INFO_free(p8);
    return PkeyPtr(key);
}

// Adds the OCTET STRING layer inside the PKCS#8 field: a 32-byte key becomes 04 20 and the 32
// bytes. Use privateKeyFromField directly to supply a field in another form.
inline PkeyPtr privateKey(int type, int curve, int digest, const Bytes &littleEndian)
{
    return privateKeyFromField(type, curve, digest, derOctets(littleEndian));
}

// A public key from its SubjectPublicKeyInfo with the given key bits.
inline PkeyPtr publicKeyFromBits(int type, int curve, int digest, const Bytes &der)
{
    X509_PUBKEY *pub = X509_PUBKEY_new();
    auto *copy = static_cast<unsigned char *>(OPENSSL_memdup(der.data(), der.size()));
    EXPECT_EQ(X509_PUBKEY_set0_param(pub, OBJ_nid2obj(type), V_ASN1_SEQUENCE, sequenceOf(gostKeyParams(curve, digest)),
                                     copy, static_cast<int>(der.size())),
              1);
    unsigned char *encoded = nullptr;
    // The structure is written to DER and parsed again, so the key comes out of the same decoding
    // path as one read from outside.
    int length = i2d_X509_PUBKEY(pub, &encoded);
    X509_PUBKEY_free(pub);
    // d2i_PUBKEY advances the pointer it is given, so it works on p and encoded still holds the
    // address to free.
    const unsigned char *p = encoded;
    EVP_PKEY *key = d2i_PUBKEY(nullptr, &p, length);
    OPENSSL_free(encoded);
    return PkeyPtr(key);
}

// A public key from its SubjectPublicKeyInfo with the little-endian x || y string.
inline PkeyPtr publicKey(int type, int curve, int digest, const Bytes &string)
{
    return publicKeyFromBits(type, curve, digest, derOctets(string));
}

// The public half of a key, through its SubjectPublicKeyInfo.
inline PkeyPtr publicOnly(EVP_PKEY *key)
{
    unsigned char *der = nullptr;
    int length = i2d_PUBKEY(key, &der);
    const unsigned char *p = der;
    // A failed encoding leaves der null and skips the decoder; the function then returns an empty
    // pointer.
    EVP_PKEY *pub = length > 0 ? d2i_PUBKEY(nullptr, &p, length) : nullptr;
    OPENSSL_free(der);
    return PkeyPtr(pub);
}

// Generates a key by algorithm short name and parameter set name. A failure is recorded in the
// running test and an empty pointer comes back, so callers go on running.
inline PkeyPtr generate(const char *algorithm, const char *paramset)
{
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new_id(OBJ_sn2nid(algorithm), nullptr));
    EVP_PKEY *key = nullptr;
    // The order matters: the parameter set can be given to the context after keygen_init and must
    // be there before keygen.
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1
        || EVP_PKEY_CTX_ctrl_str(ctx.get(), "paramset", paramset) != 1 || EVP_PKEY_keygen(ctx.get(), &key) != 1)
        ADD_FAILURE() << "generation of " << algorithm << " " << paramset;
    return PkeyPtr(key);
}

// Returns the raw public key string, the inverse of publicKey: the OCTET STRING header added by
// derOctets is removed again.
inline Bytes publicString(EVP_PKEY *key)
{
    unsigned char *der = nullptr;
    int length = i2d_PUBKEY(key, &der);
    EXPECT_GT(length, 0);
    const unsigned char *p = der;
    X509_PUBKEY *pub = d2i_X509_PUBKEY(nullptr, &p, length);
    const unsigned char *bytes = nullptr;
    int bytesLength = 0;
    // bytes now points into pub, so pub must outlive the parsing of the octet string.
    X509_PUBKEY_get0_param(nullptr, &bytes, &bytesLength, nullptr, pub);
    ASN1_OCTET_STRING *octets = d2i_ASN1_OCTET_STRING(nullptr, &bytes, bytesLength);
    Bytes string(octets->data, octets->data + octets->length);
    ASN1_OCTET_STRING_free(octets);
    X509_PUBKEY_free(pub);
    OPENSSL_free(der);
    return string;
}

// Signs in one shot and returns an empty vector when a step fails, so callers test for emptiness.
inline Bytes digestSign(EVP_PKEY *key, const EVP_MD *md, const Bytes &data)
{
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    size_t length = 0;
    Bytes signature;
    if (EVP_DigestSignInit(ctx, nullptr, md, nullptr, key) == 1
        && EVP_DigestSign(ctx, nullptr, &length, data.data(), data.size()) == 1) {
        // The first call reports a maximum length. The second sets the real one, which can be
        // smaller, as with DER-coded ECDSA signatures, so the vector is cut to it afterwards.
        signature.resize(length);
        if (EVP_DigestSign(ctx, signature.data(), &length, data.data(), data.size()) != 1)
            signature.clear();
        else
            signature.resize(length);
    }
    EVP_MD_CTX_free(ctx);
    return signature;
}

// Returns 1 for a valid signature. Other values mean a mismatch or an error, and a failed init
// hands back its own code, so compare with 1 and do not test for non-zero.
inline int digestVerify(EVP_PKEY *key, const EVP_MD *md, const Bytes &data, const Bytes &signature)
{
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    int rc = EVP_DigestVerifyInit(ctx, nullptr, md, nullptr, key);
    if (rc == 1)
        rc = EVP_DigestVerify(ctx, signature.data(), signature.size(), data.data(), data.size());
    EVP_MD_CTX_free(ctx);
    return rc;
}

}  // namespace EngineTest
