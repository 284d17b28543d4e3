/*
 * Reads, replaces and inspects the certificates of a token and finds the id of the key that
 * belongs to a certificate. Certificates are looked up by id, and the reading methods insist on a
 * single match, while the update accepts several old ones and replaces them together. OpenSSL does
 * the parsing and encoding, and the token sees DER values inside attribute templates. Methods that
 * touch the token open the shared session on demand and pass failures through
 * translatePkcs11Exception.
 */
#include "corvane/details/TokenImpl.h"

#include "TokenObjectTemplates.h"
#include "corvane/Exceptions.h"
#include "corvane/Logger.h"
#include "corvane/OpenSSLUtils.h"
#include "corvane/TranslatePkcs11Exception.h"
#include "utils/Translations.h"

namespace Corvane::details {

namespace p11 = kestova::pkcs11;
using p11::AttributeOf;
using p11::AttributeType;

namespace {

// The one certificate of the id; the texts tell none from several.
p11::Object uniqueCertificate(p11::Session& session, const ObjectId& id, const char* noneText,
                              const char* severalText)
{
    std::vector<p11::Object> found = session.findObjects(certificateByIdTemplate(id));
    if (found.empty())
        throw BadTokenContent(translateText(noneText));
    if (found.size() > 1)
        throw BadTokenContent(translateText(severalText));
    return found.front();
}

std::vector<unsigned char> certificateDer(X509* certificate)
{
    // The first call, with a null output, only measures, so the buffer can be given its exact
    // size.
    const int length = i2d_X509(certificate, nullptr);
    if (length < 0)
        throw OpensslError("Unable to get length of x509 object");
    std::vector<unsigned char> der(static_cast<std::size_t>(length));
    // i2d_X509 moves the pointer it is given past the written bytes, so it gets a copy and der
    // keeps its own start.
    unsigned char* next = der.data();
    if (i2d_X509(certificate, &next) < 0)
        throw OpensslError("Unable to convert x509 object to DER");
    return der;
}

// A certificate of a key container of the maker's CSP: the CSP must not see two certificates for
// its container, so such old certificates go before the new one is written.
bool belongsToMakersCsp(const p11::Object& certificate)
{
    const p11::AttributeMap read = certificate.getAttributes({AttributeType::vendorOstraCspContainerId});
    const auto* container = readAttribute<AttributeType::vendorOstraCspContainerId>(read);
    // A missing attribute and a container id of 0 both mean that the certificate is not tied to a
    // container.
    return container != nullptr && container->value() != 0;
}

// The template that finds the key pair of a certificate's public key: RSA private keys by their
// modulus and exponent (seen only after the user's log-in), GOST public keys by their point.
std::optional<p11::AttributeMap> keyOfCertificateTemplate(const EVP_PKEY* key)
{
    // The two key kinds are found through different objects, a private key for RSA and a public
    // key for GOST. Other kinds give an empty result, which the caller must check before
    // searching.
    if (isRsaKey(key))
        return p11::AttributeMap(AttributeOf<AttributeType::class_>(p11::ObjectClass::privateKey),
                                 AttributeOf<AttributeType::modulus>(rsaKeyParameter(key, "n")),
                                 AttributeOf<AttributeType::publicExponent>(rsaKeyParameter(key, "e")));
    if (isGostKey(key))
        return p11::AttributeMap(AttributeOf<AttributeType::class_>(p11::ObjectClass::publicKey),
                                 AttributeOf<AttributeType::value>(publicKeyValue(key)));
    return std::nullopt;
}

}  // namespace

std::string TokenImpl::certificate(const ObjectId& id)
{
    try {
        ensureSession();
        const p11::Object found = uniqueCertificate(
            *session_, id, translatable("No certificate with specified cka id founds on token"),
            translatable("Several certificates match specified cka id"));
        const p11::AttributeMap read = found.getAttributes({AttributeType::value});
        const auto* value = readAttribute<AttributeType::value>(read);
        // An object can match the id and still give no value, which is reported separately from a
        // missing certificate.
        if (value == nullptr)
            throw BadTokenContent(translateText("No certificate body found on token"));
        return derToPem(value->value());
    } catch (...) {
        translatePkcs11Exception();
    }
}

// Nothing on the token changes before the certificate has been checked and encoded. An old
// certificate of the maker's CSP goes before the new one is written, any other only after.
void TokenImpl::updateCert(const std::string& pem, const ObjectId& id)
{
    try {
        ensureSession();
        const X509Ptr certificate = pemToX509(pem);
        if (!certificate)
            throw OpensslError("Can't read certificate");
        checkCertificateValidity(certificate.get());
        std::vector<unsigned char> der = certificateDer(certificate.get());

        // The old certificates are collected before the new one is created. A search made
        // afterwards would also find the new object, which has the same id, and the clean-up would
        // destroy it.
        std::vector<p11::Object> old = session_->findObjects(
            p11::AttributeMap(AttributeOf<AttributeType::class_>(p11::ObjectClass::cert),
                              AttributeOf<AttributeType::token>(true),
                              AttributeOf<AttributeType::certificateType>(p11::CertificateType::x509),
                              AttributeOf<AttributeType::id>(id)));
        // The label falls back to the id in hex. If the first old certificate has a non-empty
        // label, that one is carried over, so a replacement keeps the name already on the token.
        std::string label = objectIdToHex(id);
        if (!old.empty()) {
            const p11::AttributeMap read = old.front().getAttributes({AttributeType::label});
            const auto* oldLabel = readAttribute<AttributeType::label>(read);
            if (oldLabel != nullptr && !oldLabel->value().empty())
                label = oldLabel->value();
        }
        for (const p11::Object& object : old) {
            if (!belongsToMakersCsp(object))
                continue;
            CORVANE_DEBUG("Cert belongs to Ostra CSP. Delete old cert first");
            // One certificate with a container is enough to remove the whole old set, including
            // those without one.
            for (const p11::Object& cspCertificate : old)
                session_->destroyObject(cspCertificate.handle());
            // Emptying the list turns the clean-up loop at the end into a no-op, so the handles
            // are not destroyed twice. It also invalidates the iterators of the surrounding loop,
            // which is why the break must follow directly.
            old.clear();
            break;
        }

        // If creation throws, the clean-up below is not reached, so old certificates outside the
        // CSP case are still on the token.
        session_->createObject(p11::AttributeMap(
            AttributeOf<AttributeType::class_>(p11::ObjectClass::cert), AttributeOf<AttributeType::token>(true),
            AttributeOf<AttributeType::label>(std::move(label)), AttributeOf<AttributeType::value>(std::move(der)),
            AttributeOf<AttributeType::certificateType>(p11::CertificateType::x509),
            AttributeOf<AttributeType::certificateCategory>(p11::CertificateCategory::tokenUser),
            AttributeOf<AttributeType::subject>(subjectToDer(certificate.get())), AttributeOf<AttributeType::id>(id)));
        // Until this loop has finished, old and new certificates share the id, and a lookup
        // through uniqueCertificate would report several.
        for (const p11::Object& object : old)
            session_->destroyObject(object.handle());
    } catch (...) {
        translatePkcs11Exception();
    }
}

std::string TokenImpl::certificateLabel(const ObjectId& id)
{
    try {
        ensureSession();
        const p11::Object found =
            uniqueCertificate(*session_, id, translatable("Certificate not found on token"),
                              translatable("Multiple certificates with the same CKA_ID found on token"));
        const p11::AttributeMap read = found.getAttributes({AttributeType::label});
        const auto* label = readAttribute<AttributeType::label>(read);
        // A certificate without a label gives an empty string, not an error.
        return label != nullptr ? label->value() : std::string();
    } catch (...) {
        translatePkcs11Exception();
    }
}

// The token work is done by certificate(), which translates its own failures.
int TokenImpl::certificateDaysLeft(const ObjectId& id)
{
    const X509Ptr parsed = pemToX509(certificate(id));
    if (!parsed)
        throw OpensslError("Can't read certificate");
    const CertificateTimeLeft left = certificateTimeLeft(parsed.get());
    // Days alone cannot show a recent expiry: 0 days and -30 seconds gives -1, while 0 days and
    // 3600 seconds gives 0. So 0 means less than a day left, and -1 means expired.
    return left.days < 0 || left.seconds < 0 ? -1 : left.days;
}

// Works from the certificate's public key, so the certificate itself need not be on the token. The
// id comes from the matching key object, and if several match, the first one found decides.
ObjectId TokenImpl::keyIdForCertificate(const std::string& pem)
{
    try {
        ensureSession();
        const EvpPkeyPtr key = publicKeyFromPem(pem);
        const std::optional<p11::AttributeMap> keyTemplate = keyOfCertificateTemplate(key.get());
        // An unsupported key type is reported with the same text as a key that the search does not
        // find.
        if (!keyTemplate)
            throw BadTokenContent(translateText("Key not found on token"));
        const std::vector<p11::Object> found = session_->findObjects(*keyTemplate);
        if (found.empty())
            throw BadTokenContent(translateText("Key not found on token"));
        const p11::AttributeMap read = found.front().getAttributes({AttributeType::id});
        const auto* keyId = readAttribute<AttributeType::id>(read);
        if (keyId == nullptr)
            throw BadTokenContent(translateText("No CKA_ID attribute"));
        return keyId->value();
    } catch (...) {
        translatePkcs11Exception();
    }
}

}  // namespace Corvane::details
