// What the token code reads from a decoded certificate, shared by the certificate fuzz targets:
// every reader must stand any certificate, whatever its fields hold.
#pragma once

#include "corvane/Exceptions.h"
#include "corvane/OpenSSLUtils.h"
#include "corvane/details/DescriptionGenerator.h"

#include <openssl/x509.h>

#include <ctime>

namespace CertificateReading {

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
inline void readCertificate(const X509* certificate)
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

} // namespace CertificateReading
