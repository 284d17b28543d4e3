#pragma once

// Small OpenSSL tasks of the token code. The GOST key methods and ciphers come from the engine
// that the application object makes OpenSSL's default. Failures throw OpensslError unless a
// function says otherwise.

#include "corvane/DistinguishedName.h"
#include "utils/SecureString.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <p11-kit/pkcs11.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace Corvane {

struct X509Free {
    void operator()(X509* certificate) const { X509_free(certificate); }
};
struct X509ReqFree {
    void operator()(X509_REQ* request) const { X509_REQ_free(request); }
};
struct EvpPkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;
using X509ReqPtr = std::unique_ptr<X509_REQ, X509ReqFree>;
using EvpPkeyPtr = std::unique_ptr<EVP_PKEY, EvpPkeyFree>;

// For buffers that OpenSSL allocated.
struct OpenSslDeleter {
    void operator()(void* buffer) const { OPENSSL_free(buffer); }
};

struct CertificateTimeLeft {
    int days;
    int seconds;
};

bool isRsaKey(const EVP_PKEY* key);
bool isGost2012_256Key(const EVP_PKEY* key);
bool isGost2012_512Key(const EVP_PKEY* key);
bool isGostKey(const EVP_PKEY* key);

// A software RSA key with the public exponent 65537.
EvpPkeyPtr generateRsaKey(int bits);

// A key whose private operations the GOST engine performs on the token, over an open session
// that must stay open while the key is used (the key does not close it); empty when the engine
// refuses the key pair.
EvpPkeyPtr evpKeyFromToken(CK_FUNCTION_LIST* functions, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE privateKey,
                           CK_OBJECT_HANDLE publicKey);

// Self-signed, valid from now for the given days; signed with the key type's default digest.
// The subject holds CN and C always, then O, ST, L and streetAddress where they are not empty.
X509Ptr createCertificate(EVP_PKEY* key, const DistinguishedName& name, unsigned days);
X509ReqPtr createCertificateRequest(EVP_PKEY* key, const DistinguishedName& name);

// The first certificate of the PEM text; empty when it holds none.
X509Ptr pemToX509(const std::string& pem);
// The public key of the first certificate of the PEM text.
EvpPkeyPtr publicKeyFromPem(const std::string& pem);

// From now to the certificate's notAfter; both negative once it has passed.
CertificateTimeLeft certificateTimeLeft(const X509* certificate);
// CertificateNotYetValidException or CertificateExpiredException outside the validity period.
void checkCertificateValidity(const X509* certificate);

std::string x509ToPem(const X509* certificate);
std::string derToPem(const std::vector<unsigned char>& der);
std::string requestToPem(const X509_REQ* request);

// The contents of the OCTET STRING that the key's subjectPublicKey bits hold: for a GOST key the
// public point as a token keeps it in CKA_VALUE.
std::vector<unsigned char> publicKeyValue(const EVP_PKEY* key);
std::vector<unsigned char> subjectToDer(const X509* certificate);

// The big-endian bytes of the named parameter ("n", "e", "rsa-factor1", ...); the five
// half-size parameters are left-padded with zero bytes to half the key's size.
std::vector<unsigned char> rsaKeyParameter(const EVP_PKEY* key, const std::string& name);

// SHA-256 of the text's bytes.
std::vector<unsigned char> sha256Digest(std::string_view text);

// The strong-password cipher: Magma in counter mode under the SHA-256 of the key source, with a
// fixed initialisation vector. The suite's PAM module reads the same objects.
std::vector<unsigned char> encryptString(const SecureString& plainText, const SecureString& keySource);
SecureString decryptString(const std::vector<unsigned char>& cipherText, const SecureString& keySource);

// A DER certificate file; empty when the file holds no DER certificate, OpensslError when it
// cannot be opened or holds a certificate request.
X509Ptr readDerCertificateFile(const std::filesystem::path& path);
// Every PEM certificate of the file, each followed by a line end; else its DER certificate as
// PEM; else an empty text.
std::string readCertificatesFile(const std::filesystem::path& path);
// The file's PEM or DER certificate as PEM text; OpensslError for a request or no certificate.
std::string readCertificateFile(const std::filesystem::path& path);

} // namespace Corvane
