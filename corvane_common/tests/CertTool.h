#pragma once

// Certificates made by GnuTLS's certtool, the independent maker the certificate tests check the
// token code against. Everything lives in a temp directory of its own.

#include <testsupport/TempDir.h>

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

namespace CorvaneTest {

class CertTool {
public:
    // Validity in seconds from now; notBefore and notAfter are whole seconds in UTC.
    struct Validity {
        long fromNow;
        long untilNow;
    };

    // Makes the issuing CA (an ECDSA P-256 key and its self-signed certificate).
    CertTool();

    // A certificate for the public key (PEM "PUBLIC KEY" text), issued by the CA.
    std::string issue(const std::string& publicKeyPem, Validity validity, const std::string& commonName = "corvane test");
    // A self-signed certificate over a new key of certtool's key type ("ecdsa", "gost12-256", ...).
    std::string selfSigned(Validity validity, const std::string& commonName = "corvane test",
                           const std::string& keyType = "ecdsa");
    std::string selfSignedBetween(std::time_t notBefore, std::time_t notAfter, const std::string& commonName,
                                  const std::string& keyType = "ecdsa");
    // A certificate request over a new ECDSA key, as certtool writes it.
    std::string request(const std::string& commonName);

    // certtool's own conversions and reports.
    std::vector<unsigned char> certificateDer(const std::string& pem);
    std::string certificateInfo(const std::string& pem);
    std::string requestInfo(const std::string& pem);
    // Whether certtool verifies a self-signed certificate's signature with its own key.
    bool verifiesSelfSigned(const std::string& pem);

    std::filesystem::path write(const std::string& name, const std::string& content);
    const std::filesystem::path& directory() const { return directory_.path(); }

private:
    std::string newKey(const std::string& keyType = "ecdsa");
    std::filesystem::path writeTemplate(const std::string& commonName, std::time_t notBefore, std::time_t notAfter,
                                        bool ca);
    std::filesystem::path writeTemplate(const std::string& commonName, Validity validity, bool ca);
    // Runs certtool with the arguments in the directory; throws with its standard error on failure.
    std::string run(const std::string& arguments);

    TestSupport::TempDir directory_;
    int counter_ = 0;
};

} // namespace CorvaneTest
