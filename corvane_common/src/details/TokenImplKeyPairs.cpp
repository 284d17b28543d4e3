/*
 * Generates, imports, checks and removes key pairs on a PKCS#11 token; one ObjectId ties together
 * the objects of a pair. Both generating operations go through createKeyPair, which has the token
 * make the pair or makes an RSA pair in memory and imports it, and returns an EVP_PKEY that signs
 * the certificate or request. Removal and checking obtain a session through ensureSession, while
 * generation needs session_ to be set beforehand. The operations that catch everything hand the
 * error to translatePkcs11Exception and have no return after it, so they rely on it to throw.
 */
#include "corvane/details/TokenImpl.h"

#include "TokenObjectTemplates.h"
#include "WipedAttributes.h"
#include "corvane/Exceptions.h"
#include "corvane/OpenSSLUtils.h"
#include "corvane/TranslatePkcs11Exception.h"
#include "corvane/details/KeyPossessionCheck.h"
#include "utils/Translations.h"

#include <algorithm>

namespace Corvane::details {

namespace p11 = kestova::pkcs11;
using p11::AttributeOf;
using p11::AttributeType;

namespace {

// What removeKeyPair destroys of an id: only objects with every attribute of these templates.
p11::AttributeMap certificatesToRemove(const ObjectId& id)
{
    // The token attribute keeps session objects out of the match, so a certificate held only for
    // the running session is not destroyed.
    return p11::AttributeMap(AttributeOf<AttributeType::class_>(p11::ObjectClass::cert),
                             AttributeOf<AttributeType::token>(true),
                             AttributeOf<AttributeType::certificateType>(p11::CertificateType::x509),
                             AttributeOf<AttributeType::id>(id));
}

// The id alone is not enough: a public key with this id that is not marked for verification stays
// on the token.
p11::AttributeMap publicKeysToRemove(const ObjectId& id)
{
    return p11::AttributeMap(AttributeOf<AttributeType::class_>(p11::ObjectClass::publicKey),
                             AttributeOf<AttributeType::token>(true), AttributeOf<AttributeType::id>(id),
                             AttributeOf<AttributeType::verify>(true));
}

// Private objects are visible only to a logged-in session, so without a log-in this search comes
// back empty, and removeKeyPair relies on that to stop early.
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
    // A key that does not give its type gets CK_UNAVAILABLE_INFORMATION, which matches no case
    // here and so ends in the default branch as an unknown type.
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
// Shared by both RSA paths, so a key made in memory has the same size as one made on the token.
constexpr CK_ULONG kRsaModulusBits = 2048;

const std::vector<std::uint8_t> kCryptoProAParamSet = {0x06, 0x07, 0x2A, 0x85, 0x03, 0x02, 0x02, 0x23, 0x01};
const std::vector<std::uint8_t> kStreebog256Params = {0x06, 0x08, 0x2A, 0x85, 0x03, 0x07, 0x01, 0x01, 0x02, 0x02};
const std::vector<std::uint8_t> kTc26_512AParamSet = {0x06, 0x09, 0x2A, 0x85, 0x03, 0x07,
                                                      0x01, 0x02, 0x01, 0x02, 0x01};
const std::vector<std::uint8_t> kStreebog512Params = {0x06, 0x08, 0x2A, 0x85, 0x03, 0x07, 0x01, 0x01, 0x02, 0x03};

// An RSA kind, like any value outside the enumeration, leaves the switch and gets "rsa", so the
// result is never null and can be appended to a string.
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
    // The answer depends on the pair of model and kind: jaCartaGost2 gives true for gost256 but
    // false for gost512. A model missing from a list is refused, so a new model has to be added to
    // each kind it supports.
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
    // Only the private key is made a private object; the public key stays readable without a
    // log-in.
    const bool isPrivate = objectClass == p11::ObjectClass::privateKey;
    p11::AttributeMap key(AttributeOf<AttributeType::class_>(objectClass), AttributeOf<AttributeType::token>(true),
                          AttributeOf<AttributeType::private_>(isPrivate),
                          AttributeOf<AttributeType::label>(objectIdToHex(id)), AttributeOf<AttributeType::id>(id));
    // removeKeyPair searches for exactly these sign and verify flags, so a pair made without them
    // could not be removed by it.
    if (isPrivate)
        key.insert(AttributeOf<AttributeType::sign>(true));
    else
        key.insert(AttributeOf<AttributeType::verify>(true));
    return key;
}

// Called once for each half of a pair with the same arguments, because both keys must name the
// same curve and digest parameters.
void addGostAttributes(p11::AttributeMap& key, p11::KeyType type, const std::vector<std::uint8_t>& paramSet,
                       const std::vector<std::uint8_t>& digestParams)
{
    key.insert(AttributeOf<AttributeType::keyType>(type));
    key.insert(AttributeOf<AttributeType::gost3410Params>(paramSet));
    key.insert(AttributeOf<AttributeType::gost3411Params>(digestParams));
}

// A private value of an imported RSA key, overwritten when it goes.
struct WipedBytes {
    // Covers this vector only; the attribute map built from the same bytes is wiped separately
    // through WipedAttributes.
    ~WipedBytes() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
    std::vector<std::uint8_t> bytes;
};

// OpenSSL must be able to encode the key in memory before any of it goes to the token.
void checkDerEncodings(EVP_PKEY* key)
{
    // A null pointer makes i2d allocate the buffer itself. On failure it stays null, and freeing
    // null does nothing, so the buffer can be released before the length is tested.
    unsigned char* der = nullptr;
    int length = i2d_PublicKey(key, &der);
    OPENSSL_free(der);
    if (length < 0)
        throw OpensslError("Failed while getting der from evp");
    // Without this reset the pointer would still hold the freed buffer, and i2d_PrivateKey would
    // write the private key into it.
    der = nullptr;
    length = i2d_PrivateKey(key, &der);
    // This encoding holds the private key, so it is overwritten before it is freed. The clamp
    // matters on failure: a length of -1 cast to size_t would become the largest possible size,
    // and the wipe would run far past the buffer.
    if (der != nullptr)
        OPENSSL_clear_free(der, static_cast<std::size_t>(std::max(length, 0)));
    if (length < 0)
        throw OpensslError("Failed while getting der from evp");
}

}  // namespace

// The private keys are looked up first: without them (no log-in, no key) nothing of the account
// is destroyed, so a failure never leaves a private key without its certificate and public key.
void TokenImpl::removeKeyPair(const ObjectId& id)
{
    try {
        ensureSession();
        // The handles are kept for the last loop, so the private keys are not searched for a
        // second time.
        const std::vector<p11::Object> privateKeys = session_->findObjects(privateKeysToRemove(id));
        if (privateKeys.empty())
            throw BadTokenContent(translateText("PrivKey not found on token"));
        // A missing certificate or public key is no error: the loop has nothing to do and removal
        // goes on. Several matches are all destroyed.
        for (const p11::Object& object : session_->findObjects(certificatesToRemove(id)))
            session_->destroyObject(object.handle());
        for (const p11::Object& object : session_->findObjects(publicKeysToRemove(id)))
            session_->destroyObject(object.handle());
        // The private keys go last. As long as one remains, a repeated call passes the lookup
        // above and can finish an interrupted removal.
        for (const p11::Object& object : privateKeys)
            session_->destroyObject(object.handle());
    } catch (...) {
        translatePkcs11Exception();
    }
}

// The key-pair operations release the key, certificate and request on every way out; nothing made
// on the token is undone when a later step fails.
ObjectId TokenImpl::generateKeyPairWithCertificate(KeyKind kind, const DistinguishedName& subject, int days)
{
    try {
        const ObjectId id = generateObjectId();
        // The pair is on the token before the validity is looked at, so a refused number of days
        // is reported with the new pair already there. The clamp below turns -5 into 0; cast
        // directly to a 32-bit unsigned it would become 4294967291 days.
        const EvpPkeyPtr key = createKeyPair(id, kind);
        // A negative validity ends before it begins, as a validity of 0 days does: both are refused as expired.
        const X509Ptr certificate = createCertificate(key.get(), DistinguishedName(subject),
                                                      static_cast<unsigned>(std::max(days, 0)));
        // The certificate goes under the id the pair was created with; that shared id is how
        // checkKeyPair and removeKeyPair find the key that belongs to it.
        updateCert(x509ToPem(certificate.get()), id);
        return id;
    } catch (...) {
        translatePkcs11Exception();
    }
}

std::string TokenImpl::generateKeyPairWithRequest(KeyKind kind, const DistinguishedName& subject)
{
    try {
        // The new id is not returned. It lives on only as the id and the hexadecimal label of the
        // two token objects.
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
    // value() is the checked access: with no session held it throws here, before anything is asked
    // of the token.
    p11::Session& session = session_.value();
    const p11::TokenModel model = token_->getModel(session);
    // This must come before the generatesOnToken test, which answers false for RSA on this model
    // and would refuse it.
    if (kind == KeyKind::rsa && model == p11::TokenModel::jaCartaLaser)
        return generateSoftwareRsaKeyPair(id);
    if (!generatesOnToken(model, kind))
        throw BadArgumentsError(std::string("Token doesn't support ") + keyKindName(kind));

    // Starts as the RSA mechanism, with a null parameter of length 0. Only the GOST branch changes
    // it; the RSA branch leaves it as it is.
    CK_MECHANISM mechanism{kRsaKeyPairGen, nullptr, 0};
    switch (kind) {
    case KeyKind::gost256:
    case KeyKind::gost512: {
        // One flag picks four values that belong together. For gost512 they are
        // kGost512KeyPairGen, gostr3410_512, kTc26_512AParamSet and kStreebog512Params; a mix of
        // the two widths would describe no valid key.
        const bool wide = kind == KeyKind::gost512;
        mechanism.mechanism = wide ? kGost512KeyPairGen : kGost256KeyPairGen;
        const p11::KeyType type = wide ? p11::KeyType::gostr3410_512 : p11::KeyType::gostr3410;
        const auto& paramSet = wide ? kTc26_512AParamSet : kCryptoProAParamSet;
        const auto& digestParams = wide ? kStreebog512Params : kStreebog256Params;
        addGostAttributes(publicKey, type, paramSet, digestParams);
        addGostAttributes(privateKey, type, paramSet, digestParams);
        // Lets the private key take part in key derivation as well as signing; RSA keys do not get
        // this attribute.
        privateKey.insert(AttributeOf<AttributeType::derive>(true));
        break;
    }
    case KeyKind::rsa:
        // The modulus size belongs to the public template only, since the token works out the
        // modulus itself. No public exponent is given, so that choice is left to the token.
        publicKey.insert(AttributeOf<AttributeType::modulusBits>(kRsaModulusBits));
        publicKey.insert(AttributeOf<AttributeType::keyType>(p11::KeyType::rsa));
        privateKey.insert(AttributeOf<AttributeType::keyType>(p11::KeyType::rsa));
        break;
    }

    // An optional, because the pair is created inside the try block but needed after it.
    std::optional<std::pair<p11::Object, p11::Object>> pair;
    try {
        pair.emplace(session.generateKeyPair(publicKey, privateKey, mechanism));
    } catch (const p11::Pkcs11Exception& error) {
        // The library's error becomes a TokenSessionError that keeps its text. This handler has to
        // stand before the catch-all, which would lose that text.
        throw TokenSessionError(std::string("Failed to generate keyPair! (") + error.what() + ")");
    } catch (...) {
        throw TokenSessionError("Failed to generate keyPair!");
    }
    // The private half is the pair's second element and is passed first. Both handles have the
    // same type, so the compiler would not notice them being swapped.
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
    // Importing comes before the return, so a key the token refused never gets to sign a
    // certificate or request.
    importRsaKeyPair(id, key.get());
    return key;
}

void TokenImpl::importRsaKeyPair(const ObjectId& id, EVP_PKEY* key)
{
    // Creating a private object needs a logged-in user. Testing this first avoids leaving a public
    // key on the token whose private half is then refused.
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
    // The names are OpenSSL's, and their order matters: rsa-exponent1 is d mod (p-1),
    // rsa-exponent2 is d mod (q-1), and rsa-coefficient1 is the inverse of q mod p. With p = 11, q
    // = 3 and d = 7 they are 7, 1 and 4. Exchanging the primes without the other values would make
    // private-key operations give wrong results.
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
    // The private values go once the token has them (or refused them).
    const WipedAttributes wiped(privateKey, {AttributeType::privateExponent, AttributeType::prime_1,
                                             AttributeType::prime_2, AttributeType::exponent_1,
                                             AttributeType::exponent_2, AttributeType::coefficient});
    // The wiping object is declared after privateKey, so it is destroyed first, while the map
    // still exists, and this also holds when either createObject call throws.
    session_->createObject(publicKey);
    session_->createObject(privateKey);
}

// The key is found and its type checked before the certificate, and the certificate's validity
// before anything is signed.
bool TokenImpl::checkKeyPair(const std::string& pem, const ObjectId& id)
{
    try {
        ensureSession();
        // Unlike the removal templates, this one asks for neither token nor sign, so a session key
        // or a key not marked for signing counts as a match too.
        const std::vector<p11::Object> keys = session_->findObjects(
            p11::AttributeMap(AttributeOf<AttributeType::class_>(p11::ObjectClass::privateKey),
                              AttributeOf<AttributeType::id>(id)));
        if (keys.empty())
            throw BadTokenContent(translateText("private key is not present"));
        // KeyPossessionCheck is given the id and not a key handle, so the id has to name exactly
        // one key for the answer to mean anything.
        if (keys.size() > 1)
            throw BadTokenContent(translateText("multiple private keys with same id"));
        const PossessionVariant variant = possessionVariant(keys.front());
        const X509Ptr certificate = pemToX509(pem);
        if (!certificate)
            throw OpensslError("Can't read certificate");
        checkCertificateValidity(certificate.get());
        // The returned bool is the result of this proof alone; a missing key, an unsupported type
        // or an unreadable certificate has already ended in an exception.
        return KeyPossessionCheck(*session_, certificate.get(), id).verify(variant);
    } catch (...) {
        translatePkcs11Exception();
    }
}

}  // namespace Corvane::details
