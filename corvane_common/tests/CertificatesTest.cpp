/*
 * Tests certificate and key-pair handling of the token class against SoftHSM2, with certtool and
 * the openssl tool as independent judges. The fixture prepares the token through raw PKCS#11
 * sessions: it generates keys, stores certificates and counts objects, while the token object
 * under test works on the same token beside it. Log-in state is shared between the two, so the
 * helpers log out only when they logged in themselves. Typically a test generates a key, has
 * CertTool certify its public half, calls the token object and then counts or reads what is left.
 */
#include "CertTool.h"
#include "SoftHsmToken.h"
#include "StartedApplication.h"
#include "ThrownMessage.h"

#include "corvane/Exceptions.h"
#include "corvane/OpenSSLUtils.h"
#include "kestova/pkcs11/Object.h"
#include "utils/Commands.h"

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace Corvane;
using CorvaneTest::CertTool;
using CorvaneTest::thrownMessage;
using CorvaneTest::TokenOnSoftHsm;
using SoftHsm::Fixture;
namespace p11 = kestova::pkcs11;
using p11::AttributeOf;
using p11::AttributeType;
using Bytes = std::vector<unsigned char>;

constexpr long kHour = 3600;
constexpr long kDay = 86400;

// The cast gives null both for an absent attribute and for one of another type, so either case
// throws. The reference points into the map and is valid only while the map lives.
template <AttributeType T>
const AttributeOf<T>& attribute(const p11::AttributeMap& read)
{
    const auto* found = dynamic_cast<const AttributeOf<T>*>(read.find(T));
    if (found == nullptr)
        throw std::runtime_error("attribute missing");
    return *found;
}

// The RSA public key (modulus and exponent) as PEM "PUBLIC KEY" text, built by OpenSSL from the
// token's values.
std::string publicKeyPem(const Bytes& modulus, const Bytes& exponent)
{
    const std::unique_ptr<OSSL_PARAM_BLD, decltype(&OSSL_PARAM_BLD_free)> build(OSSL_PARAM_BLD_new(),
                                                                               OSSL_PARAM_BLD_free);
    // PKCS#11 stores big integers with the most significant byte first, which is the order
    // BN_bin2bn reads.
    BIGNUM* n = BN_bin2bn(modulus.data(), static_cast<int>(modulus.size()), nullptr);
    BIGNUM* e = BN_bin2bn(exponent.data(), static_cast<int>(exponent.size()), nullptr);
    OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_N, n);
    OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_E, e);
    // The builder only refers to the pushed numbers until this call, so n and e must not be freed
    // before it.
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(build.get());
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
    EVP_PKEY* key = nullptr;
    EVP_PKEY_fromdata_init(context);
    EVP_PKEY_fromdata(context, &key, EVP_PKEY_PUBLIC_KEY, params);
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PUBKEY(bio, key);
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    // The data belongs to the BIO, so it is copied before the BIO is freed.
    std::string pem(data, static_cast<std::size_t>(length));
    BIO_free(bio);
    EVP_PKEY_free(key);
    EVP_PKEY_CTX_free(context);
    OSSL_PARAM_free(params);
    BN_free(n);
    BN_free(e);
    // An empty text means that OpenSSL produced no key.
    if (pem.empty())
        throw std::runtime_error("no public key");
    return pem;
}

class CertificatesOnSoftHsm : public TokenOnSoftHsm {
protected:
    // The log-in is the token's, shared by every session: a test session logs in (and out) only
    // when the token object has not logged in already. True when it logged in.
    static bool logIn(p11::Session& session)
    {
        try {
            session.login(Fixture::kUserPin, p11::UserType::user);
            return true;
        } catch (const p11::UserAlreadyLoggedInException&) {
            return false;
        }
    }

    static void logOut(p11::Session& session, bool loggedIn)
    {
        // A log-out ends the log-in for every session of the token. Without this check a helper
        // would log out the token object in the middle of a test.
        if (loggedIn)
            session.logout();
    }

    // A key pair generated on the token under the id; the RSA public key as PEM text (EC: empty).
    // An unusable pair can neither sign nor verify.
    std::string generateKeyPair(const ObjectId& id, p11::KeyType type = p11::KeyType::rsa, bool usable = true)
    {
        auto session = rawSession();
        const bool loggedIn = logIn(session);
        const bool rsa = type == p11::KeyType::rsa;
        const CK_MECHANISM mechanism{rsa ? CKM_RSA_PKCS_KEY_PAIR_GEN : CKM_EC_KEY_PAIR_GEN, nullptr, 0};
        // The token attribute, set for both keys, keeps them on the token after this session
        // closes.
        p11::AttributeMap publicTemplate(AttributeOf<AttributeType::class_>(p11::ObjectClass::publicKey),
                                         AttributeOf<AttributeType::token>(true),
                                         AttributeOf<AttributeType::keyType>(type), AttributeOf<AttributeType::id>(id),
                                         AttributeOf<AttributeType::verify>(usable));
        if (rsa) {
            publicTemplate.insert(AttributeOf<AttributeType::modulusBits>(1024UL));
            // These bytes are the usual public exponent 65537, most significant byte first.
            publicTemplate.insert(AttributeOf<AttributeType::publicExponent>(Bytes{0x01, 0x00, 0x01}));
        } else {
            // DER of the object identifier of NIST P-256.
            publicTemplate.insert(AttributeOf<AttributeType::ecParams>(
                Bytes{0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07}));
        }
        const auto [publicKey, privateKey] = session.generateKeyPair(
            publicTemplate,
            p11::AttributeMap(AttributeOf<AttributeType::class_>(p11::ObjectClass::privateKey),
                              AttributeOf<AttributeType::token>(true), AttributeOf<AttributeType::private_>(true),
                              AttributeOf<AttributeType::keyType>(type), AttributeOf<AttributeType::id>(id),
                              AttributeOf<AttributeType::sign>(usable)),
            mechanism);
        (void)privateKey;
        // publicKeyPem can build RSA keys only, so an EC pair ends here with an empty text, after
        // the same log-out as the RSA path.
        if (!rsa) {
            logOut(session, loggedIn);
            return {};
        }
        const p11::AttributeMap read =
            publicKey.getAttributes({AttributeType::modulus, AttributeType::publicExponent});
        logOut(session, loggedIn);
        return publicKeyPem(attribute<AttributeType::modulus>(read).value(),
                            attribute<AttributeType::publicExponent>(read).value());
    }

    // A certificate object written beside the code under test, as another tool could have left it.
    void storeCertificate(const Bytes& der, const ObjectId& id, const std::string& label)
    {
        // PKCS#11 requires a subject when an X.509 certificate object is created, so an empty one
        // is given. No log-in is made here, and certificateCount finds such objects without one.
        rawSession().createObject(p11::AttributeMap(
            AttributeOf<AttributeType::class_>(p11::ObjectClass::cert), AttributeOf<AttributeType::token>(true),
            AttributeOf<AttributeType::label>(label), AttributeOf<AttributeType::value>(der),
            AttributeOf<AttributeType::certificateType>(p11::CertificateType::x509),
            AttributeOf<AttributeType::subject>(Bytes{}), AttributeOf<AttributeType::id>(id)));
    }

    void storeCertificate(const std::string& pem, const ObjectId& id, const std::string& label = "stored")
    {
        // The conversion is certtool's, so the prepared object does not depend on the code under
        // test.
        storeCertificate(certtool_.certificateDer(pem), id, label);
    }

    // The objects found are tied to the session passed in, so a caller that reads their attributes
    // keeps that session open.
    std::vector<p11::Object> certificatesOf(p11::Session& session, const ObjectId& id)
    {
        return session.findObjects(
            p11::AttributeMap(AttributeOf<AttributeType::class_>(p11::ObjectClass::cert),
                              AttributeOf<AttributeType::id>(id)));
    }

    std::size_t certificateCount(const ObjectId& id)
    {
        auto session = rawSession();
        return certificatesOf(session, id).size();
    }

    // The id's objects of a class that a logged-in session sees.
    std::size_t objectCount(const ObjectId& id, p11::ObjectClass objectClass)
    {
        auto session = rawSession();
        // Private keys are hidden from a session without a log-in and would be counted as 0.
        const bool loggedIn = logIn(session);
        const std::size_t count = session
                                      .findObjects(p11::AttributeMap(AttributeOf<AttributeType::class_>(objectClass),
                                                                     AttributeOf<AttributeType::id>(id)))
                                      .size();
        logOut(session, loggedIn);
        return count;
    }

    CertTool certtool_;
    // The id contains a zero byte and a byte above 0x7F, so handling it as text, or cutting it at
    // the zero, would show.
    const ObjectId id_ = {0x01, 0xAB, 0x00, 0xFF};
};

TEST_F(CertificatesOnSoftHsm, AnIssuedCertificateIsStoredReadBackAndMatchedToItsKeyPair)
{
    // The extra hour keeps the count at 10 whole days although some seconds pass before it is
    // read.
    const std::string pem = certtool_.issue(generateKeyPair(id_), {-kHour, 10 * kDay + kHour});
    const auto token = makeToken();
    token->updateCert(pem, id_);

    const Bytes der = certtool_.certificateDer(pem);
    EXPECT_EQ(certtool_.certificateDer(token->certificate(id_)), der);
    // No earlier certificate supplied a label, so the id is used as lower-case hex, two digits per
    // byte with leading zeros kept.
    EXPECT_EQ(token->certificateLabel(id_), "01ab00ff");
    EXPECT_EQ(token->certificateDaysLeft(id_), 10);

    // A separate session reads the raw object, so the check does not rest on the token object's
    // own readers.
    auto session = rawSession();
    const std::vector<p11::Object> stored = certificatesOf(session, id_);
    ASSERT_EQ(stored.size(), 1u);
    const p11::AttributeMap read = stored.front().getAttributes(
        {AttributeType::token, AttributeType::value, AttributeType::certificateCategory, AttributeType::subject});
    EXPECT_TRUE(attribute<AttributeType::token>(read).value());
    EXPECT_EQ(attribute<AttributeType::value>(read).value(), der);
    EXPECT_EQ(attribute<AttributeType::certificateCategory>(read).value(), p11::CertificateCategory::tokenUser);
    // The subject is the certificate's own encoding: a SEQUENCE found inside the certificate.
    const Bytes subject = attribute<AttributeType::subject>(read).value();
    ASSERT_FALSE(subject.empty());
    EXPECT_EQ(subject.front(), 0x30);
    EXPECT_NE(std::search(der.begin(), der.end(), subject.begin(), subject.end()), der.end());

    // The RSA private key is seen only after the user's log-in.
    EXPECT_EQ(thrownMessage<BadTokenContent>([&] { token->keyIdForCertificate(pem); }), "Key not found on token");
    token->userLogin(SecureString(Fixture::kUserPin));
    EXPECT_EQ(token->keyIdForCertificate(pem), id_);
}

TEST_F(CertificatesOnSoftHsm, DaysLeftCountWholeDaysUntilTheEndAndMinusOneAfterIt)
{
    struct Case {
        CertTool::Validity validity;
        int daysLeft;
    };
    // The count is rounded down: 30 days and 5 hours give 30, and 23 hours give 0. An end only 60
    // seconds ago already gives -1, and one 300 days ago gives -1 as well, not -300.
    const Case cases[] = {
        {{-kHour, 10 * kDay + kHour}, 10},
        {{-kHour, 30 * kDay + 5 * kHour}, 30},
        {{-kHour, 23 * kHour}, 0},
        {{-10 * kDay, -60}, -1},
        {{-400 * kDay, -300 * kDay}, -1},
        {{kDay, 10 * kDay + kHour}, 10},  // not valid yet: the days still run to its end
    };
    unsigned char next = 0;
    for (const Case& c : cases)
        storeCertificate(certtool_.selfSigned(c.validity), ObjectId{0x10, ++next});
    const auto token = makeToken();
    // Restarting the counter makes the second loop use the ids of the first, from 0x10 0x01 to
    // 0x10 0x06, in the same order as the cases.
    next = 0;
    for (const Case& c : cases)
        EXPECT_EQ(token->certificateDaysLeft(ObjectId{0x10, ++next}), c.daysLeft) << "case " << int(next);
}

TEST_F(CertificatesOnSoftHsm, UpdateCertRefusesWhatIsNoValidCertificateBeforeTouchingTheToken)
{
    const auto token = makeToken();
    EXPECT_EQ(thrownMessage<CertificateExpiredException>(
                  [&] { token->updateCert(certtool_.selfSigned({-10 * kDay, -60}), id_); }),
              "Certificate has expired");
    EXPECT_EQ(thrownMessage<CertificateNotYetValidException>(
                  [&] { token->updateCert(certtool_.selfSigned({kDay, 10 * kDay}), id_); }),
              "Certificate is not yet valid");
    EXPECT_EQ(thrownMessage<OpensslError>([&] { token->updateCert("no certificate here", id_); }),
              "Can't read certificate");
    // None of the three refused calls may leave an object under the id.
    EXPECT_EQ(certificateCount(id_), 0u);
}

TEST_F(CertificatesOnSoftHsm, ReplacingKeepsTheOldNonEmptyLabelAndLeavesOneCertificate)
{
    // The two ids separate the label rules: one old certificate has a label to keep, the other has
    // an empty one.
    const ObjectId unlabelled = {0x02};
    storeCertificate(certtool_.selfSigned({-kDay, kDay}), id_, "my account");
    storeCertificate(certtool_.selfSigned({-kDay, kDay}), unlabelled, "");
    const std::string newer = certtool_.selfSigned({-kHour, 40 * kDay}, "newer");

    const auto token = makeToken();
    token->updateCert(newer, id_);
    token->updateCert(newer, unlabelled);

    // A count of 1 shows that the old object was replaced; adding the new one beside it would give
    // 2.
    EXPECT_EQ(certificateCount(id_), 1u);
    EXPECT_EQ(token->certificateLabel(id_), "my account");
    EXPECT_EQ(certtool_.certificateDer(token->certificate(id_)), certtool_.certificateDer(newer));
    EXPECT_EQ(certificateCount(unlabelled), 1u);
    // An empty old label is not kept, so the id's hex text takes its place.
    EXPECT_EQ(token->certificateLabel(unlabelled), "02");
}

TEST_F(CertificatesOnSoftHsm, LookupsTellAMissingCertificateFromSeveral)
{
    const ObjectId twice = {0x03};
    storeCertificate(certtool_.selfSigned({-kDay, kDay}), twice);
    storeCertificate(certtool_.selfSigned({-kDay, kDay}), twice);
    // This value is no certificate. The object is still found by its id, so the test can tell a
    // failed conversion from a failed look-up.
    storeCertificate(Bytes{0x30, 0x03, 0x02, 0x01, 0x00}, ObjectId{0x04}, "damaged");
    const auto token = makeToken();

    EXPECT_EQ(thrownMessage<BadTokenContent>([&] { token->certificate(id_); }),
              "No certificate with specified cka id founds on token");
    EXPECT_EQ(thrownMessage<BadTokenContent>([&] { token->certificateDaysLeft(id_); }),
              "No certificate with specified cka id founds on token");
    // certificateLabel has its own messages for none and for several, different from those of
    // certificate and certificateDaysLeft. The texts are compared letter by letter.
    EXPECT_EQ(thrownMessage<BadTokenContent>([&] { token->certificateLabel(id_); }),
              "Certificate not found on token");
    EXPECT_EQ(thrownMessage<BadTokenContent>([&] { token->certificate(twice); }),
              "Several certificates match specified cka id");
    EXPECT_EQ(thrownMessage<BadTokenContent>([&] { token->certificateLabel(twice); }),
              "Multiple certificates with the same CKA_ID found on token");
    EXPECT_EQ(thrownMessage<OpensslError>([&] { token->certificate(ObjectId{0x04}); }),
              "Can't convert DER to x509 structure");
    // Reading the label does not parse the value, so it works even on the damaged certificate.
    EXPECT_EQ(token->certificateLabel(ObjectId{0x04}), "damaged");
}

TEST_F(CertificatesOnSoftHsm, AKeyThatIsNeitherRsaNorGostIsNotLookedFor)
{
    const auto token = makeToken();
    token->userLogin(SecureString(Fixture::kUserPin));
    // selfSigned makes an ECDSA key unless told otherwise. Such a certificate can be read, so the
    // failure concerns the key; the unreadable text below fails earlier, with another exception
    // type.
    EXPECT_EQ(thrownMessage<BadTokenContent>(
                  [&] { token->keyIdForCertificate(certtool_.selfSigned({-kDay, kDay})); }),
              "Key not found on token");
    EXPECT_EQ(thrownMessage<OpensslError>([&] { token->keyIdForCertificate("no certificate"); }),
              "Can't read certificate");
}

// Key pairs: removal and the possession check, with RSA and EC keys.

TEST_F(CertificatesOnSoftHsm, RemoveKeyPairDestroysEveryCertificateAndBothKeysOfTheIdOnly)
{
    const std::string pem = certtool_.issue(generateKeyPair(id_), {-kHour, kDay});
    // Two certificates under one id would make certificate() throw, but removal has to take both.
    storeCertificate(pem, id_, "first");
    storeCertificate(pem, id_, "second");
    const ObjectId other = {0x02};
    storeCertificate(certtool_.issue(generateKeyPair(other), {-kHour, kDay}), other);
    const auto token = makeToken();
    token->userLogin(SecureString(Fixture::kUserPin));
    token->removeKeyPair(id_);
    for (p11::ObjectClass objectClass : {p11::ObjectClass::cert, p11::ObjectClass::publicKey, p11::ObjectClass::privateKey}) {
        EXPECT_EQ(objectCount(id_, objectClass), 0u);
        // The second id has one object of each class too, and its counts must stay at 1.
        EXPECT_EQ(objectCount(other, objectClass), 1u);
    }
}

// Without its private key (no log-in, or none on the token) an account loses nothing.
TEST_F(CertificatesOnSoftHsm, RemoveKeyPairWithoutAVisiblePrivateKeyDestroysNothing)
{
    storeCertificate(certtool_.issue(generateKeyPair(id_), {-kHour, kDay}), id_);
    const auto token = makeToken();
    // The token object has not logged in, so the private key is invisible to it. The counts below
    // can still see the key because objectCount logs in for itself and out again.
    EXPECT_EQ(thrownMessage<BadTokenContent>([&] { token->removeKeyPair(id_); }), "PrivKey not found on token");
    EXPECT_EQ(objectCount(id_, p11::ObjectClass::cert), 1u);
    EXPECT_EQ(objectCount(id_, p11::ObjectClass::publicKey), 1u);
    EXPECT_EQ(objectCount(id_, p11::ObjectClass::privateKey), 1u);

    const ObjectId orphan = {0x03};
    generateKeyPair(orphan, p11::KeyType::rsa, false);  // its private key cannot sign
    // The certificate belongs to an unrelated key made by certtool; only the id ties it to the
    // pair on the token.
    storeCertificate(certtool_.selfSigned({-kHour, kDay}), orphan);
    token->userLogin(SecureString(Fixture::kUserPin));
    EXPECT_EQ(thrownMessage<BadTokenContent>([&] { token->removeKeyPair(orphan); }), "PrivKey not found on token");
    EXPECT_EQ(objectCount(orphan, p11::ObjectClass::cert), 1u);
    EXPECT_EQ(objectCount(orphan, p11::ObjectClass::publicKey), 1u);
}

TEST_F(CertificatesOnSoftHsm, RemoveKeyPairLeavesKeysThatCanNeitherSignNorVerify)
{
    // Both pairs share the id, so each key class starts with 2 objects. Removal takes the usable
    // pair and leaves 1 of each.
    generateKeyPair(id_);
    generateKeyPair(id_, p11::KeyType::rsa, false);
    const auto token = makeToken();
    token->userLogin(SecureString(Fixture::kUserPin));
    token->removeKeyPair(id_);
    EXPECT_EQ(objectCount(id_, p11::ObjectClass::publicKey), 1u);
    EXPECT_EQ(objectCount(id_, p11::ObjectClass::privateKey), 1u);
}

TEST_F(CertificatesOnSoftHsm, CheckKeyPairTellsTheKeysOwnCertificateFromAnothers)
{
    const std::string own = certtool_.issue(generateKeyPair(id_), {-kHour, kDay});
    const std::string others = certtool_.issue(generateKeyPair(ObjectId{0x02}), {-kHour, kDay});
    const auto token = makeToken();
    token->updateCert(own, id_);
    // Before the log-in the private key cannot be seen, which is reported as an exception and not
    // as a mismatch.
    EXPECT_EQ(thrownMessage<BadTokenContent>([&] { token->checkKeyPair(own, id_); }), "private key is not present");
    token->userLogin(SecureString(Fixture::kUserPin));
    EXPECT_TRUE(token->checkKeyPair(own, id_));
    // Another key's certificate is a plain false. It is not stored under id_, yet the check gets
    // as far as the signature, since the certificate present there is the key's own.
    EXPECT_FALSE(token->checkKeyPair(others, id_));
    EXPECT_TRUE(token->checkKeyPair(own, id_));  // the session is free for the next check
    // The mismatch above must not leave entries in OpenSSL's error queue, where a later call could
    // take them for its own failure.
    EXPECT_EQ(ERR_peek_error(), 0u);
}

TEST_F(CertificatesOnSoftHsm, CheckKeyPairRefusesBeforeSigning)
{
    // The public key is kept so that several certificates with different dates can be issued for
    // the same key pair.
    const std::string publicKey = generateKeyPair(id_);
    const auto token = makeToken();
    token->userLogin(SecureString(Fixture::kUserPin));
    EXPECT_EQ(thrownMessage<BadTokenContent>(
                  [&] { token->checkKeyPair(certtool_.issue(publicKey, {-kHour, kDay}), id_); }),
              "Certificate is not present");
    // With a certificate stored under the id, the calls below get past the presence check. The
    // dates judged are those of the certificate passed in; the stored one is valid.
    storeCertificate(certtool_.issue(publicKey, {-kHour, kDay}), id_);
    EXPECT_EQ(thrownMessage<CertificateExpiredException>(
                  [&] { token->checkKeyPair(certtool_.issue(publicKey, {-kDay, -kHour}), id_); }),
              "Certificate has expired");
    EXPECT_EQ(thrownMessage<CertificateNotYetValidException>(
                  [&] { token->checkKeyPair(certtool_.issue(publicKey, {kHour, kDay}), id_); }),
              "Certificate is not yet valid");
    EXPECT_EQ(thrownMessage<OpensslError>([&] { token->checkKeyPair("no certificate here", id_); }),
              "Can't read certificate");

    const ObjectId ec = {0x0E};
    generateKeyPair(ec, p11::KeyType::ec);
    // No certificate is stored under this id, yet the key type is what gets reported, so the key
    // is examined before the certificate is looked for.
    EXPECT_EQ(thrownMessage<BadTokenContent>([&] { token->checkKeyPair(certtool_.selfSigned({-kHour, kDay}), ec); }),
              "Unsupported key type: ec");

    const ObjectId twice = {0x22};
    generateKeyPair(twice);
    generateKeyPair(twice);
    // Here too the id has no certificate, and the duplicate private keys are reported first.
    EXPECT_EQ(thrownMessage<BadTokenContent>(
                  [&] { token->checkKeyPair(certtool_.selfSigned({-kHour, kDay}), twice); }),
              "multiple private keys with same id");
}

// Key-pair generation on the token (SoftHSM2 is of no known model: RSA only).

DistinguishedName rsaSubject()
{
    DistinguishedName name;
    name.country = "RU";
    // The request test looks for this organization in certtool's report.
    name.organization = "Corvane";
    name.commonName = "corvane rsa";
    return name;
}

// The exit status of the openssl tool run on a file holding the text.
int opensslOn(CertTool& certtool, const std::string& arguments, const std::string& text)
{
    const auto file = certtool.write("openssl-in.pem", text);
    // The file goes last on the command line, so the arguments may end with an option that takes
    // it, such as -in. The tool's output is dropped and only the status counts. Each call
    // overwrites the same input file.
    return runCommand("openssl " + arguments + " '" + file.string() + "' >/dev/null 2>&1").first;
}

TEST_F(CertificatesOnSoftHsm, AnRsaKeyPairGeneratedOnTheTokenSignsItsOwnCertificate)
{
    // Declared before the token, so it is destroyed after it and the application stays up for the
    // token's whole life.
    const CorvaneTest::StartedApplication application;
    const auto token = makeToken();
    token->userLogin(SecureString(Fixture::kUserPin));
    const ObjectId id = token->generateKeyPairWithCertificate(KeyKind::rsa, rsaSubject(), 10);
    const std::string pem = token->certificate(id);
    const auto self = certtool_.write("self.pem", pem);
    // The certificate is both the trusted CA and the one to verify, so status 0 means that it is
    // signed by its own key. certtool then confirms this independently.
    EXPECT_EQ(opensslOn(certtool_, "verify -CAfile '" + self.string() + "'", pem), 0);
    EXPECT_TRUE(certtool_.verifiesSelfSigned(pem));
    EXPECT_EQ(token->certificateLabel(id), objectIdToHex(id));
    EXPECT_TRUE(token->checkKeyPair(pem, id));
    EXPECT_EQ(objectCount(id, p11::ObjectClass::publicKey), 1u);
    EXPECT_EQ(objectCount(id, p11::ObjectClass::privateKey), 1u);

    // The same subject and key kind must still give a fresh id and a fresh key, so the second
    // certificate does not match the first private key.
    const ObjectId second = token->generateKeyPairWithCertificate(KeyKind::rsa, rsaSubject(), 10);
    EXPECT_NE(second, id);
    EXPECT_FALSE(token->checkKeyPair(token->certificate(second), id));
}

// The issued certificate comes back later: its key finds the id it is stored under.
TEST_F(CertificatesOnSoftHsm, AnRsaRequestSignedOnTheTokenLeadsBackToItsKeyPair)
{
    const CorvaneTest::StartedApplication application;
    const auto token = makeToken();
    token->userLogin(SecureString(Fixture::kUserPin));
    // Only the request text is returned, not the id; the test has to find the id again through the
    // public key.
    const std::string request = token->generateKeyPairWithRequest(KeyKind::rsa, rsaSubject());
    EXPECT_EQ(opensslOn(certtool_, "req -verify -noout -in", request), 0);
    EXPECT_NE(certtool_.requestInfo(request).find("O=Corvane"), std::string::npos);

    // The BIO reads straight from the string's memory without copying it, so the string has to
    // outlive the BIO.
    BIO* bio = BIO_new_mem_buf(request.data(), static_cast<int>(request.size()));
    X509_REQ* parsed = PEM_read_bio_X509_REQ(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    ASSERT_NE(parsed, nullptr);
    // This returns a reference of its own, which is freed separately from the request.
    EVP_PKEY* key = X509_REQ_get_pubkey(parsed);
    BIO* out = BIO_new(BIO_s_mem());
    PEM_write_bio_PUBKEY(out, key);
    char* data = nullptr;
    const long length = BIO_get_mem_data(out, &data);
    const std::string publicKey(data, static_cast<std::size_t>(length));
    BIO_free(out);
    EVP_PKEY_free(key);
    X509_REQ_free(parsed);

    // The CA gets the public key alone, so nothing but that key can link the issued certificate to
    // the pair on the token.
    const std::string issued = certtool_.issue(publicKey, {-kHour, kDay});
    // This look-up needs the log-in made above, because it goes through the private key.
    const ObjectId id = token->keyIdForCertificate(issued);
    EXPECT_EQ(id.size(), 8u);
    // No certificate exists for this pair yet. It has to be stored first, since checkKeyPair
    // refuses an id without one.
    token->updateCert(issued, id);
    EXPECT_TRUE(token->checkKeyPair(issued, id));
}

} // namespace
