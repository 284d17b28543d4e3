#pragma once
// Cipher and MAC drivers over the public API for the mode, MAC and cross-check tests.

#include "CryptTest.h"
#include "gost/cipher.h"
#include "implementation.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace CryptTest {

struct CipherDeleter {
    void operator()(crypt_cipher* c) const { crypt_cipher_free(c); }
};
using CipherPtr = std::unique_ptr<crypt_cipher, CipherDeleter>;

CipherPtr newCipher(crypt_ctx* ctx, unsigned id);

crypt_cipher_params modeParams(uint32_t mode, const Bytes& iv, uint32_t keyChange = CRYPT_KEY_CHANGE_DEFAULT,
                               uint64_t section = 0);

// Runs the whole input through a fresh context, in pieces ending at the given split points.
Bytes runCipher(crypt_ctx* ctx, unsigned id, bool encrypt, const Bytes& key, const crypt_cipher_params& p,
                const Bytes& input, const std::vector<size_t>& splits = {});

Bytes runMac(crypt_ctx* ctx, unsigned id, const Bytes& key, const crypt_mac_params& p, const Bytes& msg,
             const std::vector<size_t>& splits = {});

// Two split points chosen from the seed, for random cross-checks.
std::vector<size_t> randomSplits(size_t len, uint32_t seed);

// Cipher id of a published S-box name, or 0 for a set that has no cipher id.
unsigned gost89IdOf(const std::string& sboxName);

// The tests of a suite derived from this run once on each implementation of the block ciphers
// (skipped where the processor lacks it); instantiate with the two below.
class OnEachCoreImplementation : public testing::TestWithParam<gost::Implementation> {
protected:
    void SetUp() override;
    void TearDown() override;
};

inline auto coreImplementations()
{
    return testing::Values(gost::Implementation::portable, gost::Implementation::vector);
}

std::string coreImplementationName(const testing::TestParamInfo<gost::Implementation>& info);

}  // namespace CryptTest
