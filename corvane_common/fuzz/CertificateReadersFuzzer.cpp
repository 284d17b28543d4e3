// Certificates and their keys come from outside (files, tokens, the suite's tools): the readers
// must never crash, read past their input or leak, whatever the bytes, as PEM text or as DER.

#include "corvane/Exceptions.h"
#include "corvane/OpenSSLUtils.h"
#include "corvane/details/DerOctetString.h"
#include "corvane/details/DescriptionGenerator.h"

#include <openssl/x509.h>

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace {

using namespace Corvane;

template <typename Call>
void tolerated(Call&& call)
{
    try {
        call();
    } catch (const OpensslError&) {
    } catch (const CertificateExpiredException&) {
    } catch (const CertificateNotYetValidException&) {
    }
}

// Everything the token code reads from one decoded certificate.
void readCertificate(const X509* certificate)
{
    tolerated([&] { x509ToPem(certificate); });
    tolerated([&] { subjectToDer(certificate); });
    tolerated([&] { certificateTimeLeft(certificate); });
    tolerated([&] { checkCertificateValidity(certificate); });
    // The description shows names and times; its own failures are exceptions of any kind.
    try {
        details::describeName(X509_get_subject_name(certificate));
        details::describeName(X509_get_issuer_name(certificate));
        std::tm parts{};
        if (ASN1_TIME_to_tm(X509_get0_notAfter(certificate), &parts) == 1)
            details::formatTime(parts);
    } catch (...) {
    }
    const EvpPkeyPtr key(X509_get_pubkey(const_cast<X509*>(certificate)));
    if (!key)
        return;
    tolerated([&] { publicKeyValue(key.get()); });
    if (isRsaKey(key.get())) {
        tolerated([&] { rsaKeyParameter(key.get(), "n"); });
        tolerated([&] { rsaKeyParameter(key.get(), "e"); });
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::vector<unsigned char> bytes(data, data + size);
    const std::string text(reinterpret_cast<const char*>(data), size);

    details::derOctetStringContents(bytes.data(), bytes.size());
    tolerated([&] { derToPem(bytes); });
    tolerated([&] { publicKeyFromPem(text); });
    tolerated([&] {
        if (const X509Ptr certificate = pemToX509(text))
            readCertificate(certificate.get());
    });
    const unsigned char* next = bytes.data();
    if (const X509Ptr certificate{d2i_X509(nullptr, &next, static_cast<long>(bytes.size()))})
        readCertificate(certificate.get());
    return 0;
}
