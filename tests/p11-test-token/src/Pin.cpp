/*
 * Turns a PIN into a random salt and a SHA-256 hash over the salt followed by the PIN, and checks
 * a later PIN by hashing it with the same salt. fromText draws a new salt, while fromStored reads
 * both parts back from the text that stored() writes. OpenSSL failures and malformed text leave as
 * exceptions.
 */
#include "Pin.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <stdexcept>

namespace TestToken {
namespace {

constexpr std::size_t kSaltSize = 16;

Bytes saltedHash(const Bytes& salt, std::string_view pin) {
    Bytes input(salt);
    input.insert(input.end(), pin.begin(), pin.end());
    Bytes hash(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    bool ok = EVP_Digest(input.data(), input.size(), hash.data(), &length, EVP_sha256(), nullptr) == 1;
    // The joined copy of the PIN is wiped before the result is checked, so it is cleared on the
    // failure path too.
    OPENSSL_cleanse(input.data(), input.size());
    if (!ok) throw std::runtime_error("SHA-256 failed");
    hash.resize(length);
    return hash;
}

std::string hex(const Bytes& bytes) {
    char* text = OPENSSL_buf2hexstr(bytes.data(), static_cast<long>(bytes.size()));
    std::string result;
    // OpenSSL puts colons between the bytes; they are dropped because fromStored splits at the
    // first colon.
    for (const char* c = text; c && *c; ++c)
        if (*c != ':') result += static_cast<char>(std::tolower(*c));
    OPENSSL_free(text);
    return result;
}

Bytes unhex(const std::string& text) {
    long length = 0;
    unsigned char* data = OPENSSL_hexstr2buf(text.c_str(), &length);
    if (!data) throw std::invalid_argument("PIN hash is not hexadecimal");
    Bytes bytes(data, data + length);
    OPENSSL_free(data);
    return bytes;
}

}  // namespace

Pin Pin::fromText(std::string_view pin) {
    Pin result;
    result.salt_.resize(kSaltSize);
    if (RAND_bytes(result.salt_.data(), kSaltSize) != 1) throw std::runtime_error("no random salt");
    result.hash_ = saltedHash(result.salt_, pin);
    return result;
}

Pin Pin::fromStored(const std::string& stored) {
    auto colon = stored.find(':');
    if (colon == std::string::npos) throw std::invalid_argument("PIN hash must be \"salt:hash\"");
    Pin result;
    result.salt_ = unhex(stored.substr(0, colon));
    result.hash_ = unhex(stored.substr(colon + 1));
    return result;
}

std::string Pin::stored() const { return hex(salt_) + ":" + hex(hash_); }

bool Pin::matches(std::string_view pin) const {
    // An unset PIN matches nothing, not even empty text.
    if (!isSet()) return false;
    Bytes candidate = saltedHash(salt_, pin);
    // The sizes are compared first because CRYPTO_memcmp reads one length from both buffers.
    return candidate.size() == hash_.size() && CRYPTO_memcmp(candidate.data(), hash_.data(), hash_.size()) == 0;
}

}  // namespace TestToken
