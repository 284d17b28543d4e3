/*
 * Tests the OpenSSL helpers for certificates, requests, keys and DER, mostly against a second
 * implementation: certtool and GnuTLS make the input or read back the result, so an error that
 * OpenSSL would both write and accept still shows. The fixtures share one certtool wrapper, which
 * makes certificates, writes files and prints reports. The pair given to selfSigned holds the
 * start and end of validity in seconds from now. Only the GOST test starts the application object,
 * because only it needs the engine; the other tests run on plain OpenSSL.
 */
#include "CertTool.h"
#include "GnuTlsCertificate.h"
#include "StartedApplication.h"
#include "ThrownMessage.h"

#include "corvane/Exceptions.h"
#include "corvane/ObjectId.h"
#include "corvane/OpenSSLUtils.h"
#include "corvane/details/DerOctetString.h"
#include "utils/Commands.h"
#include "utils/Files.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>

#include <algorithm>
#include <climits>
#include <ctime>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace Corvane;
using CorvaneTest::CertTool;
using CorvaneTest::GnuTlsCertificate;
using CorvaneTest::StartedApplication;
using CorvaneTest::thrownMessage;
using Bytes = std::vector<unsigned char>;

constexpr long kHour = 3600;
constexpr long kDay = 86400;

// certtool's report holds a line per field; the value after the first "name: ".
std::string reportLine(const std::string& report, const std::string& name)
{
    const auto at = report.find(name + ": ");
    // A missing field gives an empty string, which then fails the comparison with the expected
    // value instead of throwing.
    if (at == std::string::npos)
        return {};
    // The 2 skips the colon and the space: "Subject" found at 10 has its value at 10 + 7 + 2 = 19.
    const auto start = at + name.size() + 2;
    // On a last line without a newline find gives npos; the count is then far too large and substr
    // cuts it at the end of the report.
    return report.substr(start, report.find('\n', start) - start);
}

// Throws instead of returning null, so callers can use the key unchecked; gtest's ASSERT macros do
// not work in a function that returns a value.
EvpPkeyPtr ecKey()
{
    EvpPkeyPtr key(EVP_EC_gen("P-256"));
    if (!key)
        throw std::runtime_error("no EC key");
    return key;
}

std::string requestPemOf(EVP_PKEY* key, const DistinguishedName& name)
{
    // The temporary request lives until the whole expression ends, so the raw pointer stays valid
    // while it is turned into PEM.
    return requestToPem(createCertificateRequest(key, name).get());
}

// The entries are C, ST, L, O, CN and street, in that order. The four empty ones here must leave
// no trace in the subject; the full name below fills all six.
const DistinguishedName kShortName = {"RU", "", "", "", "Ivan Petrov", ""};
const DistinguishedName kFullName = {"RU", "Moscow region", "Moscow", "Ostra", "Ivan Petrov", "Tverskaya 1"};

class OpenSslUtilities : public testing::Test {
protected:
    CertTool certtool_;
};

TEST_F(OpenSslUtilities, ConversionsKeepTheCertificateGnuTlsMade)
{
    const std::string pem = certtool_.selfSigned({-kHour, kDay});
    // Comparisons are made on DER, because PEM texts can differ in their line breaks and still
    // hold the same certificate.
    const Bytes der = certtool_.certificateDer(pem);

    const X509Ptr certificate = pemToX509(pem);
    ASSERT_TRUE(certificate);
    EXPECT_EQ(certtool_.certificateDer(x509ToPem(certificate.get())), der);
    const std::string fromDer = derToPem(der);
    // With position 0, rfind can match only at the very start, so this tests for a prefix.
    EXPECT_EQ(fromDer.rfind("-----BEGIN CERTIFICATE-----\n", 0), 0u);
    EXPECT_EQ(certtool_.certificateDer(fromDer), der);
    EXPECT_EQ(subjectToDer(certificate.get()), GnuTlsCertificate(pem).rawSubject());

    // Text without a PEM block gives a null pointer, while empty text throws. publicKeyFromPem
    // throws in the first case too, so its callers get no null for a missing certificate.
    EXPECT_FALSE(pemToX509("no certificate in this text"));
    EXPECT_EQ(thrownMessage<OpensslError>([] { pemToX509(""); }), "error readPem");
    EXPECT_EQ(thrownMessage<OpensslError>([] { publicKeyFromPem("no certificate"); }), "Can't read certificate");
    // With the last byte gone the outer SEQUENCE announces more content than the buffer holds, so
    // parsing must fail.
    EXPECT_EQ(thrownMessage<OpensslError>([&] { derToPem(Bytes(der.begin(), der.end() - 1)); }),
              "Can't convert DER to x509 structure");
    EXPECT_EQ(thrownMessage<OpensslError>([] { derToPem({}); }), "Can't convert DER to x509 structure");
}

TEST_F(OpenSslUtilities, TimeLeftAndValidityFollowTheCertificatesTimes)
{
    // 36 hours are one whole day and 12 hours, so the expected parts are 1 day and 43200 seconds.
    const X509Ptr inThirtySixHours = pemToX509(certtool_.selfSigned({-kHour, 36 * kHour}));
    const CertificateTimeLeft left = certificateTimeLeft(inThirtySixHours.get());
    EXPECT_EQ(left.days, 1);
    // The few seconds since certtool ran have passed already.
    EXPECT_LE(left.seconds, 43200);
    // The lower bound leaves a minute for certtool and the parsing; a slower run would fail here.
    EXPECT_GE(left.seconds, 43200 - 60);
    EXPECT_NO_THROW(checkCertificateValidity(inThirtySixHours.get()));

    const X509Ptr expired = pemToX509(certtool_.selfSigned({-10 * kDay, -kDay}));
    const CertificateTimeLeft past = certificateTimeLeft(expired.get());
    // For a past end both parts count backwards: one day and a few seconds ago gives -1 day and
    // zero or negative seconds, not -2 days and a positive rest.
    EXPECT_EQ(past.days, -1);
    EXPECT_LE(past.seconds, 0);
    EXPECT_EQ(thrownMessage<CertificateExpiredException>([&] { checkCertificateValidity(expired.get()); }),
              "Certificate has expired");

    // The end lies in the future as well, so only the start of the validity can be the reason for
    // the refusal.
    const X509Ptr fromTomorrow = pemToX509(certtool_.selfSigned({kDay, 10 * kDay}));
    EXPECT_EQ(
        thrownMessage<CertificateNotYetValidException>([&] { checkCertificateValidity(fromTomorrow.get()); }),
        "Certificate is not yet valid");
}

TEST_F(OpenSslUtilities, SelfSignedCertificatesVerifyInGnuTlsWithTheDefaultDigest)
{
    const EvpPkeyPtr rsa = generateRsaKey(2048);
    ASSERT_TRUE(isRsaKey(rsa.get()));
    EXPECT_EQ(EVP_PKEY_get_bits(rsa.get()), 2048);
    const EvpPkeyPtr ec = ecKey();
    EXPECT_FALSE(isRsaKey(ec.get()));
    EXPECT_FALSE(isGostKey(ec.get()));

    // The key and the name are borrowed: the keys belong to the smart pointers above and the names
    // are constants of this file, so both outlast the table.
    struct Case {
        EVP_PKEY* key;
        const DistinguishedName& name;
        int signature;
        const char* subject;
        const char* reportedSubject;  // certtool writes RFC 4514's order, the last entry first
    };
    const Case cases[] = {
        {rsa.get(), kShortName, GNUTLS_SIGN_RSA_SHA256, "CN=Ivan Petrov,C=RU", "C=RU,CN=Ivan Petrov"},
        {ec.get(), kFullName, GNUTLS_SIGN_ECDSA_SHA256,
         "CN=Ivan Petrov,C=RU,O=Ostra,ST=Moscow region,L=Moscow,street=Tverskaya 1",
         "street=Tverskaya 1,L=Moscow,ST=Moscow region,O=Ostra,C=RU,CN=Ivan Petrov"},
    };
    for (const Case& c : cases) {
        // The clock is read before and after, since the second may change while the certificate is
        // made; the start of validity must lie between the two readings, both included.
        const std::time_t before = std::time(nullptr);
        const std::string pem = x509ToPem(createCertificate(c.key, c.name, 365).get());
        const std::time_t after = std::time(nullptr);
        const GnuTlsCertificate parsed(pem);
        EXPECT_TRUE(parsed.selfSignatureVerifies()) << pem;
        EXPECT_EQ(parsed.signatureAlgorithm(), c.signature);
        EXPECT_EQ(parsed.subject(), c.subject);
        EXPECT_GE(parsed.notBefore(), before);
        EXPECT_LE(parsed.notBefore(), after);
        EXPECT_EQ(parsed.notAfter() - parsed.notBefore(), 365 * kDay);
        EXPECT_EQ(reportLine(certtool_.certificateInfo(pem), "Subject"), c.reportedSubject);
    }
}

// Validities past 49 710 days overflow 32 bits of seconds; what ends after the year 9999 has no
// ASN.1 time and is refused.
TEST_F(OpenSslUtilities, LongValiditiesAreKeptWholeAndOnesPastTheYear9999Refused)
{
    const EvpPkeyPtr key = ecKey();
    // 49710 days are 4294944000 seconds, just under 2^32 = 4294967296, and 49711 days are
    // 4295030400, just over it. Two million days, some 5475 years, still end before the year
    // 10000.
    for (unsigned days : {49710U, 49711U, 50000U, 2000000U}) {
        const std::string pem = x509ToPem(createCertificate(key.get(), kShortName, days).get());
        const GnuTlsCertificate parsed(pem);
        EXPECT_EQ(parsed.notAfter() - parsed.notBefore(), static_cast<std::time_t>(days) * kDay) << days;
        EXPECT_TRUE(certtool_.verifiesSelfSigned(pem)) << days;
    }
    // Three million days are about 8213 years and so end after the year 9999. UINT_MAX is the
    // largest count the parameter can carry, and it must give the same error instead of wrapping
    // round to a short validity.
    for (unsigned days : {3000000U, UINT_MAX})
        EXPECT_EQ(thrownMessage<OpensslError>([&] { createCertificate(key.get(), kShortName, days); }),
                  "Failed while setting certificate duration")
            << days;
}

// Serials are positive and random, so two certificates of one subject never share issuer and serial.
TEST_F(OpenSslUtilities, EachCertificateHasARandomPositiveSerialOfAtLeast64Bits)
{
    // Key and subject are the same for all the certificates, so the serial is what has to tell
    // them apart.
    const EvpPkeyPtr key = ecKey();
    std::set<Bytes> serials;
    for (int made = 0; made < 8; ++made) {
        const std::string pem = x509ToPem(createCertificate(key.get(), kShortName, 1).get());
        const Bytes serial = GnuTlsCertificate(pem).serial();
        // These are assertions because front() below must not be called on an empty serial. Twenty
        // bytes is the longest serial RFC 5280 allows.
        ASSERT_GE(serial.size(), 8U);
        ASSERT_LE(serial.size(), 20U);
        // A DER INTEGER is in two's complement, so a set top bit in the first byte would make the
        // serial negative.
        EXPECT_EQ(serial.front() & 0x80, 0) << "a negative serial";
        // The count of zero bytes equals the size only when the serial is zero, which is not
        // positive either.
        EXPECT_NE(std::count(serial.begin(), serial.end(), 0), static_cast<long>(serial.size()));
        // objectIdToHex serves here as a plain hex encoder; its lower-case digits without
        // separators are the form certtool reports.
        EXPECT_EQ(reportLine(certtool_.certificateInfo(pem), "Serial Number (hex)"), objectIdToHex(serial));
        serials.insert(serial);
    }
    // The set drops duplicates, so it reaches eight only if no two serials were equal.
    EXPECT_EQ(serials.size(), 8U);
}

TEST_F(OpenSslUtilities, SubjectsNeedACountryOfTwoLetters)
{
    const EvpPkeyPtr key = ecKey();
    // No letters and three letters lie on either side of the permitted two. The rest of the name
    // is the one other tests use successfully, so the country alone causes the failure, for
    // certificates and requests alike.
    for (const char* country : {"", "RUS"}) {
        DistinguishedName name = kShortName;
        name.country = country;
        EXPECT_EQ(thrownMessage<OpensslError>([&] { createCertificate(key.get(), name, 1); }),
                  "Failed while setting DN values");
        EXPECT_EQ(thrownMessage<OpensslError>([&] { createCertificateRequest(key.get(), name); }),
                  "Failed while setting DN values");
    }
}

TEST_F(OpenSslUtilities, RequestsVerifyWithOpenSslAndReadInCerttool)
{
    const EvpPkeyPtr rsa = generateRsaKey(2048);
    const EvpPkeyPtr ec = ecKey();
    for (EVP_PKEY* key : {rsa.get(), ec.get()}) {
        const std::string pem = requestPemOf(key, kFullName);
        EXPECT_EQ(pem.rfind("-----BEGIN CERTIFICATE REQUEST-----\n", 0), 0u);
        const auto file = certtool_.write("request.pem", pem);
        // openssl writes its verdict to standard error, so the redirection is needed for "verify
        // OK" to reach the captured output. The quotes keep a path with spaces in one argument.
        const auto [status, output] = runCommand("openssl req -verify -noout -in '" + file.string() + "' 2>&1");
        EXPECT_EQ(status, 0) << output;
        EXPECT_NE(output.find("verify OK"), std::string::npos) << output;
        const std::string info = certtool_.requestInfo(pem);
        EXPECT_EQ(reportLine(info, "Subject"),
                  "street=Tverskaya 1,L=Moscow,ST=Moscow region,O=Ostra,C=RU,CN=Ivan Petrov");
        // The digest is not passed in, so this also pins SHA-256 as the default for both kinds of
        // key.
        EXPECT_NE(info.find(isRsaKey(key) ? "RSA-SHA256" : "ECDSA-SHA256"), std::string::npos) << info;
    }
}

// GnuTLS gives the RSA values of the same key on its own.
TEST_F(OpenSslUtilities, RsaParametersAreBigEndianAndHalfSizeOnesPadded)
{
    const EvpPkeyPtr key = generateRsaKey(2048);
    const std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    char* pemData = nullptr;
    // pemData points into the BIO's own buffer, so the BIO must stay alive and unchanged until
    // GnuTLS has imported the key.
    const long pemLength = BIO_get_mem_data(bio.get(), &pemData);
    gnutls_x509_privkey_t gnutlsKey;
    gnutls_x509_privkey_init(&gnutlsKey);
    gnutls_datum_t pem{reinterpret_cast<unsigned char*>(pemData), static_cast<unsigned>(pemLength)};
    ASSERT_EQ(gnutls_x509_privkey_import(gnutlsKey, &pem, GNUTLS_X509_FMT_PEM), 0);
    // GnuTLS allocates the data of all eight values; they are released below once the comparisons
    // are done.
    gnutls_datum_t m, e, d, p, q, u, e1, e2;
    ASSERT_EQ(gnutls_x509_privkey_export_rsa_raw2(gnutlsKey, &m, &e, &d, &p, &q, &u, &e1, &e2), 0);
    // Without GnuTLS's sign byte, left-padded to the width given.
    const auto value = [](const gnutls_datum_t& datum, std::size_t width) {
        Bytes bytes(datum.data, datum.data + datum.size);
        while (!bytes.empty() && bytes.front() == 0)
            bytes.erase(bytes.begin());
        if (bytes.size() < width)
            bytes.insert(bytes.begin(), width - bytes.size(), 0);
        return bytes;
    };
    // 2048 bits are 256 bytes for the modulus, and the values tied to one prime take half of that,
    // 128 bytes.
    EXPECT_EQ(rsaKeyParameter(key.get(), "n"), value(m, 256));
    // The public exponent 65537 keeps its natural three bytes; unlike the half-size values below
    // it is not padded.
    EXPECT_EQ(rsaKeyParameter(key.get(), "e"), (Bytes{0x01, 0x00, 0x01}));
    EXPECT_EQ(rsaKeyParameter(key.get(), "rsa-factor1"), value(p, 128));
    EXPECT_EQ(rsaKeyParameter(key.get(), "rsa-factor2"), value(q, 128));
    EXPECT_EQ(rsaKeyParameter(key.get(), "rsa-exponent1"), value(e1, 128));
    EXPECT_EQ(rsaKeyParameter(key.get(), "rsa-exponent2"), value(e2, 128));
    EXPECT_EQ(rsaKeyParameter(key.get(), "rsa-coefficient1"), value(u, 128));
    EXPECT_EQ(rsaKeyParameter(key.get(), "rsa-coefficient1").size(), 128u);
    // The checks above are expectations, not assertions, so a mismatch there still reaches this
    // clean-up.
    for (gnutls_datum_t* datum : {&m, &e, &d, &p, &q, &u, &e1, &e2})
        gnutls_free(datum->data);
    gnutls_x509_privkey_deinit(gnutlsKey);

    // An EC key has no modulus, so asking for one must raise an error and not give an empty value.
    EXPECT_EQ(thrownMessage<OpensslError>([&] { rsaKeyParameter(ecKey().get(), "n"); }),
              "Failed while getting BIGNUM");
}

// An RSA key of unbalanced primes: its larger prime is wider than half the key.
TEST_F(OpenSslUtilities, ACrtValueWiderThanHalfTheKeyIsRefused)
{
    BIGNUM* p = BN_new();
    BIGNUM* q = BN_new();
    BIGNUM* n = BN_new();
    BIGNUM* e = BN_new();
    BN_CTX* context = BN_CTX_new();
    // 1100 bits need 138 bytes, more than the 128 that are half of a 2048-bit key. The other
    // prime's 948 bits need 119 bytes and are padded to 128. The sizes add up to 2048, so the
    // modulus still fills 256 bytes.
    ASSERT_EQ(BN_generate_prime_ex(p, 1100, 0, nullptr, nullptr, nullptr), 1);
    ASSERT_EQ(BN_generate_prime_ex(q, 948, 0, nullptr, nullptr, nullptr), 1);
    ASSERT_EQ(BN_mul(n, p, q, context), 1);
    ASSERT_EQ(BN_set_word(e, 65537), 1);
    OSSL_PARAM_BLD* build = OSSL_PARAM_BLD_new();
    // The builder keeps only a pointer to each number, so the numbers must live until
    // OSSL_PARAM_BLD_to_param has copied them.
    OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_N, n);
    OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_E, e);
    OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_D, e);  // not checked by the reads below
    OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_FACTOR1, p);
    OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_FACTOR2, q);
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(build);
    EVP_PKEY_CTX* keyContext = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
    EVP_PKEY* raw = nullptr;
    ASSERT_EQ(EVP_PKEY_fromdata_init(keyContext), 1);
    ASSERT_EQ(EVP_PKEY_fromdata(keyContext, &raw, EVP_PKEY_KEYPAIR, params), 1);
    // Ownership of the raw key passes to the smart pointer here, so the clean-up below must not
    // free it.
    const EvpPkeyPtr key(raw);
    // The value must be refused, not shortened: cutting a prime to 128 bytes would give a
    // different number without notice.
    EXPECT_EQ(thrownMessage<OpensslError>([&] { rsaKeyParameter(key.get(), "rsa-factor1"); }),
              "Failed while assigning BIGNUM");
    EXPECT_EQ(rsaKeyParameter(key.get(), "rsa-factor2").size(), 128u);
    EXPECT_EQ(rsaKeyParameter(key.get(), "n").size(), 256u);
    // The key holds its own copies of the numbers, so the context, parameters and numbers can go
    // while it still exists.
    EVP_PKEY_CTX_free(keyContext);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(build);
    BN_CTX_free(context);
    for (BIGNUM* number : {p, q, n, e})
        BN_free(number);
}

// An RSA key's subjectPublicKey holds a SEQUENCE, not an OCTET STRING.
TEST_F(OpenSslUtilities, APublicKeyValueIsOnlyReadFromAnOctetString)
{
    EXPECT_EQ(thrownMessage<OpensslError>([] { publicKeyValue(generateRsaKey(1024).get()); }),
              "Can't get pubkey value");
}

// The engine decodes the GOST public keys of certificates; a failure there is a fault, never a skip.
TEST_F(OpenSslUtilities, GostPublicKeyValuesAreTheRawPointsGnuTlsGives)
{
    // Must come before any GOST key is decoded, as it loads the engine. Being declared first it is
    // also destroyed last, after the keys of the loop.
    const StartedApplication application;
    struct Case {
        const char* keyType;
        std::size_t coordinateSize;
    };
    // The raw point is two coordinates side by side: 64 bytes for the 256-bit key and 128 bytes
    // for the 512-bit one.
    for (const Case& c : {Case{"gost12-256", 32}, Case{"gost12-512", 64}}) {
        const std::string pem = certtool_.selfSigned({-kHour, kDay}, "gost", c.keyType);
        EvpPkeyPtr key;
        // The key is declared outside because the macro puts its statement in a block of its own,
        // where a declaration would be lost.
        ASSERT_NO_THROW(key = publicKeyFromPem(pem)) << c.keyType;
        EXPECT_TRUE(isGostKey(key.get()));
        // Comparing with the expected size checks both answers for each key, so a predicate that
        // accepts both key lengths fails.
        EXPECT_EQ(isGost2012_256Key(key.get()), c.coordinateSize == 32);
        EXPECT_EQ(isGost2012_512Key(key.get()), c.coordinateSize == 64);
        const Bytes value = publicKeyValue(key.get());
        EXPECT_EQ(value.size(), 2 * c.coordinateSize);
        EXPECT_EQ(value, GnuTlsCertificate(pem).gostPoint(c.coordinateSize)) << c.keyType;
    }
}

TEST(DerOctetString, ContentsAreReadOnlyWhenTagAndLengthFitTheBuffer)
{
    const Bytes sixtyFour(64, 0xAB);
    const Bytes hundredTwentyEight(128, 0xCD);
    const auto encoded = [](Bytes header, const Bytes& contents) {
        header.insert(header.end(), contents.begin(), contents.end());
        return header;
    };
    // An empty optional means the encoding is refused; an optional holding no bytes is the valid
    // content of an empty string.
    struct Case {
        const char* what;
        Bytes encoding;
        std::optional<Bytes> contents;
    };
    // Up to 0x7F the length byte is the length itself; above 0x80 its low bits count the length
    // bytes that follow, so 81 80 means 128, and the longer 82 00 80 is accepted too. The length
    // must match the buffer exactly: 0x41 claims 65 bytes where 64 follow, 0x3F leaves one over.
    // Eight FF bytes would overflow a sum of header and content size, and nine length bytes do not
    // fit a 64-bit size.
    const Case cases[] = {
        {"256-bit GOST point", encoded({0x04, 0x40}, sixtyFour), sixtyFour},
        {"512-bit GOST point", encoded({0x04, 0x81, 0x80}, hundredTwentyEight), hundredTwentyEight},
        {"two length bytes", encoded({0x04, 0x82, 0x00, 0x80}, hundredTwentyEight), hundredTwentyEight},
        {"empty", {0x04, 0x00}, Bytes{}},
        {"truncated", encoded({0x04, 0x41}, sixtyFour), std::nullopt},
        {"oversized", encoded({0x04, 0x3F}, sixtyFour), std::nullopt},
        {"long form truncated", encoded({0x04, 0x81, 0x81}, hundredTwentyEight), std::nullopt},
        {"length bytes past the end", {0x04, 0x84, 0x00}, std::nullopt},
        {"huge length", {0x04, 0x88, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, std::nullopt},
        {"too many length bytes", {0x04, 0x89, 0, 0, 0, 0, 0, 0, 0, 0, 0}, std::nullopt},
        {"indefinite length", {0x04, 0x80, 0x00, 0x00}, std::nullopt},
        {"other tag", encoded({0x03, 0x40}, sixtyFour), std::nullopt},
        {"tag only", {0x04}, std::nullopt},
        {"nothing", {}, std::nullopt},
    };
    // The last case passes size 0, and data() of an empty vector may be null, so the function must
    // look at the size before it reads the tag.
    for (const Case& c : cases)
        EXPECT_EQ(Corvane::details::derOctetStringContents(c.encoding.data(), c.encoding.size()), c.contents) << c.what;
}

class CertificateFiles : public OpenSslUtilities {
protected:
    std::filesystem::path writeBytes(const std::string& name, const Bytes& bytes)
    {
        // Built from a range, not from a C string, so the zero bytes common in DER do not end the
        // content early.
        return certtool_.write(name, std::string(bytes.begin(), bytes.end()));
    }
    // The error messages give the path in double quotes, and this builds the same form for the
    // comparisons.
    std::string quoted(const std::filesystem::path& path) { return "\"" + path.string() + "\""; }
};

TEST_F(CertificateFiles, OneCertificateIsReadFromPemOrDer)
{
    const std::string pem = certtool_.selfSigned({-kHour, kDay});
    const Bytes der = certtool_.certificateDer(pem);
    const auto pemFile = certtool_.write("one.pem", pem);
    const auto derFile = writeBytes("one.der", der);

    EXPECT_EQ(certtool_.certificateDer(readCertificateFile(pemFile)), der);
    // readCertificateFile answers in PEM for either kind of file, so both results pass through the
    // same conversion to DER.
    EXPECT_EQ(certtool_.certificateDer(readCertificateFile(derFile)), der);
    const X509Ptr fromDer = readDerCertificateFile(derFile);
    ASSERT_TRUE(fromDer);
    EXPECT_EQ(certtool_.certificateDer(x509ToPem(fromDer.get())), der);
    // This reader takes DER alone and returns null for PEM; it does not throw.
    EXPECT_FALSE(readDerCertificateFile(pemFile));
}

TEST_F(CertificateFiles, RequestsAndOtherContentAreRefused)
{
    const std::string request = certtool_.request("requested");
    const auto requestFile = certtool_.write("request.pem", request);
    // Standard error is not merged in here, because the captured output is the DER request itself
    // and any message would corrupt it.
    const auto [status, derRequest] = runCommand("openssl req -in '" + requestFile.string() + "' -outform DER");
    ASSERT_EQ(status, 0);
    const auto derRequestFile = certtool_.write("request.der", derRequest);
    const auto garbage = certtool_.write("garbage", "neither PEM nor DER");
    // Only the path is formed and no file is created, so opening it has to fail.
    const auto missing = certtool_.directory() / "missing";

    // A request gets a message of its own in both encodings, so it is not reported as mere
    // unreadable content.
    EXPECT_EQ(thrownMessage<OpensslError>([&] { readCertificateFile(requestFile); }),
              "Passed file is cert request: " + quoted(requestFile));
    EXPECT_EQ(thrownMessage<OpensslError>([&] { readCertificateFile(derRequestFile); }),
              "Passed file is cert request: " + quoted(derRequestFile));
    EXPECT_EQ(thrownMessage<OpensslError>([&] { readDerCertificateFile(derRequestFile); }),
              "Passed file is cert request: " + quoted(derRequestFile));
    EXPECT_EQ(thrownMessage<OpensslError>([&] { readCertificateFile(garbage); }),
              "Failed to read cert from: " + quoted(garbage));
    EXPECT_EQ(thrownMessage<OpensslError>([&] { readCertificateFile(missing); }),
              "Failed to read file: " + quoted(missing));
    EXPECT_EQ(thrownMessage<OpensslError>([&] { readCertificatesFile(missing); }),
              "Failed to read file: " + quoted(missing));
    EXPECT_EQ(thrownMessage<OpensslError>([&] { readDerCertificateFile(missing); }),
              "Failed to open file: " + quoted(missing));
    // The three readers differ on content that is no certificate: readCertificateFile throws, this
    // one returns null, and the one for chains returns an empty string. All three throw when the
    // file cannot be read.
    EXPECT_FALSE(readDerCertificateFile(garbage));
    EXPECT_EQ(readCertificatesFile(garbage), "");
}

TEST_F(CertificateFiles, AChainFileGivesEveryCertificateInTurn)
{
    const std::string first = certtool_.selfSigned({-kHour, kDay}, "first");
    const std::string second = certtool_.selfSigned({-kHour, kDay}, "second");
    // The text around the certificates must be skipped, and their order in the file must be kept.
    const auto chain = certtool_.write("chain.pem", "leading text\n" + first + second + "trailing text\n");
    const auto derFile = writeBytes("one.der", certtool_.certificateDer(first));

    const std::string read = readCertificatesFile(chain);
    // The reader writes the certificates anew, so the expected text goes through the same two
    // conversions instead of using certtool's own PEM. The DER comparisons below make sure those
    // conversions changed nothing.
    const std::string firstPem = x509ToPem(pemToX509(first).get());
    const std::string secondPem = x509ToPem(pemToX509(second).get());
    EXPECT_EQ(read, firstPem + "\n" + secondPem + "\n");
    EXPECT_EQ(certtool_.certificateDer(firstPem), certtool_.certificateDer(first));
    EXPECT_EQ(certtool_.certificateDer(secondPem), certtool_.certificateDer(second));
    // From a chain each certificate is followed by an extra newline, as compared above; a DER file
    // gives the bare PEM without it.
    EXPECT_EQ(readCertificatesFile(derFile), firstPem);
}

} // namespace
