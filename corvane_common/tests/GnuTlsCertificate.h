#pragma once

#include <gnutls/abstract.h>
#include <gnutls/x509.h>

#include <ctime>
#include <stdexcept>
#include <string>
#include <vector>

namespace CorvaneTest {

// GnuTLS's own parse of a certificate, for the cross-checks.
class GnuTlsCertificate {
public:
    explicit GnuTlsCertificate(const std::string& pem)
    {
        gnutls_x509_crt_init(&certificate_);
        gnutls_datum_t data{reinterpret_cast<unsigned char*>(const_cast<char*>(pem.data())),
                            static_cast<unsigned>(pem.size())};
        if (gnutls_x509_crt_import(certificate_, &data, GNUTLS_X509_FMT_PEM) != 0)
            throw std::runtime_error("GnuTLS cannot read the certificate");
    }
    ~GnuTlsCertificate() { gnutls_x509_crt_deinit(certificate_); }
    GnuTlsCertificate(const GnuTlsCertificate&) = delete;
    GnuTlsCertificate& operator=(const GnuTlsCertificate&) = delete;

    std::vector<unsigned char> rawSubject() const
    {
        gnutls_datum_t subject{};
        gnutls_x509_crt_get_raw_dn(certificate_, &subject);
        std::vector<unsigned char> bytes(subject.data, subject.data + subject.size);
        gnutls_free(subject.data);
        return bytes;
    }
    std::time_t notBefore() const { return gnutls_x509_crt_get_activation_time(certificate_); }
    std::time_t notAfter() const { return gnutls_x509_crt_get_expiration_time(certificate_); }
    // The GOST public point as a token keeps it: x then y, each little-endian over the
    // coordinate's size.
    std::vector<unsigned char> gostPoint(std::size_t coordinateSize) const
    {
        gnutls_pubkey_t key;
        gnutls_pubkey_init(&key);
        gnutls_datum_t x{}, y{};
        gnutls_ecc_curve_t curve;
        gnutls_digest_algorithm_t digest;
        gnutls_gost_paramset_t paramset;
        const bool exported = gnutls_pubkey_import_x509(key, certificate_, 0) == 0 &&
                              gnutls_pubkey_export_gost_raw2(key, &curve, &digest, &paramset, &x, &y,
                                                             GNUTLS_EXPORT_FLAG_NO_LZ) == 0;
        gnutls_pubkey_deinit(key);
        if (!exported)
            throw std::runtime_error("GnuTLS gives no GOST point");
        // GnuTLS gives GOST coordinates least significant byte first, the order of the
        // certificate's key bytes; only the high zero bytes it leaves out need putting back.
        std::vector<unsigned char> point;
        for (const gnutls_datum_t* coordinate : {&x, &y}) {
            point.insert(point.end(), coordinate->data, coordinate->data + coordinate->size);
            point.resize(point.size() + coordinateSize - coordinate->size, 0);
            gnutls_free(coordinate->data);
        }
        return point;
    }
    int signatureAlgorithm() const { return gnutls_x509_crt_get_signature_algorithm(certificate_); }
    // The serial number's DER content bytes, big-endian, with a leading zero when the top bit is set.
    std::vector<unsigned char> serial() const
    {
        std::vector<unsigned char> bytes(40);
        std::size_t size = bytes.size();
        if (gnutls_x509_crt_get_serial(certificate_, bytes.data(), &size) != 0)
            throw std::runtime_error("GnuTLS gives no serial number");
        bytes.resize(size);
        return bytes;
    }
    std::string subject() const
    {
        gnutls_datum_t text{};
        gnutls_x509_crt_get_dn3(certificate_, &text, GNUTLS_X509_DN_FLAG_COMPAT);
        std::string dn(reinterpret_cast<const char*>(text.data), text.size);
        gnutls_free(text.data);
        return dn;
    }
    // Whether the certificate's signature verifies under its own key.
    bool selfSignatureVerifies() const
    {
        unsigned status = 1;
        return gnutls_x509_crt_verify(certificate_, &certificate_, 1, GNUTLS_VERIFY_ALLOW_UNSORTED_CHAIN, &status) == 0 &&
               status == 0;
    }

private:
    gnutls_x509_crt_t certificate_ = nullptr;
};

} // namespace CorvaneTest
