// Direct use of the crypt library as a reference for the engine's EVP objects.
#pragma once

#include <gtest/gtest.h>

#include <openssl/rand.h>

#include "EngineFixture.h"
#include "crypto/crypt.h"

namespace EngineTest {

// Holds one crypt context for the object's lifetime. The methods free the ciphers they create
// before they return, so none is left when the destructor frees the context.
class CryptReference {
public:
    CryptReference()
    {
        const crypt_callbacks callbacks = {entropy, nullptr, nullptr, nullptr};
        EXPECT_EQ(crypt_new(&callbacks, &ctx_), CRYPT_OK);
    }
    ~CryptReference() { crypt_free(ctx_); }
    // Both objects would free the same ctx_ if copying were allowed.
    CryptReference(const CryptReference &) = delete;
    CryptReference &operator=(const CryptReference &) = delete;

    // One-shot encryption (or decryption) of `data` as one crypt cipher context.
    Bytes crypt(unsigned id, const Bytes &key, crypt_cipher_params params, const Bytes &data, bool encrypt = true)
    {
        crypt_cipher *cipher = nullptr;
        EXPECT_EQ(crypt_cipher_new(ctx_, id, &cipher), CRYPT_OK);
        int rc = encrypt ? crypt_cipher_encrypt_init(cipher, key.data(), key.size(), &params)
                         : crypt_cipher_decrypt_init(cipher, key.data(), key.size(), &params);
        EXPECT_EQ(rc, CRYPT_OK);
        Bytes out(data.size());
        // The output has the size of the input. Empty input skips the cipher call, since data() of
        // an empty vector may be null, but a bad id or key still fails the checks above.
        if (!data.empty()) {
            EXPECT_EQ(encrypt ? crypt_cipher_encrypt(cipher, data.data(), out.data(), data.size())
                              : crypt_cipher_decrypt(cipher, data.data(), out.data(), data.size()),
                      CRYPT_OK);
        }
        crypt_cipher_free(cipher);
        return out;
    }

    Bytes mac(unsigned id, const Bytes &key, const Bytes &data, size_t length)
    {
        crypt_cipher *cipher = nullptr;
        EXPECT_EQ(crypt_cipher_new(ctx_, id, &cipher), CRYPT_OK);
        const crypt_mac_params params{};
        EXPECT_EQ(crypt_mac_init(cipher, key.data(), key.size(), &params), CRYPT_OK);
        EXPECT_EQ(crypt_mac_update(cipher, data.data(), data.size()), CRYPT_OK);
        Bytes out(length);
        // out is sized before this call, so the result keeps the requested size even if length is
        // written to.
        EXPECT_EQ(crypt_mac_final(cipher, out.data(), &length), CRYPT_OK);
        crypt_cipher_free(cipher);
        return out;
    }

    // The pointer is borrowed: it dies with this object and must not be freed by the caller.
    crypt_ctx *context() { return ctx_; }

private:
    // Turns RAND_bytes' success value 1 into 0, and its failure values into 1.
    static int entropy(void *buffer, size_t length)
    {
        return RAND_bytes(static_cast<unsigned char *>(buffer), static_cast<int>(length)) == 1 ? 0 : 1;
    }
    crypt_ctx *ctx_ = nullptr;
};

}  // namespace EngineTest
