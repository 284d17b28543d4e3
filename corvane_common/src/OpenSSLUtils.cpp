#include "corvane/OpenSSLUtils.h"

#include "corvane/Exceptions.h"
#include "utils/SecureWipe.h"

#include <openssl/evp.h>

#include <array>
#include <memory>

namespace Corvane {
namespace {

constexpr const char* kStrongPasswordCipher = "magma-ctr";
// The bytes of the little-endian 32-bit word 0x5A1C93E7.
constexpr std::array<unsigned char, 4> kStrongPasswordIv = {0xE7, 0x93, 0x1C, 0x5A};

struct CipherContextFree {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
struct DigestContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// A derived key that is wiped when it goes out of scope, whatever the way out.
class WipedKey {
public:
    explicit WipedKey(std::vector<unsigned char> bytes) : bytes_(std::move(bytes)) {}
    ~WipedKey() { secureWipe(bytes_.data(), bytes_.size()); }
    WipedKey(const WipedKey&) = delete;
    WipedKey& operator=(const WipedKey&) = delete;
    const unsigned char* data() const { return bytes_.data(); }

private:
    std::vector<unsigned char> bytes_;
};

} // namespace

std::vector<unsigned char> sha256Digest(std::string_view text)
{
    const std::unique_ptr<EVP_MD_CTX, DigestContextFree> context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
        throw OpensslError("Can't init hash context");
    if (EVP_DigestUpdate(context.get(), text.data(), text.size()) != 1)
        throw OpensslError("Can't create hash");
    std::vector<unsigned char> digest(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest.data(), &length) != 1)
        throw OpensslError("Can't get hash result");
    digest.resize(length);
    return digest;
}

SecureString decryptString(const std::vector<unsigned char>& cipherText, const SecureString& keySource)
{
    const WipedKey key(sha256Digest(keySource));
    const EVP_CIPHER* cipher = EVP_get_cipherbyname(kStrongPasswordCipher);
    if (cipher == nullptr)
        throw OpensslError("Can't find cipher");
    const std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree> context(EVP_CIPHER_CTX_new());
    if (!context)
        throw OpensslError("Can't create new cipher context.");
    if (EVP_DecryptInit_ex(context.get(), cipher, nullptr, key.data(), kStrongPasswordIv.data()) != 1)
        throw OpensslError("Can't init decrypt context");

    SecureString plain(
        cipherText.size() + static_cast<std::size_t>(EVP_CIPHER_CTX_get_block_size(context.get())), '\0');
    auto* out = reinterpret_cast<unsigned char*>(plain.data());
    int written = 0;
    if (EVP_DecryptUpdate(context.get(), out, &written, cipherText.data(),
                          static_cast<int>(cipherText.size())) != 1)
        throw OpensslError("Can't decrypt data");
    int finalWritten = 0;
    if (EVP_DecryptFinal_ex(context.get(), out + written, &finalWritten) != 1)
        throw OpensslError("Can't get decrypt result");
    plain.resize(static_cast<std::size_t>(written + finalWritten));
    return plain;
}

} // namespace Corvane
