// A SoftHSM2 token opened for the engine's token tests: the module loaded in this process, one
// read-write session logged in as user, and key pairs generated on the token; the public halves
// are also read back into plain OpenSSL (provider) keys that know nothing of the engine.
#pragma once

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <string>
#include <vector>

#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <p11-kit/pkcs11.h>

#include "softhsm/SoftHsmFixture.h"

namespace EngineTest {

// The handles mean something only to the loaded module. Those of session objects die with the
// session that made them.
struct TokenKeyPair {
    CK_OBJECT_HANDLE public_key = CK_INVALID_HANDLE;
    CK_OBJECT_HANDLE private_key = CK_INVALID_HANDLE;
};

// A library context of its own, where the engine (a default of the global context) is never used.
inline OSSL_LIB_CTX *plainContext()
{
    // Created on first use and kept until the process ends, so keys made in it stay usable
    // throughout.
    static OSSL_LIB_CTX *context = OSSL_LIB_CTX_new();
    return context;
}

// A key of OpenSSL's own provider decoded from the DER public key of a legacy key (which it
// frees): OpenSSL never hands provider keys to the engine.
inline EVP_PKEY *plainCopy(EVP_PKEY *legacy)
{
    unsigned char *der = nullptr;
    // The legacy key is freed whether or not encoding worked. A failed encoding gives a length of
    // 0 or less, and the result is then null; otherwise the caller owns the new key.
    int length = i2d_PUBKEY(legacy, &der);
    EVP_PKEY_free(legacy);
    // Decoding advances the pointer it is given, so a second one is used and der still marks the
    // start of the buffer for freeing.
    const unsigned char *p = der;
    EVP_PKEY *plain = length > 0 ? d2i_PUBKEY_ex(nullptr, &p, length, plainContext(), nullptr) : nullptr;
    OPENSSL_free(der);
    return plain;
}

// A software EC key pair of OpenSSL's own provider.
inline EVP_PKEY *plainEcKeyPair(const char *curve)
{
    EC_KEY *ec = EC_KEY_new_by_curve_name(OBJ_sn2nid(curve));
    EC_KEY_generate_key(ec);
    unsigned char *der = nullptr;
    int length = i2d_ECPrivateKey(ec, &der);
    EC_KEY_free(ec);
    const unsigned char *p = der;
    EVP_PKEY *plain = d2i_PrivateKey_ex(EVP_PKEY_EC, nullptr, &p, length, plainContext(), nullptr);
    // This DER holds the private key, so it is wiped before being released. The caller owns the
    // returned key.
    OPENSSL_clear_free(der, static_cast<size_t>(length));
    return plain;
}

// The labelled token must exist before construction. Each failing step throws std::runtime_error
// naming the call, so a constructed object has a loaded module, a slot and a logged-in session.
class SoftHsmToken {
public:
    SoftHsmToken()
    {
        module_ = dlopen(SoftHsm::Fixture::kLibrary, RTLD_NOW);
        if (module_ == nullptr)
            throw std::runtime_error("cannot load SoftHSM2");
        // This is the one symbol looked up by name; all other calls go through the table it
        // returns.
        auto get = reinterpret_cast<CK_C_GetFunctionList>(dlsym(module_, "C_GetFunctionList"));
        check(get(&functions), "C_GetFunctionList");
        // PKCS#11 refuses a second initialisation in the same process, so two of these objects
        // can't be alive at once.
        check(functions->C_Initialize(nullptr), "C_Initialize");
        slot = findSlot(SoftHsm::Fixture::kLabel);
        check(functions->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session),
              "C_OpenSession");
        login(session);
    }

    // The order matters: sessions are closed, then the module is finalised, and it is unloaded
    // last because the function table points into it. Closing all sessions also ends those from
    // openSession and destroys their session objects.
    ~SoftHsmToken()
    {
        functions->C_CloseAllSessions(slot);
        functions->C_Finalize(nullptr);
        dlclose(module_);
    }

    // A copy would finalise and unload the same module twice.
    SoftHsmToken(const SoftHsmToken &) = delete;
    SoftHsmToken &operator=(const SoftHsmToken &) = delete;

    // In PKCS#11 a login holds for all of the application's sessions on a token, not just for one
    // handle. An earlier login is therefore a success here; any other error throws.
    void login(CK_SESSION_HANDLE handle)
    {
        std::string pin = SoftHsm::Fixture::kUserPin;
        CK_RV rv = functions->C_Login(handle, CKU_USER, reinterpret_cast<CK_UTF8CHAR_PTR>(pin.data()), pin.size());
        if (rv != CKR_USER_ALREADY_LOGGED_IN)
            check(rv, "C_Login");
    }

    // Does no login of its own, since the new session shares the token's login state. It stays
    // open until the caller closes it or this object is destroyed.
    CK_SESSION_HANDLE openSession()
    {
        CK_SESSION_HANDLE handle = 0;
        check(functions->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &handle),
              "C_OpenSession");
        return handle;
    }

    // token: a token object (kept in the store) instead of a session object.
    TokenKeyPair generateRsa(const std::string &id, CK_ULONG bits = 2048, bool token = false)
    {
        // The templates hold pointers to these locals, so they must stay in scope until generate
        // returns.
        CK_BBOOL yes = CK_TRUE, persistent = token ? CK_TRUE : CK_FALSE;
        CK_ULONG modulusBits = bits;
        // The exponent 65537 as a big-endian number, the form PKCS#11 uses for big integers.
        unsigned char exponent[] = {0x01, 0x00, 0x01};
        // Both halves get the same text as CKA_ID and CKA_LABEL, so either attribute finds the
        // pair.
        CK_ATTRIBUTE publicTemplate[] = {{CKA_TOKEN, &persistent, 1},
                                         {CKA_MODULUS_BITS, &modulusBits, sizeof(modulusBits)},
                                         {CKA_PUBLIC_EXPONENT, exponent, sizeof(exponent)},
                                         {CKA_VERIFY, &yes, 1},
                                         {CKA_ENCRYPT, &yes, 1},
                                         {CKA_ID, const_cast<char *>(id.data()), id.size()},
                                         {CKA_LABEL, const_cast<char *>(id.data()), id.size()}};
        // A sensitive key can't be read out in plain form, so signing and decrypting have to
        // happen inside the token.
        CK_ATTRIBUTE privateTemplate[] = {{CKA_TOKEN, &persistent, 1},
                                          {CKA_PRIVATE, &yes, 1},
                                          {CKA_SENSITIVE, &yes, 1},
                                          {CKA_SIGN, &yes, 1},
                                          {CKA_DECRYPT, &yes, 1},
                                          {CKA_ID, const_cast<char *>(id.data()), id.size()},
                                          {CKA_LABEL, const_cast<char *>(id.data()), id.size()}};
        CK_MECHANISM mechanism{CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
        return generate(mechanism, publicTemplate, std::size(publicTemplate), privateTemplate,
                        std::size(privateTemplate));
    }

    // curveDer: the DER object identifier of the curve (CKA_EC_PARAMS).
    TokenKeyPair generateEc(const std::string &id, std::vector<unsigned char> curveDer, bool token = false)
    {
        CK_BBOOL yes = CK_TRUE, persistent = token ? CK_TRUE : CK_FALSE;
        // curveDer is taken by value because the attribute needs a non-const pointer to it.
        CK_ATTRIBUTE publicTemplate[] = {{CKA_TOKEN, &persistent, 1},
                                         {CKA_EC_PARAMS, curveDer.data(), curveDer.size()},
                                         {CKA_VERIFY, &yes, 1},
                                         {CKA_ID, const_cast<char *>(id.data()), id.size()},
                                         {CKA_LABEL, const_cast<char *>(id.data()), id.size()}};
        // An EC key gets CKA_DERIVE for key agreement where the RSA template has CKA_DECRYPT.
        CK_ATTRIBUTE privateTemplate[] = {{CKA_TOKEN, &persistent, 1},
                                          {CKA_PRIVATE, &yes, 1},
                                          {CKA_SENSITIVE, &yes, 1},
                                          {CKA_SIGN, &yes, 1},
                                          {CKA_DERIVE, &yes, 1},
                                          {CKA_ID, const_cast<char *>(id.data()), id.size()},
                                          {CKA_LABEL, const_cast<char *>(id.data()), id.size()}};
        CK_MECHANISM mechanism{CKM_EC_KEY_PAIR_GEN, nullptr, 0};
        return generate(mechanism, publicTemplate, std::size(publicTemplate), privateTemplate,
                        std::size(privateTemplate));
    }

    // Reads in two steps: a null pValue asks for the length, then the second call fills a buffer
    // of that size. An attribute that is absent or sensitive makes the first call fail, and check
    // throws.
    std::vector<unsigned char> attribute(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type)
    {
        CK_ATTRIBUTE query{type, nullptr, 0};
        check(functions->C_GetAttributeValue(session, object, &query, 1), "C_GetAttributeValue");
        std::vector<unsigned char> value(query.ulValueLen);
        query.pValue = value.data();
        check(functions->C_GetAttributeValue(session, object, &query, 1), "C_GetAttributeValue");
        return value;
    }

    // A plain OpenSSL copy of a token RSA public key, made from its modulus and exponent.
    EVP_PKEY *plainRsaPublicKey(CK_OBJECT_HANDLE object)
    {
        auto n = attribute(object, CKA_MODULUS);
        auto e = attribute(object, CKA_PUBLIC_EXPONENT);
        RSA *rsa = RSA_new();
        // The RSA object takes over both numbers, so they aren't freed here. The null last
        // argument leaves out the private exponent.
        RSA_set0_key(rsa, BN_bin2bn(n.data(), static_cast<int>(n.size()), nullptr),
                     BN_bin2bn(e.data(), static_cast<int>(e.size()), nullptr), nullptr);
        EVP_PKEY *legacy = EVP_PKEY_new();
        // The legacy key now owns rsa, and plainCopy frees the legacy key with it. Only the
        // returned copy is left for the caller to free.
        EVP_PKEY_assign_RSA(legacy, rsa);
        return plainCopy(legacy);
    }

    // A plain OpenSSL copy of a token EC public key, made from its curve and point.
    EVP_PKEY *plainEcPublicKey(CK_OBJECT_HANDLE object, const char *curve)
    {
        // The token wraps the point in a DER OCTET STRING, which must be removed first. For
        // prime256v1 the 65 byte uncompressed point arrives as 67 bytes: tag, length, point.
        auto octets = attribute(object, CKA_EC_POINT);
        const unsigned char *p = octets.data();
        ASN1_OCTET_STRING *point = d2i_ASN1_OCTET_STRING(nullptr, &p, static_cast<long>(octets.size()));
        // The curve has to be set before the point is decoded, because the point bytes don't name
        // it.
        EC_KEY *ec = EC_KEY_new_by_curve_name(OBJ_sn2nid(curve));
        const unsigned char *q = ASN1_STRING_get0_data(point);
        o2i_ECPublicKey(&ec, &q, ASN1_STRING_length(point));
        ASN1_OCTET_STRING_free(point);
        EVP_PKEY *legacy = EVP_PKEY_new();
        // Ownership passes as in the RSA case: legacy owns ec, and plainCopy releases both.
        EVP_PKEY_assign_EC_KEY(legacy, ec);
        return plainCopy(legacy);
    }

    CK_FUNCTION_LIST *functions = nullptr;
    CK_SLOT_ID slot = 0;
    // The session used by the generators and by attribute reads. Session objects made through it
    // last until it closes.
    CK_SESSION_HANDLE session = 0;

private:
    // The code is printed in decimal while the PKCS#11 headers list it in hex: CKR_PIN_INCORRECT,
    // 0xA0, shows as 160.
    static void check(CK_RV rv, const char *what)
    {
        if (rv != CKR_OK)
            throw std::runtime_error(std::string(what) + " failed: " + std::to_string(rv));
    }

    CK_SLOT_ID findSlot(const std::string &label)
    {
        // The first call only counts the slots that hold a token; the second fills the list.
        CK_ULONG count = 0;
        check(functions->C_GetSlotList(CK_TRUE, nullptr, &count), "C_GetSlotList");
        std::vector<CK_SLOT_ID> slots(count);
        check(functions->C_GetSlotList(CK_TRUE, slots.data(), &count), "C_GetSlotList");
        for (CK_SLOT_ID id : slots) {
            CK_TOKEN_INFO info;
            // A slot whose token can't be read is passed over, so it doesn't hide the wanted one
            // further on.
            if (functions->C_GetTokenInfo(id, &info) != CKR_OK)
                continue;
            // The label is a fixed field padded with blanks and not terminated, so its length is
            // given explicitly.
            std::string field(reinterpret_cast<char *>(info.label), sizeof(info.label));
            // For a field of blanks only, find_last_not_of returns npos, and adding 1 wraps to 0,
            // which gives an empty label.
            if (field.substr(0, field.find_last_not_of(' ') + 1) == label)
                return id;
        }
        throw std::runtime_error("no SoftHSM2 token " + label);
    }

    // Both generators end here. The pair is made in the member session, and a refused template or
    // mechanism throws instead of returning invalid handles.
    TokenKeyPair generate(CK_MECHANISM &mechanism, CK_ATTRIBUTE *publicTemplate, CK_ULONG publicCount,
                          CK_ATTRIBUTE *privateTemplate, CK_ULONG privateCount)
    {
        TokenKeyPair pair;
        check(functions->C_GenerateKeyPair(session, &mechanism, publicTemplate, publicCount, privateTemplate,
                                           privateCount, &pair.public_key, &pair.private_key),
              "C_GenerateKeyPair");
        return pair;
    }

    // Kept for the destructor. functions points into this module, so it must stay loaded for as
    // long as the table is used.
    void *module_ = nullptr;
};

// DER object identifiers of the curves used.
inline const std::vector<unsigned char> kPrime256v1 = {0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};
inline const std::vector<unsigned char> kSecp384r1 = {0x06, 0x05, 0x2B, 0x81, 0x04, 0x00, 0x22};

}  // namespace EngineTest
