#pragma once

// The proof that a token's private key belongs to a certificate: the token signs a random
// challenge and OpenSSL verifies the signature with the certificate's public key.

#include "corvane/ObjectId.h"
#include "kestova/pkcs11/Object.h"
#include "kestova/pkcs11/Session.h"

#include <openssl/x509.h>

namespace Corvane::details {

enum class PossessionVariant {
    gost,  // GOST R 34.10-2012 keys: Streebog of the key's size, on the token and in OpenSSL
    rsa,   // RSA keys: PKCS #1 v1.5 with SHA-256; needs the id's certificate object on the token
};

class KeyPossessionCheck {
public:
    KeyPossessionCheck(kestova::pkcs11::Session& session, const X509* certificate, ObjectId id);

    // True when the token's key of the id signs a challenge that the certificate's key verifies.
    bool verify(PossessionVariant variant);

private:
    std::vector<unsigned char> signOnToken(PossessionVariant variant, const std::vector<unsigned char>& challenge);
    kestova::pkcs11::Object keyToCheck();
    void requireCertificateObject();
    bool verifyWithCertificate(PossessionVariant variant, const std::vector<unsigned char>& challenge,
                               const std::vector<unsigned char>& signature);

    kestova::pkcs11::Session& session_;
    const X509* certificate_;
    const ObjectId id_;
};

}  // namespace Corvane::details
