/*
 * Renders data objects, public keys and certificates from a token as readable text, and holds the
 * tables that give PKCS#11 enumeration values their names. Each object description requests a
 * fixed set of attributes in one call and then appends its lines through small helpers that write
 * "none" for what is absent. The lines are gathered under a common guard, so a failure midway
 * keeps the earlier lines and adds the reason. Certificates are also decoded with OpenSSL to show
 * validity, subject and issuer, and their raw bytes are printed as PEM.
 */
#include "corvane/details/DescriptionGenerator.h"

#include "TokenObjectTemplates.h"

#include "corvane/Exceptions.h"
#include "corvane/ObjectId.h"
#include "corvane/OpenSSLUtils.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <openssl/asn1.h>
#include <openssl/evp.h>
#include <openssl/objects.h>

#include <functional>
#include <initializer_list>
#include <locale>
#include <memory>
#include <sstream>
#include <utility>

namespace Corvane::details {

namespace p11 = kestova::pkcs11;
using p11::AttributeOf;
using p11::AttributeType;

namespace {

// Callers spell out Enum because it cannot be deduced from the nested braces of the rows.
template <typename Enum>
std::map<Enum, std::string> nameTable(std::initializer_list<std::pair<Enum, const char*>> rows)
{
    std::map<Enum, std::string> table;
    for (const auto& [value, name] : rows)
        table.emplace(value, name);  // a value already named keeps its first name
    return table;
}

}  // namespace

// Built in this order before main runs.
const std::map<p11::ObjectClass, std::string> objectClassNames = nameTable<p11::ObjectClass>({
    {p11::ObjectClass::data, "data"},
    {p11::ObjectClass::cert, "cert"},
    {p11::ObjectClass::publicKey, "publicKey"},
    {p11::ObjectClass::privateKey, "privateKey"},
    {p11::ObjectClass::secretKey, "secretKey"},
    {p11::ObjectClass::hwFeature, "hwFeature"},
    {p11::ObjectClass::domainParameters, "domainParameters"},
    {p11::ObjectClass::mechanism, "mechanism"},
});

// Used for the "Key type" line of a public key; a type without a row here is shown as a
// hexadecimal number.
const std::map<p11::KeyType, std::string> keyTypeNames = nameTable<p11::KeyType>({
    {p11::KeyType::ec, "ec"},
    {p11::KeyType::gost28147, "gost28147"},
    {p11::KeyType::gostr3410, "gostr3410"},
    {p11::KeyType::gostr3410_512, "gostr3410_512"},
    {p11::KeyType::rsa, "rsa"},
});

const std::map<p11::CertificateCategory, std::string> certificateCategoryNames =
    nameTable<p11::CertificateCategory>({
        {p11::CertificateCategory::unspecified, "unspecified"},
        {p11::CertificateCategory::tokenUser, "tokenUser"},
        {p11::CertificateCategory::authority, "authority"},
        {p11::CertificateCategory::otherEntity, "otherEntity"},
    });

// Used for the "Certificate type" line, with the same fallback to a number.
const std::map<p11::CertificateType, std::string> certificateTypeNames = nameTable<p11::CertificateType>({
    {p11::CertificateType::x509, "x509"},
    {p11::CertificateType::x509AttrCert, "x509AttrCert"},
    {p11::CertificateType::wtls, "wtls"},
});

const std::map<p11::UserType, std::string> userTypeNames = nameTable<p11::UserType>({
    {p11::UserType::user, "user"},
    {p11::UserType::so, "so"},
});

const std::map<p11::SessionState, std::string> sessionStateNames = nameTable<p11::SessionState>({
    {p11::SessionState::publicRO, "publicRO"},
    {p11::SessionState::userRO, "userRO"},
    {p11::SessionState::publicRW, "publicRW"},
    {p11::SessionState::userRW, "userRW"},
    {p11::SessionState::soRW, "soRW"},
});

const std::map<p11::HwFeatureType, std::string> hwFeatureTypeNames = nameTable<p11::HwFeatureType>({
    {p11::HwFeatureType::monotonicCounter, "monotonicCounter"},
    {p11::HwFeatureType::clock, "clock"},
    {p11::HwFeatureType::uesrInterface, "uesrInterface"},
    {p11::HwFeatureType::vendorTokenInfo, "vendorTokenInfo"},
    {p11::HwFeatureType::vendorEmitentKey, "vendorEmitentKey"},
    {p11::HwFeatureType::vendorSecureCounter, "vendorSecureCounter"},
    {p11::HwFeatureType::vendorNdefTag, "vendorNdefTag"},
    {p11::HwFeatureType::vendorRng, "vendorRng"},
    {p11::HwFeatureType::vendorPinPolicy, "vendorPinPolicy"},
});

using A = AttributeType;
// Row order matters where two enumerators share one value, as PKCS#11 does for CKA_ECDSA_PARAMS
// and CKA_EC_PARAMS: the earlier row gives the name.
const std::map<AttributeType, std::string> attributeTypeNames = nameTable<AttributeType>({
    {A::class_, "class_"},
    {A::token, "token"},
    {A::private_, "private_"},
    {A::label, "label"},
    {A::application, "application"},
    {A::value, "value"},
    {A::objectId, "objectId"},
    {A::certificateType, "certificateType"},
    {A::issuer, "issuer"},
    {A::serialNumber, "serialNumber"},
    {A::acIssuer, "acIssuer"},
    {A::owner, "owner"},
    {A::attrTypes, "attrTypes"},
    {A::trusted, "trusted"},
    {A::certificateCategory, "certificateCategory"},
    {A::javaMidpSecurityDomain, "javaMidpSecurityDomain"},
    {A::url, "url"},
    {A::hashOfSubjectPublicKey, "hashOfSubjectPublicKey"},
    {A::hashOfIssuerPublicKey, "hashOfIssuerPublicKey"},
    {A::checkValue, "checkValue"},
    {A::keyType, "keyType"},
    {A::subject, "subject"},
    {A::id, "id"},
    {A::sensitive, "sensitive"},
    {A::encrypt, "encrypt"},
    {A::decrypt, "decrypt"},
    {A::wrap, "wrap"},
    {A::unwrap, "unwrap"},
    {A::sign, "sign"},
    {A::signRecover, "signRecover"},
    {A::verify, "verify"},
    {A::verifyRecover, "verifyRecover"},
    {A::derive, "derive"},
    {A::startDate, "startDate"},
    {A::endDate, "endDate"},
    {A::modulus, "modulus"},
    {A::modulusBits, "modulusBits"},
    {A::publicExponent, "publicExponent"},
    {A::privateExponent, "privateExponent"},
    {A::prime_1, "prime_1"},
    {A::prime_2, "prime_2"},
    {A::exponent_1, "exponent_1"},
    {A::exponent_2, "exponent_2"},
    {A::coefficient, "coefficient"},
    {A::prime, "prime"},
    {A::subprime, "subprime"},
    {A::base, "base"},
    {A::primeBits, "primeBits"},
    {A::subprimeBits, "subprimeBits"},
    {A::subPrimeBits, "subPrimeBits"},
    {A::valueBits, "valueBits"},
    {A::valueLen, "valueLen"},
    {A::extractable, "extractable"},
    {A::local, "local"},
    {A::neverExtractable, "neverExtractable"},
    {A::alwaysSensitive, "alwaysSensitive"},
    {A::keyGenMechanism, "keyGenMechanism"},
    {A::modifiable, "modifiable"},
    {A::ecdsaParams, "ecdsaParams"},
    {A::ecParams, "ecParams"},
    {A::ecPoint, "ecPoint"},
    {A::secondaryAuth, "secondaryAuth"},
    {A::authPinFlags, "authPinFlags"},
    {A::alwaysAuthenticate, "alwaysAuthenticate"},
    {A::wrapWithTrusted, "wrapWithTrusted"},
    {A::wrapTemplate, "wrapTemplate"},
    {A::unwrapTemplate, "unwrapTemplate"},
    {A::otpFormat, "otpFormat"},
    {A::otpLength, "otpLength"},
    {A::otpTimeInterval, "otpTimeInterval"},
    {A::otpUserFriendlyMode, "otpUserFriendlyMode"},
    {A::otpChallengeRequirement, "otpChallengeRequirement"},
    {A::otpTimeRequirement, "otpTimeRequirement"},
    {A::otpCounterRequirement, "otpCounterRequirement"},
    {A::otpPinRequirement, "otpPinRequirement"},
    {A::otpCounter, "otpCounter"},
    {A::otpTime, "otpTime"},
    {A::otpUserIdentifier, "otpUserIdentifier"},
    {A::otpServiceIdentifier, "otpServiceIdentifier"},
    {A::otpServiceLogo, "otpServiceLogo"},
    {A::otpServiceLogoType, "otpServiceLogoType"},
    {A::hwFeatureType, "hwFeatureType"},
    {A::resetOnInit, "resetOnInit"},
    {A::hasReset, "hasReset"},
    {A::pixel_X, "pixel_X"},
    {A::pixel_Y, "pixel_Y"},
    {A::resolution, "resolution"},
    {A::charRows, "charRows"},
    {A::charColumns, "charColumns"},
    {A::color, "color"},
    {A::bitsPerPixel, "bitsPerPixel"},
    {A::charSets, "charSets"},
    {A::encodingMethods, "encodingMethods"},
    {A::mimeTypes, "mimeTypes"},
    {A::mechanismType, "mechanismType"},
    {A::requiredCmsAttributes, "requiredCmsAttributes"},
    {A::defaultCmsAttributes, "defaultCmsAttributes"},
    {A::supportedCmsAttributes, "supportedCmsAttributes"},
    {A::allowedMechanisms, "allowedMechanisms"},
    {A::gost3410Params, "gost3410Params"},
    {A::gost3411Params, "gost3411Params"},
    {A::vendorCurrentTokenInterface, "vendorCurrentTokenInterface"},
    {A::vendorSupportedTokenInterface, "vendorSupportedTokenInterface"},
    {A::vendorModelName, "vendorModelName"},
    {A::vendorSupportCommonStorageTechnologies, "vendorSupportCommonStorageTechnologies"},
    {A::vendorSupportAdditionalStoragesCount, "vendorSupportAdditionalStoragesCount"},
    {A::vendorPinPolicyMinLength, "vendorPinPolicyMinLength"},
    {A::vendorPinPolicyHistoryDepth, "vendorPinPolicyHistoryDepth"},
    {A::vendorPinPolicyAllowDefaultPinUsage, "vendorPinPolicyAllowDefaultPinUsage"},
    {A::vendorPinPolicyDigitRequired, "vendorPinPolicyDigitRequired"},
    {A::vendorPinPolicyUppercaseRequired, "vendorPinPolicyUppercaseRequired"},
    {A::vendorPinPolicyLowercaseRequired, "vendorPinPolicyLowercaseRequired"},
    {A::vendorPinPolicySpecCharRequired, "vendorPinPolicySpecCharRequired"},
    {A::vendorPinPolicyDiffCharsRequired, "vendorPinPolicyDiffCharsRequired"},
    {A::vendorOstraCspContainerId, "vendorOstraCspContainerId"},
});

using I = p11::VendorCurrentTokenInterface;
const std::map<I, std::string> vendorCurrentTokenInterfaceNames = nameTable<I>({
    {I::vendorInterfaceTypeUsb, "vendorInterfaceTypeUsb"},
    {I::vendorInterfaceTypeBt, "vendorInterfaceTypeBt"},
    {I::vendorInterfaceTypeUart, "vendorInterfaceTypeUart"},
    {I::vendorInterfaceTypeIso, "vendorInterfaceTypeIso"},
    {I::vendorInterfaceTypeNfcTypeB, "vendorInterfaceTypeNfcTypeB"},
    {I::vendorInterfaceTypeNfcTypeA, "vendorInterfaceTypeNfcTypeA"},
    {I::vendorInterfaceTypeSpi, "vendorInterfaceTypeSpi"},
    {I::vendorInterfaceTypeUnknown, "vendorInterfaceTypeUnknown"},
});

namespace {

// PEM bodies are broken into lines of 64 characters.
constexpr std::size_t kPemLineLength = 64;
// Stands in the subject and issuer lines when the value is absent or cannot be decoded, but in the
// body only when it is absent.
constexpr const char* kNoCertificateData = "Unable to get Certificate data";

// Treats an absent attribute and an empty text alike, so a line never ends in a blank value.
template <AttributeType T>
std::string textOrNone(const p11::AttributeMap& attributes)
{
    const auto* text = readAttribute<T>(attributes);
    return text == nullptr || text->value().empty() ? "none" : text->value();
}

// Covers the absent attribute itself and leaves the empty one to toHexOrNone, so both read "none".
template <AttributeType T>
std::string hexOrNone(const p11::AttributeMap& attributes)
{
    const auto* bytes = readAttribute<T>(attributes);
    return bytes == nullptr ? "none" : toHexOrNone(bytes->value());
}

// An enumeration value by its name; a value outside the table by its number.
template <AttributeType T, typename Enum>
std::string nameOrNone(const p11::AttributeMap& attributes, const std::map<Enum, std::string>& names)
{
    const auto* value = readAttribute<T>(attributes);
    if (value == nullptr)
        return "none";
    const auto named = names.find(value->value());
    if (named != names.end())
        return named->second;
    // The cast to CK_ULONG lets the enumeration value be streamed as a number; 48 without a row
    // comes out as "0x30".
    std::ostringstream number;
    number << "0x" << std::hex << static_cast<CK_ULONG>(value->value());
    return number.str();
}

// Pairs a boolean attribute with the word printed when it is true.
struct Flag {
    AttributeType type;
    const char* word;
};

// The words of the flags that are present and true, joined with ", "; "none" without any. Every
// flag is a CK_BBOOL, so its one byte is read whatever its attribute class.
std::string flagWords(const p11::AttributeMap& attributes, std::initializer_list<Flag> flags)
{
    std::string words;
    for (const Flag& flag : flags) {
        const p11::Attribute* attribute = attributes.find(flag.type);
        // The size is checked before the byte is read, so an attribute with an empty or longer
        // value counts as not set instead of being read wrongly.
        if (attribute == nullptr || attribute->size() != sizeof(CK_BBOOL) ||
            *static_cast<const CK_BBOOL*>(attribute->data()) == CK_FALSE)
            continue;
        // The separator goes in front of each word but the first: with local and extractable true
        // and private false, the result is "local, extractable".
        if (!words.empty())
            words += ", ";
        words += flag.word;
    }
    return words.empty() ? "none" : words;
}

// Runs the block's steps; a failure ends the block with the reason, keeping the lines before it.
std::string collectBlock(const std::function<void(std::string&)>& steps)
{
    // Declared outside the try so that the lines already appended survive a failure. The steps
    // append whole lines, so a line whose value throws while being worked out is left out
    // entirely.
    std::string block;
    try {
        steps(block);
    } catch (const std::exception& error) {
        block += std::string("Can't collect object information: ") + error.what() + "\n";
    } catch (...) {
        // Reached by dottedNumber, among others, which throws a string literal and not a
        // std::exception.
        block += "Can't collect object information due to unknown error\n";
    }
    return block;
}

struct X509Free {
    void operator()(X509* certificate) const { X509_free(certificate); }
};

// Shows the time as the certificate states it, in UTC, with no shift to local time. Callers skip
// empty times before coming here.
std::string validityTime(const ASN1_TIME* time)
{
    std::tm parts{};
    if (ASN1_TIME_to_tm(time, &parts) != 1)
        throw OpensslError("Can't convert certificate time");
    return formatTime(parts);
}

std::string pemBody(const std::vector<unsigned char>& der)
{
    // Base64 turns every 3 bytes, or a last part of them, into 4 characters, and EVP_EncodeBlock
    // adds a terminating NUL. For 100 bytes that is 4 * 34 + 1 = 137.
    std::string base64(4 * ((der.size() + 2) / 3) + 1, '\0');
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(base64.data()), der.data(),
                                        static_cast<int>(der.size()));
    // The returned count leaves out the NUL, so this trims it off: 137 becomes 136 in the example
    // above.
    base64.resize(static_cast<std::size_t>(written));
    std::string body = "-----BEGIN CERTIFICATE-----\n";
    // The last line may be shorter, as 136 characters give lines of 64, 64 and 8; substr stops at
    // the end of the text by itself.
    for (std::size_t at = 0; at < base64.size(); at += kPemLineLength)
        body += base64.substr(at, kPemLineLength) + "\n";
    return body + "-----END CERTIFICATE-----\n";
}

// NID to the short name shown; "INNLE" only where the crypto library knows it, so that unknown
// objects (NID_undef) never take its name.
const std::map<int, std::string>& nameEntryShortNames()
{
    // Filled once, on first use, and shared by later calls.
    static const std::map<int, std::string> names = [] {
        std::map<int, std::string> table = {
            {NID_commonName, "CN"},     {NID_surname, "SN"},
            {NID_givenName, "GN"},      {NID_countryName, "C"},
            {NID_stateOrProvinceName, "ST"}, {NID_localityName, "L"},
            {NID_streetAddress, "STREET"}, {NID_organizationName, "O"},
            {NID_organizationalUnitName, "OUN"}, {NID_title, "T"},
            {NID_pkcs9_emailAddress, "E"}, {NID_OGRN, "OGRN"},
            {NID_SNILS, "SNILS"},       {NID_INN, "INN"},
            {NID_OGRNIP, "OGRNIP"},
        };
        if (const int innle = OBJ_sn2nid("INNLE"); innle != NID_undef)
            table.emplace(innle, "INNLE");
        return table;
    }();
    return names;
}

std::string dottedNumber(const ASN1_OBJECT* object)
{
    const int length = OBJ_obj2txt(nullptr, 0, object, 1);
    if (length <= 0)
        throw "Can't convert object identifier to text";
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    if (OBJ_obj2txt(text.data(), length + 1, object, 1) <= 0)
        throw "Can't convert object identifier to text";
    text.resize(static_cast<std::size_t>(length));
    return text;
}

// The locale that writes times, made once from the global locale of the first use.
const std::locale& timeLocale()
{
    // The locale takes ownership of the facet and deletes it, so the plain new needs no matching
    // delete. The format gives times like 2024-01-05 09:03:07.
    static const std::locale locale(std::locale(), new boost::posix_time::time_facet("%Y-%m-%d %H:%M:%S"));
    return locale;
}

}  // namespace

// An empty vector would otherwise give a line with nothing after its colon.
std::string toHexOrNone(const std::vector<unsigned char>& bytes)
{
    return bytes.empty() ? "none" : objectIdToHex(bytes);
}

// Returns one finished line, newline included; the caller must have requested the label attribute,
// or the line says "none".
std::string describeLabel(const p11::AttributeMap& attributes, const std::string& prefix)
{
    return prefix + "Label: " + textOrNone<AttributeType::label>(attributes) + "\n";
}

// Like describeLabel, it reads only what is already in the map and never goes to the token itself.
std::string describeId(const p11::AttributeMap& attributes, const std::string& prefix)
{
    return prefix + "ID: " + hexOrNone<AttributeType::id>(attributes) + "\n";
}

std::string describeDataObject(const p11::Object& object, const std::string& prefix)
{
    return collectBlock([&](std::string& block) {
        // Appended before the token is read, so a failed read still shows which kind of object it
        // concerns. The heading has its own tab; the prefix applies only to the lines below it.
        block += "\tData Object:\n";
        const p11::AttributeMap attributes =
            object.getAttributes({AttributeType::objectId, AttributeType::label, AttributeType::application,
                                  AttributeType::private_, AttributeType::modifiable});
        block += prefix + "Object Id: " + hexOrNone<AttributeType::objectId>(attributes) + "\n";
        block += describeLabel(attributes, prefix);
        block += prefix + "Application: " + textOrNone<AttributeType::application>(attributes) + "\n";
        block += prefix + "Flags: " +
                 flagWords(attributes, {{AttributeType::private_, "private"}, {AttributeType::modifiable, "modifiable"}}) +
                 "\n";
        // The empty line separates this block from the next. A block that ends in a failure does
        // not get one.
        block += "\n";
    });
}

std::string describePublicKey(const p11::Object& object, const std::string& prefix)
{
    return collectBlock([&](std::string& block) {
        block += "\tPublic key Object:\n";
        // This list and the lines below must be kept in step: an attribute read below but not
        // requested here would show as "none", or its flag would be missing, without any error.
        const p11::AttributeMap attributes = object.getAttributes(
            {AttributeType::keyType, AttributeType::label, AttributeType::id, AttributeType::verify,
             AttributeType::encrypt, AttributeType::local, AttributeType::private_, AttributeType::sensitive,
             AttributeType::alwaysSensitive, AttributeType::extractable, AttributeType::neverExtractable,
             AttributeType::alwaysAuthenticate});
        block += prefix + "Key type: " + nameOrNone<AttributeType::keyType>(attributes, keyTypeNames) + "\n";
        block += describeLabel(attributes, prefix);
        block += describeId(attributes, prefix);
        block += prefix + "Usage: " +
                 flagWords(attributes, {{AttributeType::verify, "verify"}, {AttributeType::encrypt, "encrypt"}}) + "\n";
        // Flags appear in the order written here, not in the order the token returns them. A false
        // flag and one the token did not supply look the same.
        block += prefix + "Access: " +
                 flagWords(attributes, {{AttributeType::local, "local"},
                                        {AttributeType::private_, "private"},
                                        {AttributeType::sensitive, "sensitive"},
                                        {AttributeType::alwaysSensitive, "always sensitive"},
                                        {AttributeType::extractable, "extractable"},
                                        {AttributeType::neverExtractable, "never extractable"},
                                        {AttributeType::alwaysAuthenticate, "always-auth"}}) +
                 "\n";
        block += "\n";
    });
}

std::string describeCertificate(const p11::Object& object, const std::string& prefix)
{
    return collectBlock([&](std::string& block) {
        block += "\tCertificate Object:\n";
        // The value attribute holds the encoded certificate. It serves twice, for the decoded
        // lines and for the PEM body.
        const p11::AttributeMap attributes = object.getAttributes(
            {AttributeType::certificateType, AttributeType::label, AttributeType::id, AttributeType::value});
        block += prefix + "Certificate type: " +
                 nameOrNone<AttributeType::certificateType>(attributes, certificateTypeNames) + "\n";
        block += describeLabel(attributes, prefix);
        block += describeId(attributes, prefix);

        const auto* value = readAttribute<AttributeType::value>(attributes);
        // Stays empty both when the value is absent and when OpenSSL cannot decode it; neither
        // case throws, so the block goes on with substitute lines.
        std::unique_ptr<X509, X509Free> certificate;
        if (value != nullptr) {
            // d2i_X509 moves the pointer it is given past what it has read, so it gets a copy and
            // the vector's own data stays untouched.
            const unsigned char* next = value->value().data();
            certificate.reset(d2i_X509(nullptr, &next, static_cast<long>(value->value().size())));
        }
        if (certificate) {
            // The two validity lines are gathered apart and added together: if the end time cannot
            // be converted, the start line is not shown either, only the failure reason.
            std::string validity;
            // A time of zero length is left out instead of being converted, so the certificate can
            // show one validity line or none.
            if (const ASN1_TIME* start = X509_get0_notBefore(certificate.get()); ASN1_STRING_length(start) != 0)
                validity += prefix + "Validity starts: " + validityTime(start) + "\n";
            if (const ASN1_TIME* end = X509_get0_notAfter(certificate.get()); ASN1_STRING_length(end) != 0)
                validity += prefix + "Validity ends: " + validityTime(end) + "\n";
            block += validity;
            // The name belongs to the certificate and is only borrowed here, so it must be used
            // while the certificate is alive and must not be freed.
            block += prefix + "Subject: " + describeName(X509_get_subject_name(certificate.get())) + "\n";
            block += prefix + "Issuer: " + describeName(X509_get_issuer_name(certificate.get())) + "\n";
        } else {
            block += prefix + "Subject: " + kNoCertificateData + "\n";
            block += prefix + "Issuer: " + kNoCertificateData + "\n";
        }
        block += prefix + "Certificate Body:\n";
        // Depends on the value and not on the decoding, so bytes that OpenSSL could not read as a
        // certificate are still printed in full.
        block += value != nullptr ? pemBody(value->value()) : std::string(kNoCertificateData) + "\n";
        block += "\n";
    });
}

// Joins the entries in the order they are stored. Each one brings its own trailing space, so a
// name with CN "Test" and O "Lab" gives "CN=Test O=Lab " and a name without entries gives an empty
// text.
std::string describeName(const X509_NAME* name)
{
    std::string text;
    for (int i = 0; i < X509_NAME_entry_count(name); ++i)
        text += describeNameEntry(X509_NAME_get_entry(name, i));
    return text;
}

std::string describeNameEntry(const X509_NAME_ENTRY* entry)
{
    const ASN1_OBJECT* object = X509_NAME_ENTRY_get_object(entry);
    const ASN1_STRING* data = X509_NAME_ENTRY_get_data(entry);
    const auto& shortNames = nameEntryShortNames();
    const auto known = shortNames.find(OBJ_obj2nid(object));
    const std::string shortName = known != shortNames.end() ? known->second : dottedNumber(object);

    // ASN1_STRING_to_UTF8 allocates the buffer, and owned takes it over straight away so that it
    // is released even if building the text throws. On failure the pointer stays null and there is
    // nothing to release.
    unsigned char* utf8 = nullptr;
    const int length = ASN1_STRING_to_UTF8(&utf8, data);
    const std::unique_ptr<unsigned char, OpenSslDeleter> owned(utf8);
    // When the conversion fails, the entry shows its raw bytes, whatever their encoding. Both
    // forms pass the length explicitly, so a zero byte inside the value does not cut it short.
    const std::string value = length >= 0 && utf8 != nullptr
                                  ? std::string(reinterpret_cast<const char*>(utf8), static_cast<std::size_t>(length))
                                  : std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(data)),
                                                static_cast<std::size_t>(ASN1_STRING_length(data)));
    return shortName + "=" + value + " ";
}

// std::tm counts years from 1900 and months from 0, so tm_year 124 and tm_mon 0 become January
// 2024. The Boost date constructor throws on an impossible date such as 30 February; within a
// certificate block that ends the block with the reason.
std::string formatTime(const std::tm& time)
{
    const boost::posix_time::ptime when(
        boost::gregorian::date(static_cast<unsigned short>(time.tm_year + 1900),
                               static_cast<unsigned short>(time.tm_mon + 1), static_cast<unsigned short>(time.tm_mday)),
        boost::posix_time::time_duration(time.tm_hour, time.tm_min, time.tm_sec));
    std::ostringstream text;
    // The facet in this locale sets the format, so it must be in place before the time is written;
    // without it Boost would use its default form.
    text.imbue(timeLocale());
    text << when;
    return text.str();
}

}  // namespace Corvane::details
