// Strict DER decoding of key material: a value is taken only when it encodes back to exactly the
// bytes it came from, so one key has one encoding (no trailing bytes, no constructed strings, no
// other BER forms).
#pragma once

#include <cstddef>

#include <openssl/crypto.h>

// Whether `value` encodes to exactly the `length` bytes at `in`.
template <typename T>
bool kv_eng_encodes_to(const T *value, int (*encode)(const T *, unsigned char **), const unsigned char *in,
                       size_t length)
{
    if (value == nullptr)
        return false;
    unsigned char *der = nullptr;
    int der_length = encode(value, &der);
    bool same = der_length > 0 && static_cast<size_t>(der_length) == length && CRYPTO_memcmp(der, in, length) == 0;
    // The bytes may be a private key.
    OPENSSL_clear_free(der, der_length > 0 ? static_cast<size_t>(der_length) : 0);
    return same;
}

// The value that the `length` bytes at `in` are the DER of, or null.
template <typename T>
T *kv_eng_decode_exact(T *(*decode)(T **, const unsigned char **, long), int (*encode)(const T *, unsigned char **),
                       void (*release)(T *), const unsigned char *in, size_t length)
{
    const unsigned char *p = in;
    T *value = in == nullptr ? nullptr : decode(nullptr, &p, static_cast<long>(length));
    if (value != nullptr && !kv_eng_encodes_to(value, encode, in, length)) {
        release(value);
        return nullptr;
    }
    return value;
}
