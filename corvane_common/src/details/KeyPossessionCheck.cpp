/*
 * Proves that the token holds the private key belonging to a certificate supplied by the caller. A
 * fresh random challenge is signed on the token by the key stored under the given id, and the
 * signature is then verified in software with the public key taken from the certificate. The PKCS
 * #11 session serves the signing half and OpenSSL the verifying half, and the two must agree on
 * the digest for each variant. Missing, duplicate or unsupported token objects end in exceptions,
 * while a signature that does not match is returned as false.
 */
#include "corvane/details/KeyPossessionCheck.h"

#include "TokenObjectTemplates.h"

#include "corvane/Exceptions.h"
#include "kestova/pkcs11/ModuleAnswers.h"
#include "kestova/pkcs11/Object.h"
#include "utils/Translations.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>

namespace Corvane::details {

namespace p11 = kestova::pkcs11;
using p11::AttributeOf;
using p11::AttributeType;

namespace {

constexpr std::size_t kChallengeSize = 256;
constexpr CK_MECHANISM_TYPE kGost256WithStreebog = 0xD4321008;  // CKM_GOSTR3410_WITH_GOSTR3411_12_256
constexpr CK_MECHANISM_TYPE kGost512WithStreebog = 0xD4321009;  // CKM_GOSTR3410_WITH_GOSTR3411_12_512
constexpr CK_MECHANISM_TYPE kSha256RsaPkcs = 0x40;             // CKM_SHA256_RSA_PKCS

constexpr const char* kSeveralObjects = "Unable to login: check authentication data on token";

// The challenge must be unpredictable, or a token could be asked to sign chosen data.
std::vector<unsigned char> randomChallenge()
{
    std::vector<unsigned char> challenge(kChallengeSize, 0);
    // RAND_bytes reports success with 1. Any other answer must stop here, because the buffer was
    // filled with zeros and would otherwise be signed as a constant challenge.
    if (RAND_bytes(challenge.data(), static_cast<int>(challenge.size())) != 1)
        throw OpensslError("Can't generate random challenge");
    return challenge;
}

// Ids on a token need not be unique, so the search result is counted: none throws with the
// caller's text, two or more throw with kSeveralObjects, and just one is returned.
p11::Object uniqueObject(p11::Session& session, const p11::AttributeMap& searchTemplate, const char* noneText)
{
    const std::vector<p11::Object> found = session.findObjects(searchTemplate);
    if (found.empty())
        throw BadTokenContent(translateText(noneText));
    if (found.size() > 1)
        throw BadTokenContent(translateText(kSeveralObjects));
    return found.front();
}

// Picks the signing mechanism from the key's own type: gostr3410 gives 0xD4321008 and
// gostr3410_512 gives 0xD4321009. A key whose type cannot be read is refused in the same way as
// one of another type.
CK_MECHANISM_TYPE gostMechanism(const p11::Object& key)
{
    const p11::AttributeMap read = key.getAttributes({AttributeType::keyType});
    const auto* type = readAttribute<AttributeType::keyType>(read);
    if (type != nullptr && type->value() == p11::KeyType::gostr3410)
        return kGost256WithStreebog;
    if (type != nullptr && type->value() == p11::KeyType::gostr3410_512)
        return kGost512WithStreebog;
    throw BadTokenContent(translateText("Unsupported key type: unknown"));
}

struct MdCtxFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

}  // namespace

// The certificate is kept as a plain pointer and is not freed here, so the caller must keep it
// alive until verify() has returned.
KeyPossessionCheck::KeyPossessionCheck(p11::Session& session, const X509* certificate, ObjectId id)
    : session_(session), certificate_(certificate), id_(std::move(id))
{
}

bool KeyPossessionCheck::verify(PossessionVariant variant)
{
    const std::vector<unsigned char> challenge = randomChallenge();
    const std::vector<unsigned char> signature = signOnToken(variant, challenge);
    return verifyWithCertificate(variant, challenge, signature);
}

p11::Object KeyPossessionCheck::keyToCheck()
{
    // PKCS #11 shows private objects only to a logged-in user, so without a log-in such a key is
    // reported as not present.
    return uniqueObject(session_,
                        p11::AttributeMap(AttributeOf<AttributeType::class_>(p11::ObjectClass::privateKey),
                                          AttributeOf<AttributeType::id>(id_)),
                        "Private key is not present");
}

// The certificate object itself is not used: the certificate compared is the caller's.
void KeyPossessionCheck::requireCertificateObject()
{
    uniqueObject(session_,
                 p11::AttributeMap(AttributeOf<AttributeType::class_>(p11::ObjectClass::cert),
                                   AttributeOf<AttributeType::id>(id_)),
                 "Certificate is not present");
}

std::vector<unsigned char> KeyPossessionCheck::signOnToken(PossessionVariant variant,
                                                           const std::vector<unsigned char>& challenge)
{
    CK_MECHANISM mechanism{kSha256RsaPkcs, nullptr, 0};
    CK_OBJECT_HANDLE key = 0;
    if (variant == PossessionVariant::gost) {
        const p11::Object found = keyToCheck();
        mechanism.mechanism = gostMechanism(found);
        key = found.handle();
    } else {
        // Checked before the key, so when both objects are missing the certificate is the one
        // reported.
        requireCertificateObject();
        key = keyToCheck().handle();
    }
    const p11::FunctionList& functions = session_.functions();
    functions.C_SignInit(session_.handle(), &mechanism, key);
    auto* data = const_cast<unsigned char*>(challenge.data());
    CK_ULONG length = 0;
    // With a null output buffer C_Sign only reports the length needed and leaves the signing
    // operation active, so the second call can finish it without another C_SignInit.
    functions.C_Sign(session_.handle(), data, challenge.size(), nullptr, &length);
    std::vector<unsigned char> signature(
        p11::checkedLength(functions, "C_Sign", length, p11::ModuleLimits::valueLength));
    functions.C_Sign(session_.handle(), data, challenge.size(), signature.data(), &length);
    // The first length may be an upper bound. If it was 80 and the second call wrote 64 bytes, the
    // vector is cut to 64, since trailing bytes would spoil the verification.
    signature.resize(p11::checkedLength(functions, "C_Sign", length, signature.size()));
    return signature;
}

// GOST keys take the key's default digest, which the engine reports as Streebog of the key's size.
bool KeyPossessionCheck::verifyWithCertificate(PossessionVariant variant, const std::vector<unsigned char>& challenge,
                                               const std::vector<unsigned char>& signature)
{
    // X509_get_pubkey hands out a reference that must be released, hence the owning pointer.
    const std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)> key(X509_get_pubkey(const_cast<X509*>(certificate_)),
                                                            EVP_PKEY_free);
    const std::unique_ptr<EVP_MD_CTX, MdCtxFree> context(EVP_MD_CTX_new());
    // SHA-256 here has to match kSha256RsaPkcs, the mechanism signOnToken uses for RSA.
    const EVP_MD* digest = variant == PossessionVariant::rsa ? EVP_sha256() : nullptr;
    if (!key || !context || EVP_DigestVerifyInit(context.get(), nullptr, digest, nullptr, key.get()) != 1)
        throw DigestVerifyError(translateText("EVP_DigestVerifyInit failed"));
    // Only 1 means a valid signature. Both 0 (mismatch) and negative results (such as a malformed
    // signature) become false.
    const bool valid = EVP_DigestVerify(context.get(), signature.data(), signature.size(), challenge.data(),
                                        challenge.size()) == 1;
    // A signature that does not verify is an answer, not an error: nothing stays queued.
    ERR_clear_error();
    return valid;
}

}  // namespace Corvane::details
