#pragma once

// Small OpenSSL tasks of the token code. The GOST ciphers come from the engine that the
// application object makes OpenSSL's default.

#include "utils/SecureString.h"

#include <string_view>
#include <vector>

namespace Corvane {

// SHA-256 of the text's bytes; OpensslError on failure.
std::vector<unsigned char> sha256Digest(std::string_view text);

// The strong-password cipher: Magma in counter mode under the SHA-256 of the key source, with a
// fixed initialisation vector. OpensslError on failure.
SecureString decryptString(const std::vector<unsigned char>& cipherText, const SecureString& keySource);

} // namespace Corvane
