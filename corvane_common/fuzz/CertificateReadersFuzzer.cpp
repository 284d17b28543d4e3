// Certificates and their keys come from outside (files, tokens, the suite's tools): the readers
// must never crash, read past their input or leak, whatever the bytes, as PEM text or as DER.

#include "CertificateReading.h"
#include "corvane/details/DerOctetString.h"

#include <openssl/x509.h>

#include <cstdint>
#include <string>
#include <vector>

using namespace Corvane;
using CertificateReading::readCertificate;
using CertificateReading::tolerated;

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
