#include "corvane/details/TokenImpl.h"

#include "corvane/Exceptions.h"
#include "corvane/Logger.h"
#include "corvane/OpenSSLUtils.h"
#include "corvane/TranslatePkcs11Exception.h"
#include "corvane/details/DescriptionGenerator.h"
#include "corvane/details/KeyPossessionCheck.h"
#include "kestova/pkcs11/Object.h"
#include "utils/Translations.h"

#include <boost/format.hpp>

#include <algorithm>
#include <stdexcept>
#include <string_view>

namespace Corvane::details {

namespace p11 = kestova::pkcs11;
using p11::AttributeOf;
using p11::AttributeType;

namespace {

constexpr CK_RV kPinLenRange = 0xA2;             // CKR_PIN_LEN_RANGE
constexpr CK_RV kInappropriatePin = 0x8000000A;  // the maker's PIN-policy refusal

// The suite's data objects are found by class, label and application.
constexpr const char* kSuiteApplication = "corvane";
constexpr const char* kUsersDescLabel = "publicAuthDesc";

p11::AttributeMap suiteObjectTemplate(std::string label)
{
    return p11::AttributeMap(AttributeOf<AttributeType::class_>(p11::ObjectClass::data),
                             AttributeOf<AttributeType::label>(std::move(label)),
                             AttributeOf<AttributeType::application>(kSuiteApplication));
}

// A data object always has a value; one that cannot be read is damage of the token's content.
std::vector<std::uint8_t> objectValue(const p11::Object& object)
{
    const p11::AttributeMap read = object.getAttributes({AttributeType::value});
    const auto* value =
        dynamic_cast<const AttributeOf<AttributeType::value>*>(read.find(AttributeType::value));
    if (value == nullptr)
        throw BadTokenContent(translateText("Token object value cannot be read"));
    return value->value();
}

// The value of the one suite object with this label; none when there is no such object.
std::optional<std::vector<std::uint8_t>> uniqueSuiteObjectValue(p11::Session& session, std::string label,
                                                                const char* ambiguousText)
{
    const std::vector<p11::Object> found = session.findObjects(suiteObjectTemplate(std::move(label)));
    if (found.empty())
        return std::nullopt;
    if (found.size() > 1)
        throw BadTokenContent(translateText(ambiguousText));
    return objectValue(found.front());
}

p11::AttributeMap classTemplate(p11::ObjectClass objectClass)
{
    return p11::AttributeMap(AttributeOf<AttributeType::class_>(objectClass));
}

p11::AttributeMap certificateByIdTemplate(const ObjectId& id)
{
    return p11::AttributeMap(AttributeOf<AttributeType::class_>(p11::ObjectClass::cert),
                             AttributeOf<AttributeType::certificateType>(p11::CertificateType::x509),
                             AttributeOf<AttributeType::id>(id));
}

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

template <AttributeType T>
const AttributeOf<T>* readAttribute(const p11::AttributeMap& read)
{
    return dynamic_cast<const AttributeOf<T>*>(read.find(T));
}

std::vector<unsigned char> certificateDer(X509* certificate)
{
    const int length = i2d_X509(certificate, nullptr);
    if (length < 0)
        throw OpensslError("Unable to get length of x509 object");
    std::vector<unsigned char> der(static_cast<std::size_t>(length));
    unsigned char* next = der.data();
    if (i2d_X509(certificate, &next) < 0)
        throw OpensslError("Unable to convert x509 object to DER");
    return der;
}

p11::AttributeMap objectKindTemplate(const ObjectId& id, ObjectKind kind)
{
    switch (kind) {
    case ObjectKind::Certificate:
        return certificateByIdTemplate(id);
    case ObjectKind::PublicKey:
    case ObjectKind::PrivateKey:
        return p11::AttributeMap(AttributeOf<AttributeType::class_>(kind == ObjectKind::PublicKey
                                                                        ? p11::ObjectClass::publicKey
                                                                        : p11::ObjectClass::privateKey),
                                 AttributeOf<AttributeType::id>(id));
    case ObjectKind::StrongPassword:
        return suiteObjectTemplate(objectIdToHex(id));
    }
    return p11::AttributeMap();  // any other value: every object the session sees
}

// A certificate of a key container of the maker's CSP: the CSP must not see two certificates for
// its container, so such old certificates go before the new one is written.
bool belongsToMakersCsp(const p11::Object& certificate)
{
    const p11::AttributeMap read = certificate.getAttributes({AttributeType::vendorOstraCspContainerId});
    const auto* container = readAttribute<AttributeType::vendorOstraCspContainerId>(read);
    return container != nullptr && container->value() != 0;
}

// The template that finds the key pair of a certificate's public key: RSA private keys by their
// modulus and exponent (seen only after the user's log-in), GOST public keys by their point.
std::optional<p11::AttributeMap> keyOfCertificateTemplate(const EVP_PKEY* key)
{
    if (isRsaKey(key))
        return p11::AttributeMap(AttributeOf<AttributeType::class_>(p11::ObjectClass::privateKey),
                                 AttributeOf<AttributeType::modulus>(rsaKeyParameter(key, "n")),
                                 AttributeOf<AttributeType::publicExponent>(rsaKeyParameter(key, "e")));
    if (isGostKey(key))
        return p11::AttributeMap(AttributeOf<AttributeType::class_>(p11::ObjectClass::publicKey),
                                 AttributeOf<AttributeType::value>(publicKeyValue(key)));
    return std::nullopt;
}

// What removeKeyPair destroys of an id: only objects with every attribute of these templates.
p11::AttributeMap certificatesToRemove(const ObjectId& id)
{
    return p11::AttributeMap(AttributeOf<AttributeType::class_>(p11::ObjectClass::cert),
                             AttributeOf<AttributeType::token>(true),
                             AttributeOf<AttributeType::certificateType>(p11::CertificateType::x509),
                             AttributeOf<AttributeType::id>(id));
}

p11::AttributeMap publicKeysToRemove(const ObjectId& id)
{
    return p11::AttributeMap(AttributeOf<AttributeType::class_>(p11::ObjectClass::publicKey),
                             AttributeOf<AttributeType::token>(true), AttributeOf<AttributeType::id>(id),
                             AttributeOf<AttributeType::verify>(true));
}

p11::AttributeMap privateKeysToRemove(const ObjectId& id)
{
    return p11::AttributeMap(AttributeOf<AttributeType::class_>(p11::ObjectClass::privateKey),
                             AttributeOf<AttributeType::token>(true), AttributeOf<AttributeType::private_>(true),
                             AttributeOf<AttributeType::id>(id), AttributeOf<AttributeType::sign>(true));
}

// How the possession of a private key of this type is proved; other types are refused.
PossessionVariant possessionVariant(const p11::Object& key)
{
    const p11::AttributeMap read = key.getAttributes({AttributeType::keyType});
    const auto* type = readAttribute<AttributeType::keyType>(read);
    switch (type != nullptr ? type->value() : static_cast<p11::KeyType>(CK_UNAVAILABLE_INFORMATION)) {
    case p11::KeyType::gostr3410:
    case p11::KeyType::gostr3410_512:
        return PossessionVariant::gost;
    case p11::KeyType::rsa:
        return PossessionVariant::rsa;
    case p11::KeyType::ec:
        throw BadTokenContent(translateText("Unsupported key type: ec"));
    case p11::KeyType::gost28147:
        throw BadTokenContent(translateText("Unsupported key type: gost28147"));
    default:
        throw BadTokenContent(translateText("Unsupported key type: unknown"));
    }
}

// Key-pair generation: mechanisms (no parameter) and parameter sets (DER object identifiers).
constexpr CK_MECHANISM_TYPE kGost256KeyPairGen = 0x1200;    // CKM_GOSTR3410_KEY_PAIR_GEN
constexpr CK_MECHANISM_TYPE kGost512KeyPairGen = 0xD4321005;  // the maker's CKM_GOSTR3410_512_KEY_PAIR_GEN
constexpr CK_MECHANISM_TYPE kRsaKeyPairGen = 0x0;           // CKM_RSA_PKCS_KEY_PAIR_GEN
constexpr CK_ULONG kRsaModulusBits = 2048;

const std::vector<std::uint8_t> kCryptoProAParamSet = {0x06, 0x07, 0x2A, 0x85, 0x03, 0x02, 0x02, 0x23, 0x01};
const std::vector<std::uint8_t> kStreebog256Params = {0x06, 0x08, 0x2A, 0x85, 0x03, 0x07, 0x01, 0x01, 0x02, 0x02};
const std::vector<std::uint8_t> kTc26_512AParamSet = {0x06, 0x09, 0x2A, 0x85, 0x03, 0x07,
                                                      0x01, 0x02, 0x01, 0x02, 0x01};
const std::vector<std::uint8_t> kStreebog512Params = {0x06, 0x08, 0x2A, 0x85, 0x03, 0x07, 0x01, 0x01, 0x02, 0x03};

const char* keyKindName(KeyKind kind)
{
    switch (kind) {
    case KeyKind::gost256:
        return "gost256";
    case KeyKind::gost512:
        return "gost512";
    case KeyKind::rsa:
        break;
    }
    return "rsa";
}

// Which kinds each token model generates on the token (JaCarta Laser's RSA keys are made in memory).
bool generatesOnToken(p11::TokenModel model, KeyKind kind)
{
    using Model = p11::TokenModel;
    switch (kind) {
    case KeyKind::gost256:
        return model == Model::kestovaVanta2 || model == Model::kestovaVanta3 || model == Model::kestovaSero ||
               model == Model::jaCartaGost2;
    case KeyKind::gost512:
        return model == Model::kestovaVanta2 || model == Model::kestovaVanta3 || model == Model::kestovaSero;
    case KeyKind::rsa:
        return model == Model::unknown || model == Model::kestovaVanta2 || model == Model::kestovaVanta3 ||
               model == Model::yubiKey;
    }
    return false;
}

// The attributes both keys of a new pair share.
p11::AttributeMap newKeyTemplate(p11::ObjectClass objectClass, const ObjectId& id)
{
    const bool isPrivate = objectClass == p11::ObjectClass::privateKey;
    p11::AttributeMap key(AttributeOf<AttributeType::class_>(objectClass), AttributeOf<AttributeType::token>(true),
                          AttributeOf<AttributeType::private_>(isPrivate),
                          AttributeOf<AttributeType::label>(objectIdToHex(id)), AttributeOf<AttributeType::id>(id));
    if (isPrivate)
        key.insert(AttributeOf<AttributeType::sign>(true));
    else
        key.insert(AttributeOf<AttributeType::verify>(true));
    return key;
}

void addGostAttributes(p11::AttributeMap& key, p11::KeyType type, const std::vector<std::uint8_t>& paramSet,
                       const std::vector<std::uint8_t>& digestParams)
{
    key.insert(AttributeOf<AttributeType::keyType>(type));
    key.insert(AttributeOf<AttributeType::gost3410Params>(paramSet));
    key.insert(AttributeOf<AttributeType::gost3411Params>(digestParams));
}

// A private value of an imported RSA key, overwritten when it goes.
struct WipedBytes {
    ~WipedBytes() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
    std::vector<std::uint8_t> bytes;
};

// The private values in a key template, overwritten once the token has them (or refused them).
class WipedRsaPrivateValues {
public:
    explicit WipedRsaPrivateValues(p11::AttributeMap& key) : key_(key) {}
    ~WipedRsaPrivateValues()
    {
        for (AttributeType type : {AttributeType::privateExponent, AttributeType::prime_1, AttributeType::prime_2,
                                   AttributeType::exponent_1, AttributeType::exponent_2, AttributeType::coefficient})
            if (p11::Attribute* value = key_.find(type); value != nullptr && value->data() != nullptr)
                OPENSSL_cleanse(value->data(), value->size());
    }
    WipedRsaPrivateValues(const WipedRsaPrivateValues&) = delete;
    WipedRsaPrivateValues& operator=(const WipedRsaPrivateValues&) = delete;

private:
    p11::AttributeMap& key_;
};

// OpenSSL must be able to encode the key in memory before any of it goes to the token.
void checkDerEncodings(EVP_PKEY* key)
{
    unsigned char* der = nullptr;
    int length = i2d_PublicKey(key, &der);
    OPENSSL_free(der);
    if (length < 0)
        throw OpensslError("Failed while getting der from evp");
    der = nullptr;
    length = i2d_PrivateKey(key, &der);
    if (der != nullptr)
        OPENSSL_clear_free(der, static_cast<std::size_t>(std::max(length, 0)));
    if (length < 0)
        throw OpensslError("Failed while getting der from evp");
}

// The wrapper takes PINs as byte views: the PIN never leaves its SecureString.
std::string_view pinBytes(const SecureString& pin)
{
    return {pin.data(), pin.size()};
}

std::string attemptsSuffix(unsigned long attempts)
{
    return ". " + std::to_string(attempts) + (attempts > 1 ? " attempts left" : " attempt left");
}

bool isMakerModel(p11::TokenModel model)
{
    return model >= p11::TokenModel::kestovaVanta2 && model <= p11::TokenModel::kestovaSero;
}

}  // namespace

TokenImpl::TokenImpl(std::shared_ptr<p11::Pkcs11> module, std::shared_ptr<p11::Token> token)
    : module_(std::move(module)), token_(std::move(token))
{
}

// The session closes before the wrapper token and the module are let go.
TokenImpl::~TokenImpl()
{
    session_.reset();
}

void TokenImpl::ensureSession() const
{
    if (!session_)
        session_.emplace(token_->openSession(CKF_RW_SESSION));
}

bool TokenImpl::sessionStateIs(p11::SessionState state)
{
    try {
        return session_ && session_->getState() == state;
    } catch (...) {
        translatePkcs11Exception();
    }
}

TokenUsersDesc TokenImpl::readUsersDesc()
{
    try {
        ensureSession();
        const auto value =
            uniqueSuiteObjectValue(*session_, kUsersDescLabel,
                                   translatable("publicAuthDesc object is ambiguous. There is more "
                                                "than one instance of this object on token"));
        if (!value)
            return TokenUsersDesc();
        return TokenUsersDesc::parse(std::string(value->begin(), value->end()));
    } catch (...) {
        translatePkcs11Exception();
    }
}

// The new object is made before the old ones go, so the token is never without a description.
// It is public explicitly: the greeter reads it before any log-in, and some modules make data
// objects private by default.
void TokenImpl::writeUsersDesc(const TokenUsersDesc& desc)
{
    try {
        ensureSession();
        const std::vector<p11::Object> old = session_->findObjects(suiteObjectTemplate(kUsersDescLabel));
        const std::string json = desc.serialize();
        p11::AttributeMap object = suiteObjectTemplate(kUsersDescLabel);
        object.insert(AttributeOf<AttributeType::token>(true));
        object.insert(AttributeOf<AttributeType::private_>(false));
        object.insert(AttributeOf<AttributeType::value>(std::vector<std::uint8_t>(json.begin(), json.end())));
        session_->createObject(object);
        for (const p11::Object& object : old)
            session_->destroyObject(object.handle());
    } catch (...) {
        translatePkcs11Exception();
    }
}

void TokenImpl::removeUsersDesc()
{
    ensureSession();
    for (const p11::Object& object : session_->findObjects(suiteObjectTemplate(kUsersDescLabel)))
        session_->destroyObject(object.handle());
}

std::size_t TokenImpl::countObjects(const ObjectId& id, ObjectKind kind)
{
    try {
        ensureSession();
        return session_->findObjects(objectKindTemplate(id, kind)).size();
    } catch (...) {
        translatePkcs11Exception();
    }
}

std::vector<std::string> TokenImpl::publicObjectsDescription()
{
    try {
        ensureSession();
        const std::string prefix = "\t- ";
        using Describe = std::string (*)(const p11::Object&, const std::string&);
        const std::pair<p11::ObjectClass, Describe> kinds[] = {{p11::ObjectClass::data, describeDataObject},
                                                              {p11::ObjectClass::publicKey, describePublicKey},
                                                              {p11::ObjectClass::cert, describeCertificate}};
        std::vector<std::string> blocks;
        for (const auto& [objectClass, describe] : kinds)
            for (const p11::Object& object : session_->findObjects(classTemplate(objectClass)))
                blocks.push_back(describe(object, prefix));
        if (blocks.empty())
            blocks.emplace_back("No public objects found");
        return blocks;
    } catch (...) {
        translatePkcs11Exception();
    }
}

std::string TokenImpl::certificate(const ObjectId& id)
{
    try {
        ensureSession();
        const p11::Object found = uniqueCertificate(
            *session_, id, translatable("No certificate with specified cka id founds on token"),
            translatable("Several certificates match specified cka id"));
        const p11::AttributeMap read = found.getAttributes({AttributeType::value});
        const auto* value = readAttribute<AttributeType::value>(read);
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

        std::vector<p11::Object> old = session_->findObjects(
            p11::AttributeMap(AttributeOf<AttributeType::class_>(p11::ObjectClass::cert),
                              AttributeOf<AttributeType::token>(true),
                              AttributeOf<AttributeType::certificateType>(p11::CertificateType::x509),
                              AttributeOf<AttributeType::id>(id)));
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
            for (const p11::Object& cspCertificate : old)
                session_->destroyObject(cspCertificate.handle());
            old.clear();
            break;
        }

        session_->createObject(p11::AttributeMap(
            AttributeOf<AttributeType::class_>(p11::ObjectClass::cert), AttributeOf<AttributeType::token>(true),
            AttributeOf<AttributeType::label>(std::move(label)), AttributeOf<AttributeType::value>(std::move(der)),
            AttributeOf<AttributeType::certificateType>(p11::CertificateType::x509),
            AttributeOf<AttributeType::certificateCategory>(p11::CertificateCategory::tokenUser),
            AttributeOf<AttributeType::subject>(subjectToDer(certificate.get())), AttributeOf<AttributeType::id>(id)));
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
    return left.days < 0 || left.seconds < 0 ? -1 : left.days;
}

// The private keys are looked up first: without them (no log-in, no key) nothing of the account
// is destroyed, so a failure never leaves a private key without its certificate and public key.
void TokenImpl::removeKeyPair(const ObjectId& id)
{
    try {
        ensureSession();
        const std::vector<p11::Object> privateKeys = session_->findObjects(privateKeysToRemove(id));
        if (privateKeys.empty())
            throw BadTokenContent(translateText("PrivKey not found on token"));
        for (const p11::Object& object : session_->findObjects(certificatesToRemove(id)))
            session_->destroyObject(object.handle());
        for (const p11::Object& object : session_->findObjects(publicKeysToRemove(id)))
            session_->destroyObject(object.handle());
        for (const p11::Object& object : privateKeys)
            session_->destroyObject(object.handle());
    } catch (...) {
        translatePkcs11Exception();
    }
}

ObjectId TokenImpl::keyIdForCertificate(const std::string& pem)
{
    try {
        ensureSession();
        const EvpPkeyPtr key = publicKeyFromPem(pem);
        const std::optional<p11::AttributeMap> keyTemplate = keyOfCertificateTemplate(key.get());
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

std::string TokenImpl::tokenId()
{
    try {
        return token_->getName();
    } catch (...) {
        translatePkcs11Exception();
    }
}

std::string TokenImpl::modulePath()
{
    return token_->libraryPath();
}

CK_SLOT_ID TokenImpl::slotId()
{
    return token_->slotId();
}

p11::TokenModel TokenImpl::model()
{
    try {
        ensureSession();
        return token_->getModel(*session_);
    } catch (...) {
        translatePkcs11Exception();
    }
}

CK_ULONG TokenImpl::minPinLength()
{
    try {
        return token_->getTokenInfo().ulMinPinLen;
    } catch (...) {
        translatePkcs11Exception();
    }
}

unsigned char TokenImpl::pinPolicyMinLength()
{
    try {
        ensureSession();
        const std::vector<p11::Object> found = session_->findObjects(p11::AttributeMap(
            AttributeOf<AttributeType::class_>(p11::ObjectClass::hwFeature),
            AttributeOf<AttributeType::hwFeatureType>(p11::HwFeatureType::vendorPinPolicy)));
        if (found.size() != 1)
            throw std::runtime_error(translateText("Token general error"));
        const p11::AttributeMap read = found.front().getAttributes(
            {AttributeType::vendorSupportedTokenInterface,
             AttributeType::vendorSupportCommonStorageTechnologies,
             AttributeType::vendorSupportAdditionalStoragesCount, AttributeType::vendorPinPolicyMinLength});
        const auto* minLength = dynamic_cast<const AttributeOf<AttributeType::vendorPinPolicyMinLength>*>(
            read.find(AttributeType::vendorPinPolicyMinLength));
        if (minLength == nullptr)
            throw PinPolicyNotSupported(translateText("PIN-code policy is not supported on token"));
        return minLength->value();
    } catch (...) {
        translatePkcs11Exception();
    }
}

CK_ULONG TokenImpl::maxPinLength()
{
    try {
        return token_->getTokenInfo().ulMaxPinLen;
    } catch (...) {
        translatePkcs11Exception();
    }
}

bool TokenImpl::isUserPinToBeChanged()
{
    try {
        return (token_->getTokenInfo().flags & CKF_USER_PIN_TO_BE_CHANGED) != 0;
    } catch (...) {
        translatePkcs11Exception();
    }
}

bool TokenImpl::isUserLoggedIn()
{
    return sessionStateIs(p11::SessionState::userRW);
}

bool TokenImpl::isAdminLoggedIn()
{
    return sessionStateIs(p11::SessionState::soRW);
}

void TokenImpl::userLogin(const SecureString& pin)
{
    try {
        try {
            ensureSession();
            if (isUserLoggedIn())
                return;
            session_->login(pinBytes(pin), p11::UserType::user);
        } catch (...) {
            translatePkcs11Exception();
        }
    } catch (const WrongPinError& wrongPin) {
        const std::optional<unsigned long> attempts = userPinAttemptsLeft();
        if (!attempts)
            throw;
        if (*attempts == 0)
            throw PinLockedError(std::string(wrongPin.what()) + ". " + translateText("PIN-code blocked"));
        throw WrongPinError(wrongPin.what() + attemptsSuffix(*attempts));
    }
}

void TokenImpl::adminLogin(const SecureString& pin)
{
    try {
        try {
            ensureSession();
            if (isAdminLoggedIn())
                return;
            session_->login(pinBytes(pin), p11::UserType::so);
        } catch (...) {
            translatePkcs11Exception();
        }
    } catch (const WrongPinError& wrongPin) {
        const std::optional<unsigned long> attempts = adminPinAttemptsLeft();
        if (!attempts)
            throw;
        throw WrongPinError(wrongPin.what() + attemptsSuffix(*attempts));
    }
}

// An administrator log-in is left alone: it ends with the session.
void TokenImpl::logout()
{
    if (isUserLoggedIn() && !isAdminLoggedIn())
        session_->logout();
}

void TokenImpl::adminLogout()
{
    if (isAdminLoggedIn())
        session_->logout();
}

std::optional<unsigned long> TokenImpl::userPinAttemptsLeft()
{
    const p11::TokenModel tokenModel = model();
    if (isMakerModel(tokenModel))
        return token_->getTokenInfoExtended().userPinAttemptsLeft();
    if (tokenModel == p11::TokenModel::jaCartaGost2) {
        const p11::JcGostPinInfo info = token_->getJcGostPinInfo();
        const std::uint64_t limit = info.userPinAttemptLimit();
        const std::uint64_t used = info.userPinAttemptsUsed();
        return used > limit ? 0 : limit - used;
    }
    if (tokenModel == p11::TokenModel::jaCartaLaser)
        return token_->getJcPinInfo(p11::UserType::user).attemptsLeft();
    return std::nullopt;
}

std::optional<unsigned long> TokenImpl::adminPinAttemptsLeft()
{
    const p11::TokenModel tokenModel = model();
    if (isMakerModel(tokenModel))
        return token_->getTokenInfoExtended().adminPinAttemptsLeft();
    if (tokenModel == p11::TokenModel::jaCartaLaser)
        return token_->getJcPinInfo(p11::UserType::so).attemptsLeft();
    return std::nullopt;
}

void TokenImpl::requireAdminLoggedIn()
{
    if (!isAdminLoggedIn())
        throw NotLoggedInException(translateText("Not logged in"));
}

void TokenImpl::setUserPin(const SecureString& newPin)
{
    try {
        try {
            requireAdminLoggedIn();
            session_->initPin(pinBytes(newPin));
        } catch (...) {
            translatePkcs11Exception();
        }
    } catch (const BadNewPinException& refused) {
        pinPolicyError(refused, newPin);
    }
}

void TokenImpl::unblockUserPin()
{
    try {
        requireAdminLoggedIn();
        session_->unblockUserPin();
    } catch (...) {
        translatePkcs11Exception();
    }
}

void TokenImpl::unblockUserPinBySlot()
{
    try {
        requireAdminLoggedIn();
        token_->jcUnblockUserPin();
    } catch (...) {
        translatePkcs11Exception();
    }
}

void TokenImpl::changeUserPin(const SecureString& newPin, const SecureString& oldPin)
{
    try {
        try {
            if (!isUserLoggedIn())
                throw NotLoggedInException(translateText("Not logged in"));
            session_->setPin(pinBytes(newPin), pinBytes(oldPin));
        } catch (...) {
            translatePkcs11Exception();
        }
    } catch (const NotLoggedInException&) {
        // Refused while logged in as user: only the administrator may change this PIN.
        if (isUserLoggedIn())
            throw UserCantChangePin(translateText("PIN-code can only be changed by the Administrator"));
        throw;
    } catch (const BadNewPinException& refused) {
        pinPolicyError(refused, newPin);
    }
}

std::optional<SecureString> TokenImpl::readStrongPassword(const ObjectId& id) const
{
    try {
        ensureSession();
        const auto value = uniqueSuiteObjectValue(*session_, objectIdToHex(id),
                                                  translatable("Strong password object is ambiguous"));
        if (!value)
            return std::nullopt;
        return decryptString(*value, strongPasswordKeySource());
    } catch (...) {
        translatePkcs11Exception();
    }
}

// The new object is made before the old ones go; when making it fails, the old ones stay.
void TokenImpl::writeStrongPassword(const SecureString& password, const ObjectId& id)
{
    try {
        if (!isUserLoggedIn())
            throw NotLoggedInException(translateText("Not logged in"));
        const std::string label = objectIdToHex(id);
        const std::vector<p11::Object> old = session_->findObjects(suiteObjectTemplate(label));
        p11::AttributeMap object = suiteObjectTemplate(label);
        object.insert(AttributeOf<AttributeType::token>(true));
        object.insert(AttributeOf<AttributeType::private_>(true));
        object.insert(AttributeOf<AttributeType::value>(encryptString(password, strongPasswordKeySource())));
        session_->createObject(object);
        for (const p11::Object& oldObject : old)
            session_->destroyObject(oldObject.handle());
    } catch (...) {
        translatePkcs11Exception();
    }
}

void TokenImpl::removeStrongPassword(const ObjectId& id)
{
    try {
        ensureSession();
        const std::vector<p11::Object> found = session_->findObjects(suiteObjectTemplate(objectIdToHex(id)));
        if (found.empty())
            throw BadTokenContent(translateText("No strong password object found on token"));
        for (const p11::Object& object : found)
            session_->destroyObject(object.handle());
    } catch (...) {
        translatePkcs11Exception();
    }
}

// A password is bound to its token: the token's id is the key source.
SecureString TokenImpl::strongPasswordKeySource() const
{
    const std::string name = token_->getName();
    return SecureString(name.data(), name.size());
}

// A refusal is restated from the token's limits where they explain it; asking the token for them
// must not hide the refusal, so any failure there keeps the original exception.
void TokenImpl::pinPolicyError(const BadNewPinException& caught, const SecureString& newPin)
{
    std::optional<std::string> text;
    try {
        text = refusalText(caught.code(), newPin.size());
    } catch (...) {
        throw BadNewPinException(caught);
    }
    if (text)
        throw BadNewPinException(std::move(*text), caught.code());
    throw BadNewPinException(caught);
}

std::optional<std::string> TokenImpl::refusalText(CK_RV code, std::size_t newPinLength)
{
    if (code == kPinLenRange)
        return (boost::format(translateText("PIN-code length must be between %1% and %2% characters")) %
                minPinLength() % maxPinLength())
            .str();
    if (code == kInappropriatePin) {
        const unsigned minimum = pinPolicyMinLength();
        if (newPinLength < minimum)
            return (boost::format(
                        translateText("New PIN-code does not match PIN-code policy: PIN-code must contain "
                                      "at least %1% characters")) %
                    minimum)
                .str();
    }
    return std::nullopt;
}

// The key-pair operations release the key, certificate and request on every way out; nothing made
// on the token is undone when a later step fails.
ObjectId TokenImpl::generateKeyPairWithCertificate(KeyKind kind, const DistinguishedName& subject, int days)
{
    try {
        const ObjectId id = generateObjectId();
        const EvpPkeyPtr key = createKeyPair(id, kind);
        // A negative validity ends before it begins, as a validity of 0 days does: both are refused as expired.
        const X509Ptr certificate = createCertificate(key.get(), DistinguishedName(subject),
                                                      static_cast<unsigned>(std::max(days, 0)));
        updateCert(x509ToPem(certificate.get()), id);
        return id;
    } catch (...) {
        translatePkcs11Exception();
    }
}

std::string TokenImpl::generateKeyPairWithRequest(KeyKind kind, const DistinguishedName& subject)
{
    try {
        const EvpPkeyPtr key = createKeyPair(generateObjectId(), kind);
        const X509ReqPtr request = createCertificateRequest(key.get(), DistinguishedName(subject));
        return requestToPem(request.get());
    } catch (...) {
        translatePkcs11Exception();
    }
}

// Runs on the session an earlier operation (the user's log-in) opened; it opens none itself.
EvpPkeyPtr TokenImpl::createKeyPair(const ObjectId& id, KeyKind kind)
{
    p11::AttributeMap publicKey = newKeyTemplate(p11::ObjectClass::publicKey, id);
    p11::AttributeMap privateKey = newKeyTemplate(p11::ObjectClass::privateKey, id);
    p11::Session& session = session_.value();
    const p11::TokenModel model = token_->getModel(session);
    if (kind == KeyKind::rsa && model == p11::TokenModel::jaCartaLaser)
        return generateSoftwareRsaKeyPair(id);
    if (!generatesOnToken(model, kind))
        throw BadArgumentsError(std::string("Token doesn't support ") + keyKindName(kind));

    CK_MECHANISM mechanism{kRsaKeyPairGen, nullptr, 0};
    switch (kind) {
    case KeyKind::gost256:
    case KeyKind::gost512: {
        const bool wide = kind == KeyKind::gost512;
        mechanism.mechanism = wide ? kGost512KeyPairGen : kGost256KeyPairGen;
        const p11::KeyType type = wide ? p11::KeyType::gostr3410_512 : p11::KeyType::gostr3410;
        const auto& paramSet = wide ? kTc26_512AParamSet : kCryptoProAParamSet;
        const auto& digestParams = wide ? kStreebog512Params : kStreebog256Params;
        addGostAttributes(publicKey, type, paramSet, digestParams);
        addGostAttributes(privateKey, type, paramSet, digestParams);
        privateKey.insert(AttributeOf<AttributeType::derive>(true));
        break;
    }
    case KeyKind::rsa:
        publicKey.insert(AttributeOf<AttributeType::modulusBits>(kRsaModulusBits));
        publicKey.insert(AttributeOf<AttributeType::keyType>(p11::KeyType::rsa));
        privateKey.insert(AttributeOf<AttributeType::keyType>(p11::KeyType::rsa));
        break;
    }

    std::optional<std::pair<p11::Object, p11::Object>> pair;
    try {
        pair.emplace(session.generateKeyPair(publicKey, privateKey, mechanism));
    } catch (const p11::Pkcs11Exception& error) {
        throw TokenSessionError(std::string("Failed to generate keyPair! (") + error.what() + ")");
    } catch (...) {
        throw TokenSessionError("Failed to generate keyPair!");
    }
    EvpPkeyPtr key =
        evpKeyFromToken(session.functions().standard(), session.handle(), pair->second.handle(), pair->first.handle());
    // Without the engine's key nothing could sign the certificate or request.
    if (!key)
        throw OpensslError("Can't load key pair from token");
    return key;
}

// The certificate or request is then signed in memory with the very key written to the token.
EvpPkeyPtr TokenImpl::generateSoftwareRsaKeyPair(const ObjectId& id)
{
    EvpPkeyPtr key = generateRsaKey(static_cast<int>(kRsaModulusBits));
    importRsaKeyPair(id, key.get());
    return key;
}

void TokenImpl::importRsaKeyPair(const ObjectId& id, EVP_PKEY* key)
{
    if (!isUserLoggedIn())
        throw TokenSessionError("Not logged in while importing object");
    checkDerEncodings(key);
    p11::AttributeMap publicKey(AttributeOf<AttributeType::class_>(p11::ObjectClass::publicKey),
                                AttributeOf<AttributeType::token>(true),
                                AttributeOf<AttributeType::label>(objectIdToHex(id)),
                                AttributeOf<AttributeType::keyType>(p11::KeyType::rsa),
                                AttributeOf<AttributeType::id>(id), AttributeOf<AttributeType::verify>(true),
                                AttributeOf<AttributeType::modulus>(rsaKeyParameter(key, "n")),
                                AttributeOf<AttributeType::publicExponent>(rsaKeyParameter(key, "e")));
    const WipedBytes d{rsaKeyParameter(key, "d")};
    const WipedBytes p{rsaKeyParameter(key, "rsa-factor1")};
    const WipedBytes q{rsaKeyParameter(key, "rsa-factor2")};
    const WipedBytes dP{rsaKeyParameter(key, "rsa-exponent1")};
    const WipedBytes dQ{rsaKeyParameter(key, "rsa-exponent2")};
    const WipedBytes qInv{rsaKeyParameter(key, "rsa-coefficient1")};
    p11::AttributeMap privateKey(
        AttributeOf<AttributeType::class_>(p11::ObjectClass::privateKey), AttributeOf<AttributeType::token>(true),
        AttributeOf<AttributeType::private_>(true), AttributeOf<AttributeType::label>(objectIdToHex(id)),
        AttributeOf<AttributeType::keyType>(p11::KeyType::rsa), AttributeOf<AttributeType::id>(id),
        AttributeOf<AttributeType::sign>(true), AttributeOf<AttributeType::modulus>(rsaKeyParameter(key, "n")),
        AttributeOf<AttributeType::publicExponent>(rsaKeyParameter(key, "e")),
        AttributeOf<AttributeType::privateExponent>(d.bytes), AttributeOf<AttributeType::prime_1>(p.bytes),
        AttributeOf<AttributeType::prime_2>(q.bytes), AttributeOf<AttributeType::exponent_1>(dP.bytes),
        AttributeOf<AttributeType::exponent_2>(dQ.bytes), AttributeOf<AttributeType::coefficient>(qInv.bytes));
    const WipedRsaPrivateValues wiped(privateKey);
    session_->createObject(publicKey);
    session_->createObject(privateKey);
}

// The key is found and its type checked before the certificate, and the certificate's validity
// before anything is signed.
bool TokenImpl::checkKeyPair(const std::string& pem, const ObjectId& id)
{
    try {
        ensureSession();
        const std::vector<p11::Object> keys = session_->findObjects(
            p11::AttributeMap(AttributeOf<AttributeType::class_>(p11::ObjectClass::privateKey),
                              AttributeOf<AttributeType::id>(id)));
        if (keys.empty())
            throw BadTokenContent(translateText("private key is not present"));
        if (keys.size() > 1)
            throw BadTokenContent(translateText("multiple private keys with same id"));
        const PossessionVariant variant = possessionVariant(keys.front());
        const X509Ptr certificate = pemToX509(pem);
        if (!certificate)
            throw OpensslError("Can't read certificate");
        checkCertificateValidity(certificate.get());
        return KeyPossessionCheck(*session_, certificate.get(), id).verify(variant);
    } catch (...) {
        translatePkcs11Exception();
    }
}

}  // namespace Corvane::details
