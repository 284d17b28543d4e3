// The public key of a crypt library key object, copied into an OpenSSL EC_KEY.
#include <openssl/crypto.h>
#include <openssl/err.h>

#include "crypto/crypt.h"
#include "crypto/ec.h"
#include "xteng_err.h"

static const char *const kv_eng_err_file = "engine/crypto/ec";

// Asks the library for the length, fetches the key into a buffer of that size and imports it. key
// must already have its group, which the import reads.
int kv_eng_set_ossl_pub_key_from_crypt(EC_KEY *key, crypt_ec_key *crypt_key)
{
    size_t length = 0;
    int rc = crypt_ec_key_get_public(crypt_key, nullptr, &length);
    if (rc != CRYPT_OK) {
        KV_ENG_ERR_CRYPT(KV_ENG_SET_OSSL_PUB_KEY_FROM_CRYPT, rc);
        return 0;
    }
    auto *buffer = static_cast<unsigned char *>(OPENSSL_malloc(length));
    if (buffer == nullptr) {
        KV_ENG_ERR(KV_ENG_SET_OSSL_PUB_KEY_FROM_CRYPT, ERR_R_MALLOC_FAILURE);
        return 0;
    }
    int ok = 0;
    // length goes in as the buffer's size, and its value after this call is what gets imported.
    rc = crypt_ec_key_get_public(crypt_key, buffer, &length);
    if (rc != CRYPT_OK)
        KV_ENG_ERR_CRYPT(KV_ENG_SET_OSSL_PUB_KEY_FROM_CRYPT, rc);
    else if (!kv_eng_set_ossl_pub_key_from_buf(key, buffer, length))
        KV_ENG_ERR(KV_ENG_SET_OSSL_PUB_KEY_FROM_CRYPT, ERR_R_INTERNAL_ERROR);
    else
        ok = 1;
    OPENSSL_free(buffer);
    return ok;
}
