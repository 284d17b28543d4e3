/*
 * Checks what the library tells about objects on a token: how many there are of an id and kind,
 * and the text block for each public object. One fixture creates real objects on a SoftHSM2 token
 * through a raw session, the other describes a token in JSON to the test module, which can also
 * make a chosen call fail. Both then read the objects back through a Token from makeToken() and
 * compare whole texts. The remaining tests call the helpers behind those texts directly: the name
 * tables, the formatting of certificate names and that of times.
 */
#include "CertTool.h"
#include "SoftHsmToken.h"

#include "corvane/details/DescriptionGenerator.h"
#include "kestova/pkcs11/Object.h"
#include "p11testtoken/p11_test_token.h"

#include <gtest/gtest.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <dlfcn.h>

#include <ctime>
#include <string>
#include <vector>

namespace {

using namespace Corvane;
using CorvaneTest::CertTool;
using CorvaneTest::TokenOnSoftHsm;
using SoftHsm::Fixture;
namespace p11 = kestova::pkcs11;
using p11::AttributeOf;
using p11::AttributeType;
using Bytes = std::vector<unsigned char>;

std::time_t utc(int year, int month, int day, int hour, int minute, int second)
{
    // A tm counts years from 1900 and months from 0, so 1 January 2026 becomes year 126 and month
    // 0. timegm reads the fields as UTC, where mktime would apply the local time zone and shift
    // the expected validity dates.
    std::tm parts{};
    parts.tm_year = year - 1900;
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    parts.tm_hour = hour;
    parts.tm_min = minute;
    parts.tm_sec = second;
    return timegm(&parts);
}

// A token holding a known set of objects: a public data object, and a strong password, an RSA
// key pair and an X.509 certificate of one account.
class KnownObjectsOnSoftHsm : public TokenOnSoftHsm {
protected:
    void SetUp() override
    {
        auto session = rawSession();
        // Private objects can be created only in a logged-in session.
        session.login(Fixture::kUserPin, p11::UserType::user);
        session.createObject(p11::AttributeMap(
            AttributeOf<AttributeType::class_>(p11::ObjectClass::data), AttributeOf<AttributeType::token>(true),
            AttributeOf<AttributeType::private_>(false),
            AttributeOf<AttributeType::label>(std::string("publicAuthDesc")),
            AttributeOf<AttributeType::application>(std::string("corvane")),
            AttributeOf<AttributeType::objectId>(Bytes{0x06, 0x03, 0x2A, 0x03, 0x04}),
            AttributeOf<AttributeType::value>(Bytes{'{', '}'})));
        // The password is tied to its account by its label: "0a" is id_ written in hexadecimal.
        // The keys and the certificate carry the same bytes in their id attribute instead.
        session.createObject(p11::AttributeMap(
            AttributeOf<AttributeType::class_>(p11::ObjectClass::data), AttributeOf<AttributeType::token>(true),
            AttributeOf<AttributeType::private_>(true), AttributeOf<AttributeType::label>(std::string("0a")),
            AttributeOf<AttributeType::application>(std::string("corvane")),
            AttributeOf<AttributeType::value>(Bytes{0x01})));
        const CK_MECHANISM mechanism{CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
        // The usage flags differ on purpose: verify is set and encrypt is not, so the description
        // must list just "verify". The exponent bytes 01 00 01 are 65537, most significant byte
        // first.
        session.generateKeyPair(
            p11::AttributeMap(AttributeOf<AttributeType::class_>(p11::ObjectClass::publicKey),
                              AttributeOf<AttributeType::token>(true),
                              AttributeOf<AttributeType::label>(std::string("account key")),
                              AttributeOf<AttributeType::id>(id_), AttributeOf<AttributeType::verify>(true),
                              AttributeOf<AttributeType::encrypt>(false),
                              AttributeOf<AttributeType::modulusBits>(1024UL),
                              AttributeOf<AttributeType::publicExponent>(Bytes{0x01, 0x00, 0x01})),
            p11::AttributeMap(AttributeOf<AttributeType::class_>(p11::ObjectClass::privateKey),
                              AttributeOf<AttributeType::token>(true), AttributeOf<AttributeType::private_>(true),
                              AttributeOf<AttributeType::id>(id_), AttributeOf<AttributeType::sign>(true)),
            mechanism);
        // Fixed dates keep the printed validity predictable. The PEM text is kept because the
        // description must repeat it, and the DER value stored below is made from it.
        certificatePem_ = certtool_.selfSignedBetween(utc(2026, 1, 1, 0, 0, 0), utc(2031, 12, 31, 23, 59, 59),
                                                      "Ivan Petrov");
        session.createObject(p11::AttributeMap(
            AttributeOf<AttributeType::class_>(p11::ObjectClass::cert), AttributeOf<AttributeType::token>(true),
            AttributeOf<AttributeType::label>(std::string("account cert")),
            AttributeOf<AttributeType::value>(certtool_.certificateDer(certificatePem_)),
            AttributeOf<AttributeType::certificateType>(p11::CertificateType::x509),
            AttributeOf<AttributeType::subject>(Bytes{}), AttributeOf<AttributeType::id>(id_)));
        // In PKCS #11 the login state is shared by all sessions that an application has with a
        // token. Without this logout, private objects could show up in the counts taken before the
        // test logs in.
        session.logout();
    }

    CertTool certtool_;
    // Shared by the key pair and the certificate, so one id finds them all.
    const ObjectId id_ = {0x0A};
    std::string certificatePem_;
};

TEST_F(KnownObjectsOnSoftHsm, ObjectsOfAnIdAreCountedByKindAndPrivateOnesOnlyAfterLogIn)
{
    struct Case {
        ObjectId id;
        ObjectKind kind;
        std::size_t publicCount;
        std::size_t loggedInCount;
    };
    // Five objects exist: two data objects, two keys and one certificate. The password and the
    // private key are private, which leaves 3 before the login and 5 after it. A kind outside the
    // named ones counts everything visible and ignores the id, as the row with the empty id shows.
    // The id 0x0B belongs to nothing and gives 0.
    const Case cases[] = {
        {id_, ObjectKind::Certificate, 1, 1},
        {id_, ObjectKind::PublicKey, 1, 1},
        {id_, ObjectKind::PrivateKey, 0, 1},
        {id_, ObjectKind::StrongPassword, 0, 1},
        {{0x0B}, ObjectKind::Certificate, 0, 0},
        {{0x0B}, ObjectKind::PublicKey, 0, 0},
        {{0x0B}, ObjectKind::StrongPassword, 0, 0},
        {id_, static_cast<ObjectKind>(4), 3, 5},  // every object the session sees
        {{}, static_cast<ObjectKind>(-1), 3, 5},
    };
    const auto token = makeToken();
    for (const Case& c : cases)
        EXPECT_EQ(token->countObjects(c.id, c.kind), c.publicCount) << static_cast<int>(c.kind);
    // The same Token object is asked again, so counts remembered from before the login would fail
    // the second round.
    token->userLogin(SecureString(Fixture::kUserPin));
    for (const Case& c : cases)
        EXPECT_EQ(token->countObjects(c.id, c.kind), c.loggedInCount) << static_cast<int>(c.kind);
}

TEST_F(KnownObjectsOnSoftHsm, PublicObjectsAreDescribedBlockByBlock)
{
    // Nobody has logged in, so the password and the private key have no block. Each block ends
    // with an empty line, and each part of a certificate name is followed by a space, including
    // the last. "local" appears because the key pair was generated on the token.
    const std::vector<std::string> expected = {
        "\tData Object:\n"
        "\t- Object Id: 06032a0304\n"
        "\t- Label: publicAuthDesc\n"
        "\t- Application: corvane\n"
        "\t- Flags: modifiable\n"
        "\n",
        "\tPublic key Object:\n"
        "\t- Key type: rsa\n"
        "\t- Label: account key\n"
        "\t- ID: 0a\n"
        "\t- Usage: verify\n"
        "\t- Access: local\n"
        "\n",
        "\tCertificate Object:\n"
        "\t- Certificate type: x509\n"
        "\t- Label: account cert\n"
        "\t- ID: 0a\n"
        "\t- Validity starts: 2026-01-01 00:00:00\n"
        "\t- Validity ends: 2031-12-31 23:59:59\n"
        "\t- Subject: CN=Ivan Petrov \n"
        "\t- Issuer: CN=Ivan Petrov \n"
        "\t- Certificate Body:\n" +
            certificatePem_ + "\n",
    };
    EXPECT_EQ(makeToken()->publicObjectsDescription(), expected);
}

TEST_F(TokenOnSoftHsm, AnEmptyTokenHasNoPublicObjects)
{
    // An empty token gives one entry with a message, not an empty list.
    EXPECT_EQ(makeToken()->publicObjectsDescription(), std::vector<std::string>{"No public objects found"});
}

// The test token module gives objects of attributes a SoftHSM2 token would not hold, and a token
// that stops answering while one object is described.
class DescriptionOnTestToken : public testing::Test {
protected:
    void SetUp() override
    {
        // The fixture opens the module itself to reach its control functions. The Pkcs11 object
        // made below loads the same file and so shares its state, including the token inserted
        // here.
        handle_ = dlopen(P11_TEST_TOKEN_KESTOVA, RTLD_NOW);
        ASSERT_NE(handle_, nullptr) << dlerror();
        control_ = reinterpret_cast<ptt_get_control_api_fn>(dlsym(handle_, "ptt_get_control_api"))();
        // Slot 0 is the slot that makeToken() asks for. The six objects cover absent attributes,
        // empty or false ones, and ones that are all set. JSON has no hexadecimal numbers, so the
        // key type 0xD4321003 is written as 3560050691, and 64 is the unnamed type 0x40.
        ASSERT_EQ(control_->insert_token(0, R"({"serial": "000003E8", "user_pin": "12345678", "objects": [
            {"class": 0},
            {"class": 0, "label": "", "application": "", "private": false, "modifiable": false},
            {"class": 2, "key_type": 3560050691, "label": "gost key", "id": {"hex": "00ff"},
             "verify": true, "encrypt": true, "local": true, "private": false, "sensitive": true,
             "always_sensitive": true, "extractable": true, "never_extractable": true, "0x202": true},
            {"class": 2, "key_type": 64},
            {"class": 1},
            {"class": 1, "certificate_type": 1, "id": {"hex": "0a"},
             "value": {"hex": "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f202122232425262728292a2b2c2d2e2f"}}
        ]})"),
                  0)
            << control_->last_error();
        module_ = std::make_shared<p11::Pkcs11>(P11_TEST_TOKEN_KESTOVA);
    }

    void TearDown() override
    {
        // The module is released before the fixture's own handle. This also runs when an assertion
        // in SetUp() failed, hence the null check.
        module_.reset();
        if (handle_ != nullptr)
            dlclose(handle_);
    }

    std::shared_ptr<Token> makeToken()
    {
        return std::make_shared<details::TokenImpl>(module_, module_->getSlot(0)->getToken());
    }

    void* handle_ = nullptr;
    const ptt_control_api* control_ = nullptr;
    std::shared_ptr<p11::Pkcs11> module_;
};

TEST_F(DescriptionOnTestToken, AbsentEmptyAndFalseAttributesShowNone)
{
    // An absent attribute and an empty one both read "none". Without a parsable certificate the
    // validity lines are left out, while subject and issuer carry a message. The body depends only
    // on the stored value: the fifth object has none and gets the message, whereas the sixth has
    // bytes that are no certificate and still appear between the PEM lines.
    const std::vector<std::string> expected = {
        // The module's data objects are modifiable unless told otherwise.
        "\tData Object:\n\t- Object Id: none\n\t- Label: none\n\t- Application: none\n\t- Flags: modifiable\n\n",
        "\tData Object:\n\t- Object Id: none\n\t- Label: none\n\t- Application: none\n\t- Flags: none\n\n",
        "\tPublic key Object:\n"
        "\t- Key type: gostr3410_512\n"
        "\t- Label: gost key\n"
        "\t- ID: 00ff\n"
        "\t- Usage: verify, encrypt\n"
        "\t- Access: local, sensitive, always sensitive, extractable, never extractable, always-auth\n"
        "\n",
        // A key type without a name shows its number.
        "\tPublic key Object:\n\t- Key type: 0x40\n\t- Label: none\n\t- ID: none\n\t- Usage: none\n"
        "\t- Access: none\n\n",
        "\tCertificate Object:\n"
        "\t- Certificate type: none\n"
        "\t- Label: none\n"
        "\t- ID: none\n"
        "\t- Subject: Unable to get Certificate data\n"
        "\t- Issuer: Unable to get Certificate data\n"
        "\t- Certificate Body:\n"
        "Unable to get Certificate data\n"
        "\n",
        // 48 bytes that are no X.509 certificate: one base64 line of 64 characters.
        "\tCertificate Object:\n"
        "\t- Certificate type: x509AttrCert\n"
        "\t- Label: none\n"
        "\t- ID: 0a\n"
        "\t- Subject: Unable to get Certificate data\n"
        "\t- Issuer: Unable to get Certificate data\n"
        "\t- Certificate Body:\n"
        "-----BEGIN CERTIFICATE-----\n"
        "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4v\n"
        "-----END CERTIFICATE-----\n"
        "\n",
    };
    EXPECT_EQ(makeToken()->publicObjectsDescription(), expected);
}

TEST_F(DescriptionOnTestToken, AnAttributeCertificateIsNoCertificateOfItsId)
{
    const auto token = makeToken();
    // The sixth object has the certificate class and the id 0a, but its certificate type is 1, so
    // it does not count as a certificate of that id. The total of 6 shows that it is visible all
    // the same.
    EXPECT_EQ(token->countObjects({0x0A}, ObjectKind::Certificate), 0u);
    EXPECT_EQ(token->countObjects({}, static_cast<ObjectKind>(-1)), 6u);
}

TEST_F(DescriptionOnTestToken, AFailureEndsOnlyTheBlockOfItsObject)
{
    // The token is made before the failure is set up, so the call count starts with the reads of
    // the description.
    const auto token = makeToken();
    // The first object's attributes take two reads (lengths, then values); the second object's
    // first read fails.
    ASSERT_EQ(control_->fail_call("C_GetAttributeValue", 3, CKR_DEVICE_ERROR), 0) << control_->last_error();
    const std::vector<std::string> blocks = token->publicObjectsDescription();
    ASSERT_EQ(blocks.size(), 6u);
    // rfind with position 0 can match only at the start, so these lines test how a block begins.
    EXPECT_EQ(blocks[0].rfind("\tData Object:\n\t- Object Id: none\n", 0), 0u);
    // The heading is already written when the read fails, so the block keeps it and continues with
    // the error, without the closing empty line. The third object is read normally again.
    EXPECT_EQ(blocks[1], "\tData Object:\nCan't collect object information: PKCS11: CKR_DEVICE_ERROR\n");
    EXPECT_EQ(blocks[2].rfind("\tPublic key Object:\n\t- Key type: gostr3410_512\n", 0), 0u);
}

TEST(NameTables, TheFirstNameListedNamesASharedValue)
{
    using details::attributeTypeNames;
    EXPECT_EQ(attributeTypeNames.size(), 113u);  // 115 rows, two values named twice
    // PKCS #11 has two names for each of these two values, for example CKA_ECDSA_PARAMS and
    // CKA_EC_PARAMS for 0x180. The lookup must give the one listed first, so the order of such
    // rows matters.
    EXPECT_EQ(attributeTypeNames.at(static_cast<AttributeType>(0x134)), "subprimeBits");
    EXPECT_EQ(attributeTypeNames.at(static_cast<AttributeType>(0x180)), "ecdsaParams");
    // The underscore belongs to the C++ spelling, since class and private are keywords, and the
    // table keeps it.
    EXPECT_EQ(attributeTypeNames.at(AttributeType::class_), "class_");
    EXPECT_EQ(attributeTypeNames.at(AttributeType::private_), "private_");
    EXPECT_EQ(attributeTypeNames.at(static_cast<AttributeType>(0x121)), "modulusBits");
    EXPECT_EQ(attributeTypeNames.at(static_cast<AttributeType>(0x124)), "prime_1");
    EXPECT_EQ(attributeTypeNames.at(static_cast<AttributeType>(0x400)), "pixel_X");
    // Array attributes carry the flag 0x40000000, so this key is that flag combined with 0x211.
    EXPECT_EQ(attributeTypeNames.at(static_cast<AttributeType>(0x40000211)), "wrapTemplate");
    EXPECT_EQ(attributeTypeNames.at(static_cast<AttributeType>(0x40000600)), "allowedMechanisms");
    EXPECT_EQ(attributeTypeNames.at(static_cast<AttributeType>(0x250)), "gost3410Params");
    EXPECT_EQ(attributeTypeNames.at(static_cast<AttributeType>(0x251)), "gost3411Params");
    // Values from 0x80000000 up are reserved for vendors.
    EXPECT_EQ(attributeTypeNames.at(static_cast<AttributeType>(0x80000009)), "vendorOstraCspContainerId");
    EXPECT_EQ(attributeTypeNames.at(static_cast<AttributeType>(0x8000320A)), "vendorPinPolicyDiffCharsRequired");

    EXPECT_EQ(details::hwFeatureTypeNames.at(static_cast<p11::HwFeatureType>(3)), "uesrInterface");
    EXPECT_EQ(details::hwFeatureTypeNames.size(), 9u);
    using Interface = p11::VendorCurrentTokenInterface;
    EXPECT_EQ(details::vendorCurrentTokenInterfaceNames.at(static_cast<Interface>(0xFFFFFFFFFFFFFFFFUL)),
              "vendorInterfaceTypeUnknown");
    // The unknown value is all ones in 64 bits, and the same pattern in 32 bits is another key
    // without a name. Cutting keys to 32 bits would make this lookup succeed.
    EXPECT_FALSE(details::vendorCurrentTokenInterfaceNames.contains(static_cast<Interface>(0xFFFFFFFFUL)));
    EXPECT_EQ(details::vendorCurrentTokenInterfaceNames.at(static_cast<Interface>(0x80)),
              "vendorInterfaceTypeNfcTypeA");
    // The gost key on the test token has this type and shows this name in its description.
    EXPECT_EQ(details::keyTypeNames.at(static_cast<p11::KeyType>(0xD4321003)), "gostr3410_512");
    // With no entry in the table, the description falls back to the number and prints 0x40.
    EXPECT_FALSE(details::keyTypeNames.contains(static_cast<p11::KeyType>(0x40)));
    EXPECT_EQ(details::keyTypeNames.size(), 5u);
    EXPECT_EQ(details::objectClassNames.at(static_cast<p11::ObjectClass>(6)), "domainParameters");
    EXPECT_EQ(details::objectClassNames.size(), 8u);
    EXPECT_EQ(details::certificateTypeNames.at(static_cast<p11::CertificateType>(1)), "x509AttrCert");
    EXPECT_EQ(details::certificateCategoryNames.at(static_cast<p11::CertificateCategory>(3)), "otherEntity");
    EXPECT_EQ(details::userTypeNames.at(static_cast<p11::UserType>(0)), "so");
    EXPECT_EQ(details::sessionStateNames.at(static_cast<p11::SessionState>(4)), "soRW");
}

TEST(NameEntries, KnownShortNamesAndDottedNumbersForTheRest)
{
    const std::unique_ptr<X509_NAME, decltype(&X509_NAME_free)> name(X509_NAME_new(), X509_NAME_free);
    const std::pair<const char*, const char*> entries[] = {
        {"CN", "Иван"}, {"C", "RU"},       {"OU", "Accounts"}, {"SN", "Petrov"},
        {"INN", "7700000000"}, {"1.2.3.4", "value"}, {"emailAddress", "ivan@example.org"},
    };
    // A length of -1 takes the value up to its NUL, and a location of -1 appends the entry, so the
    // description lists the entries in the order of this table.
    for (const auto& [field, value] : entries)
        ASSERT_EQ(X509_NAME_add_entry_by_txt(name.get(), field, MBSTRING_UTF8,
                                             reinterpret_cast<const unsigned char*>(value), -1, -1, 0),
                  1)
            << field;
    // No unknown object takes a name of the table, whatever the crypto library knows.
    EXPECT_EQ(details::describeName(name.get()),
              "CN=Иван C=RU OUN=Accounts SN=Petrov INN=7700000000 1.2.3.4=value E=ivan@example.org ");
}

TEST(TimeFormat, DatesOfTheDateLibrarysRangeOnly)
{
    std::tm last{};
    last.tm_year = 2031 - 1900;
    // Months count from 0, so 11 is December and must be printed as 12.
    last.tm_mon = 11;
    last.tm_mday = 31;
    last.tm_hour = 23;
    last.tm_min = 59;
    last.tm_sec = 59;
    EXPECT_EQ(details::formatTime(last), "2031-12-31 23:59:59");
    std::tm early = last;
    // A year below the supported range has to throw instead of giving a text.
    early.tm_year = 1399 - 1900;
    EXPECT_THROW(details::formatTime(early), std::exception);
    std::tm impossible = last;
    // Month 1 is February, which has no day 30. A tm can hold such a date, and timegm would
    // quietly turn it into one in March, but formatTime must refuse it.
    impossible.tm_mon = 1;
    impossible.tm_mday = 30;
    EXPECT_THROW(details::formatTime(impossible), std::exception);
}

} // namespace
