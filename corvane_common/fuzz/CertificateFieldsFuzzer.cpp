// Certificates built from chosen fields (version, serial, names with their string types, validity
// times, the subject's key), signed and encoded properly, some fields deliberately malformed, then
// read as DER and as PEM by the token code: the fuzzer's bytes reach the readers' own checks
// instead of stopping in libcrypto's decoder.

#include "CertificateReading.h"
#include "gost_fields.h"

#include <openssl/err.h>
#include <openssl/x509.h>

#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

namespace {

using namespace Corvane;
using gost_fields::bytes;

constexpr int kNameFields[] = {NID_commonName,       NID_organizationName, NID_organizationalUnitName,
                               NID_countryName,      NID_localityName,     NID_stateOrProvinceName,
                               NID_pkcs9_emailAddress, NID_serialNumber,   NID_title,
                               NID_surname,          NID_givenName,        NID_userId,
                               NID_undef};
constexpr int kStringTypes[] = {V_ASN1_UTF8STRING, V_ASN1_PRINTABLESTRING, V_ASN1_IA5STRING, V_ASN1_BMPSTRING,
                                V_ASN1_T61STRING,  V_ASN1_UNIVERSALSTRING, V_ASN1_OCTET_STRING, V_ASN1_NUMERICSTRING};

template <class Table>
auto pick(FuzzedDataProvider& in, const Table& table)
{
    return table[in.ConsumeIntegralInRange<size_t>(0, std::size(table) - 1)];
}

constexpr int kSignatureAlgorithms[] = {NID_sha256WithRSAEncryption, NID_ecdsa_with_SHA256,
                                        NID_id_tc26_signwithdigest_gost3410_2012_256,
                                        NID_id_tc26_signwithdigest_gost3410_2012_512, NID_id_GostR3411_94_with_GostR3410_2001};

void addNameEntry(FuzzedDataProvider& in, X509_NAME* name)
{
    int field = pick(in, kNameFields);
    int type = pick(in, kStringTypes);
    bytes value = in.ConsumeBytes<unsigned char>(in.ConsumeIntegralInRange<size_t>(0, 64));
    // -1 starts a new RDN at the end; 1 adds the value to the previous RDN (multi-valued).
    int set = in.ConsumeIntegralInRange(0, 3) == 0 ? 1 : -1;
    if (field != NID_undef) {
        X509_NAME_add_entry_by_NID(name, field, type, value.data(), static_cast<int>(value.size()), -1, set);
        return;
    }
    const std::string oid = "1.2.643.100." + std::to_string(in.ConsumeIntegralInRange(0, 200));
    X509_NAME_add_entry_by_txt(name, oid.c_str(), type, value.data(), static_cast<int>(value.size()), -1, set);
}

void fillName(FuzzedDataProvider& in, X509_NAME* name)
{
    for (int entries = in.ConsumeIntegralInRange(0, 6); entries > 0; --entries)
        addNameEntry(in, name);
}

// A validity time: an offset from now, a time text (which may be refused), or raw content under a
// time tag, which no decoder checks.
void setTime(FuzzedDataProvider& in, ASN1_TIME* time)
{
    switch (in.ConsumeIntegralInRange(0, 3)) {
    case 0:
    case 1:
        X509_time_adj_ex(time, in.ConsumeIntegralInRange(-200000, 200000), in.ConsumeIntegral<int32_t>() % 86400,
                         nullptr);
        break;
    case 2:
        ASN1_TIME_set_string_X509(time, in.ConsumeRandomLengthString(20).c_str());
        break;
    default: {
        const std::string raw = in.ConsumeRandomLengthString(20);
        ASN1_STRING_set(time, raw.data(), static_cast<int>(raw.size()));
        time->type = in.ConsumeBool() ? V_ASN1_UTCTIME : V_ASN1_GENERALIZEDTIME;
        break;
    }
    }
}

void setSerial(FuzzedDataProvider& in, X509* certificate)
{
    bytes value = in.ConsumeBytes<unsigned char>(in.ConsumeIntegralInRange<size_t>(0, 24));
    BIGNUM* number = BN_bin2bn(value.data(), static_cast<int>(value.size()), nullptr);
    if (number != nullptr && in.ConsumeBool())
        BN_set_negative(number, 1);
    ASN1_INTEGER* serial = number == nullptr ? nullptr : BN_to_ASN1_INTEGER(number, nullptr);
    if (serial != nullptr)
        X509_set_serialNumber(certificate, serial);
    ASN1_INTEGER_free(serial);
    BN_free(number);
}

// The subject's key: an RSA or ECDSA key, a GOST key of a curve, or a GOST key field built from
// chosen parts (parameter sets, point) by the engine fuzzers' builder.
void setKey(FuzzedDataProvider& in, X509* certificate)
{
    const gost_fields::curve& curve = gost_fields::pick_curve(in);
    switch (in.ConsumeIntegralInRange(0, 3)) {
    case 0:
        X509_set_pubkey(certificate, gost_fields::foreign_key(in));
        break;
    case 1:
        X509_set_pubkey(certificate, curve.key);
        break;
    default:
        // Written into the certificate's own field as built, decodable or not.
        gost_fields::set_gost_spki(in, curve, X509_get_X509_PUBKEY(certificate));
        break;
    }
}

// No reader checks the signature: its algorithm and bytes are chosen, nothing is signed.
void setSignature(FuzzedDataProvider& in, X509* certificate)
{
    const ASN1_BIT_STRING* signature = nullptr;
    const X509_ALGOR* outer = nullptr;
    X509_get0_signature(&signature, &outer, certificate);
    const int algorithm = pick(in, kSignatureAlgorithms);
    for (const X509_ALGOR* field : {outer, X509_get0_tbs_sigalg(certificate)})
        X509_ALGOR_set0(const_cast<X509_ALGOR*>(field), OBJ_nid2obj(algorithm), V_ASN1_UNDEF, nullptr);
    const bytes value = in.ConsumeBytes<unsigned char>(in.ConsumeIntegralInRange<size_t>(1, 128));
    ASN1_BIT_STRING_set(const_cast<ASN1_BIT_STRING*>(signature), const_cast<unsigned char*>(value.data()),
                        static_cast<int>(value.size()));
}

X509Ptr buildCertificate(FuzzedDataProvider& in)
{
    X509Ptr certificate(X509_new());
    if (!certificate)
        return nullptr;
    X509_set_version(certificate.get(), in.ConsumeIntegralInRange<long>(-1, 3));
    setSerial(in, certificate.get());
    fillName(in, X509_get_subject_name(certificate.get()));
    if (in.ConsumeBool())
        X509_set_issuer_name(certificate.get(), X509_get_subject_name(certificate.get()));
    else
        fillName(in, X509_get_issuer_name(certificate.get()));
    setTime(in, X509_getm_notBefore(certificate.get()));
    setTime(in, X509_getm_notAfter(certificate.get()));
    setKey(in, certificate.get());
    setSignature(in, certificate.get());
    return certificate;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool started = gost_fields::start();
    if (!started)
        return 0;
    FuzzedDataProvider in(data, size);
    const X509Ptr built = buildCertificate(in);
    const bytes der = built ? gost_fields::der_of(built.get(), i2d_X509) : bytes{};
    const unsigned char* next = der.data();
    if (const X509Ptr certificate{der.empty() ? nullptr : d2i_X509(nullptr, &next, static_cast<long>(der.size()))}) {
        CertificateReading::readCertificate(certificate.get());
        CertificateReading::tolerated([&] {
            if (const X509Ptr again = pemToX509(x509ToPem(certificate.get())))
                CertificateReading::readCertificate(again.get());
        });
    }
    ERR_clear_error();
    return 0;
}
