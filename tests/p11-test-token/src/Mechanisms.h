// The mechanisms the module offers, and the key operations behind them (OpenSSL 3).
#pragma once

#include "Attributes.h"

namespace TestToken {

struct Mechanism {
    CK_MECHANISM_TYPE type;
    CK_KEY_TYPE keyType;
    CK_ULONG minKeySize, maxKeySize;
    CK_FLAGS flags;
};

// Every mechanism of the module; GOST mechanisms join this table once the crypt library exists.
const Mechanism* findMechanism(CK_MECHANISM_TYPE type);
const Mechanism* mechanisms(CK_ULONG& count);

// Key pair generation: the templates' attributes plus the key values and the standard defaults.
CK_RV generateKeyPair(CK_MECHANISM_TYPE mechanism, Attributes& publicKey, Attributes& privateKey);

// Single-part signing and decryption; with output null only outputLength is set.
CK_RV sign(CK_MECHANISM_TYPE mechanism, const Bytes& parameter, const Attributes& key, const Bytes& data,
           unsigned char* output, CK_ULONG& outputLength);
CK_RV decrypt(CK_MECHANISM_TYPE mechanism, const Bytes& parameter, const Attributes& key, const Bytes& input,
              unsigned char* output, CK_ULONG& outputLength);
// ECDH: the shared secret of the private key and the peer point in the parameters.
CK_RV deriveEcdh(const Bytes& parameter, const Attributes& key, Bytes& secret);

CK_RV randomBytes(unsigned char* buffer, CK_ULONG length);

}  // namespace TestToken
