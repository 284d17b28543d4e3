/*
 * Makes and inspects certificates by running the certtool program in a temporary directory. Public
 * methods write their input to files there, build a template where one is needed, pass the command
 * line to run() and read the output file or the printed text back. The constructor must succeed
 * first, since issue() signs with the ca.key and ca.pem it leaves behind. One counter, raised for
 * each new key, template or input, keeps the file names apart and also supplies the serial
 * numbers.
 */
#include "CertTool.h"

#include "utils/Commands.h"
#include "utils/Files.h"

#include <ctime>
#include <stdexcept>

namespace CorvaneTest {
namespace {

// Formats in UTC to match the TZ=UTC that run() sets; otherwise certtool would read the dates
// shifted by the local offset. A text such as "2030-01-02 03:04:05" takes 19 characters and fits
// the buffer.
std::string utcText(std::time_t when)
{
    std::tm parts{};
    gmtime_r(&when, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
    return text;
}

// Quotes a path for the shell. The path must not contain a single quote itself.
std::string quoted(const std::filesystem::path& path)
{
    return "'" + path.string() + "'";
}

} // namespace

CertTool::CertTool()
{
    run("--generate-privkey --key-type ecdsa --curve secp256r1 --outfile ca.key");
    // The CA is valid from a day ago, so certificates whose validity starts slightly in the past
    // still fall within it.
    const auto caTemplate = writeTemplate("corvane test CA", {-86400, 30L * 86400 * 365}, true);
    run("--generate-self-signed --load-privkey ca.key --template " + quoted(caTemplate) + " --outfile ca.pem");
}

std::string CertTool::newKey(const std::string& keyType)
{
    const std::string name = "key" + std::to_string(++counter_) + ".pem";
    // The curve option goes with ecdsa only; other key types are named by --key-type alone.
    run("--generate-privkey --key-type " + keyType + (keyType == "ecdsa" ? " --curve secp256r1" : "") +
        " --outfile " + name);
    return name;
}

std::filesystem::path CertTool::writeTemplate(const std::string& commonName, Validity validity, bool ca)
{
    const std::time_t now = std::time(nullptr);
    // Both ends are counted from one reading of the clock, so the length of the validity is exact.
    return writeTemplate(commonName, now + validity.fromNow, now + validity.untilNow, ca);
}

std::filesystem::path CertTool::writeTemplate(const std::string& commonName, std::time_t notBefore,
                                              std::time_t notAfter, bool ca)
{
    // The raised counter is both the serial number and the number in the template's file name.
    // Callers use the same value for their output file right after this call.
    std::string text = "cn = \"" + commonName + "\"\nserial = " + std::to_string(++counter_) +
                       "\nactivation_date = \"" + utcText(notBefore) + "\"\nexpiration_date = \"" +
                       utcText(notAfter) + "\"\n";
    text += ca ? "ca\ncert_signing_key\n" : "signing_key\ntls_www_client\n";
    return write("template" + std::to_string(counter_), text);
}

std::string CertTool::issue(const std::string& publicKeyPem, Validity validity, const std::string& commonName)
{
    // The counter rises twice here. After the constructor it is 1, so the first call writes
    // public2.pem, then template3 and issued3.pem.
    const auto key = write("public" + std::to_string(++counter_) + ".pem", publicKeyPem);
    const auto certificateTemplate = writeTemplate(commonName, validity, false);
    const std::string out = "issued" + std::to_string(counter_) + ".pem";
    run("--generate-certificate --load-pubkey " + quoted(key) + " --load-ca-privkey ca.key --load-ca-certificate ca.pem"
        " --template " + quoted(certificateTemplate) + " --outfile " + out);
    return readFileContents(directory() / out);
}

std::string CertTool::selfSigned(Validity validity, const std::string& commonName, const std::string& keyType)
{
    const std::time_t now = std::time(nullptr);
    return selfSignedBetween(now + validity.fromNow, now + validity.untilNow, commonName, keyType);
}

std::string CertTool::selfSignedBetween(std::time_t notBefore, std::time_t notAfter, const std::string& commonName,
                                        const std::string& keyType)
{
    // The key must be made before the template, because the output name takes the counter's value
    // after the template was written.
    const std::string key = newKey(keyType);
    const auto certificateTemplate = writeTemplate(commonName, notBefore, notAfter, false);
    const std::string out = "self" + std::to_string(counter_) + ".pem";
    run("--generate-self-signed --load-privkey " + key + " --template " + quoted(certificateTemplate) +
        " --outfile " + out);
    return readFileContents(directory() / out);
}

std::string CertTool::request(const std::string& commonName)
{
    const std::string key = newKey();
    // The template writer needs some validity, so a request gets one day from now.
    const auto requestTemplate = writeTemplate(commonName, {0, 86400}, false);
    const std::string out = "request" + std::to_string(counter_) + ".pem";
    run("--generate-request --load-privkey " + key + " --template " + quoted(requestTemplate) + " --outfile " + out);
    return readFileContents(directory() / out);
}

std::vector<unsigned char> CertTool::certificateDer(const std::string& pem)
{
    // Input and output share one number, as no template is written between them.
    const auto in = write("in" + std::to_string(++counter_) + ".pem", pem);
    const std::string out = "out" + std::to_string(counter_) + ".der";
    run("--certificate-info --infile " + quoted(in) + " --outder --outfile " + out);
    const std::string der = readFileContents(directory() / out);
    // The string serves only as a byte container; DER may hold zero bytes, so it is copied by its
    // full length.
    return {der.begin(), der.end()};
}

std::string CertTool::certificateInfo(const std::string& pem)
{
    const auto in = write("in" + std::to_string(++counter_) + ".pem", pem);
    return run("--certificate-info --infile " + quoted(in));
}

std::string CertTool::requestInfo(const std::string& pem)
{
    const auto in = write("in" + std::to_string(++counter_) + ".pem", pem);
    return run("--crq-info --infile " + quoted(in));
}

bool CertTool::verifiesSelfSigned(const std::string& pem)
{
    const auto in = write("in" + std::to_string(++counter_) + ".pem", pem);
    try {
        // The certificate is passed as its own CA, so its signature is checked with its own key.
        // Any failure of certtool counts as not verified.
        run("--verify --load-ca-certificate " + quoted(in) + " --infile " + quoted(in));
        return true;
    } catch (const std::runtime_error&) {
        return false;
    }
}

std::filesystem::path CertTool::write(const std::string& name, const std::string& content)
{
    writeFileContents(directory() / name, content);
    return directory() / name;
}

std::string CertTool::run(const std::string& arguments)
{
    const auto errors = directory() / "stderr";
    // The shell changes into the directory first, so bare file names in the arguments resolve
    // there. The arguments go to the shell as they are, so callers quote paths themselves.
    // Standard error goes to a file that each run overwrites, which keeps it out of the returned
    // output.
    const auto [status, output] =
        runCommand("cd " + quoted(directory()) + " && TZ=UTC certtool " + arguments + " 2>" + quoted(errors));
    if (status != 0)
        throw std::runtime_error("certtool " + arguments + " failed: " + readFileContents(errors));
    return output;
}

} // namespace CorvaneTest
