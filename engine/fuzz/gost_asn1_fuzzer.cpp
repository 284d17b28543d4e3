// Decodes untrusted DER (cipher parameters, key transport) as every GOST ASN.1 type.
#include <cstddef>
#include <cstdint>

#include "orig/gost_asn1.h"

namespace {

// Feeds the same input to seven decoders in turn and, where one accepts it, encodes the value
// again and releases it. The encoding is not compared with the input; the aim is only to run
// decoder, encoder and release function on whatever was accepted.
template <class T>
void roundTrip(const uint8_t *data, size_t size, T *(*decode)(T **, const unsigned char **, long),
               int (*encode)(const T *, unsigned char **), void (*release)(T *))
{
    // The decoder advances the pointer it is given, so it gets a copy and data stays at the start
    // for the next type.
    const unsigned char *p = data;
    T *value = decode(nullptr, &p, static_cast<long>(size));
    if (value == nullptr)
        return;
    unsigned char *der = nullptr;
    if (encode(value, &der) > 0)
        OPENSSL_free(der);
    release(value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    roundTrip(data, size, d2i_GOST_KEY_TRANSPORT, i2d_GOST_KEY_TRANSPORT, GOST_KEY_TRANSPORT_free);
    roundTrip(data, size, d2i_GOST_KEY_PARAMS, i2d_GOST_KEY_PARAMS, GOST_KEY_PARAMS_free);
    roundTrip(data, size, d2i_GOST_CIPHER_PARAMS, i2d_GOST_CIPHER_PARAMS, GOST_CIPHER_PARAMS_free);
    roundTrip(data, size, d2i_GOST2015_CIPHER_PARAMS, i2d_GOST2015_CIPHER_PARAMS, GOST2015_CIPHER_PARAMS_free);
    roundTrip(data, size, d2i_GOST_CLIENT_KEY_EXCHANGE_PARAMS, i2d_GOST_CLIENT_KEY_EXCHANGE_PARAMS,
              GOST_CLIENT_KEY_EXCHANGE_PARAMS_free);
    roundTrip(data, size, d2i_MASKED_GOST_KEY, i2d_MASKED_GOST_KEY, MASKED_GOST_KEY_free);
    roundTrip(data, size, d2i_PSKeyTransport_gost, i2d_PSKeyTransport_gost, PSKeyTransport_gost_free);
    return 0;
}
