// Decodes untrusted bytes through the engine's GOST key methods: as a SubjectPublicKeyInfo, as a
// PKCS#8 private key, and as a key-transport blob in both formats given to a recipient key.
#include <cstddef>
#include <cstdint>

#include <openssl/engine.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include "kvengine/kv_engine.h"

namespace {

// Filled once by start() and shared by all inputs, so key generation is paid for once and the
// transport blobs all meet the same private key.
EVP_PKEY *recipient = nullptr;

// The engine stays loaded for the fuzzer's process.
bool start()
{
    if (kv_eng_load_engine() != 1)
        return false;
    ENGINE *engine = kv_eng_get0_engine();
    // Being the default lets calls that name no engine, such as d2i_PUBKEY, reach its key methods.
    // RAND is masked out, so random bytes do not come from the engine.
    if (ENGINE_init(engine) != 1 || ENGINE_set_default(engine, ENGINE_METHOD_ALL & ~ENGINE_METHOD_RAND) != 1)
        return false;
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_id(NID_id_GostR3410_2012_256, nullptr);
    bool ok = ctx != nullptr && EVP_PKEY_keygen_init(ctx) == 1 && EVP_PKEY_CTX_ctrl_str(ctx, "paramset", "B") == 1
              && EVP_PKEY_keygen(ctx, &recipient) == 1;
    EVP_PKEY_CTX_free(ctx);
    return ok;
}

void decodePublicKey(const uint8_t *data, size_t size)
{
    // d2i advances the pointer it is given, so it works on a copy.
    const unsigned char *p = data;
    EVP_PKEY *key = d2i_PUBKEY(nullptr, &p, static_cast<long>(size));
    if (key != nullptr) {
        // With der null, i2d allocates the buffer itself and the caller must free it.
        unsigned char *der = nullptr;
        if (i2d_PUBKEY(key, &der) > 0)
            OPENSSL_free(der);
        BIO *out = BIO_new(BIO_s_null());
        EVP_PKEY_print_public(out, key, 0, nullptr);
        BIO_free(out);
    }
    EVP_PKEY_free(key);
}

void decodePrivateKey(const uint8_t *data, size_t size)
{
    const unsigned char *p = data;
    PKCS8_PRIV_KEY_INFO *p8 = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(size));
    if (p8 == nullptr)
        return;
    EVP_PKEY *key = EVP_PKCS82PKEY(p8);
    if (key != nullptr) {
        PKCS8_PRIV_KEY_INFO *again = EVP_PKEY2PKCS8(key);
        PKCS8_PRIV_KEY_INFO_free(again);
    }
    EVP_PKEY_free(key);
    PKCS8_PRIV_KEY_INFO_free(p8);
}

void decodeTransport(const uint8_t *data, size_t size, const char *cipher)
{
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(recipient, nullptr);
    if (ctx != nullptr && EVP_PKEY_decrypt_init(ctx) == 1
        && (cipher == nullptr || EVP_PKEY_CTX_ctrl_str(ctx, "cipher", cipher) == 1)) {
        // gost_decrypt refuses an output buffer under 32 bytes before it parses the blob, so a
        // smaller one would leave the parsers unreached.
        unsigned char cek[32];
        size_t length = sizeof cek;
        EVP_PKEY_decrypt(ctx, cek, &length, data, size);
    }
    EVP_PKEY_CTX_free(ctx);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // start() runs on the first input only; if it fails, later inputs return at once too.
    static const bool started = start();
    if (!started)
        return 0;
    decodePublicKey(data, size);
    decodePrivateKey(data, size);
    decodeTransport(data, size, nullptr);
    decodeTransport(data, size, "kuznyechik");
    ERR_clear_error();
    return 0;
}
