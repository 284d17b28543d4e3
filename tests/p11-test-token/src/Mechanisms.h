// The mechanisms the module offers, and the key operations behind them (OpenSSL 3).
#pragma once

#include "Attributes.h"

namespace TestToken {

struct Mechanism {
    CK_MECHANISM_TYPE type;
    CK_KEY_TYPE keyType;
    CK_KEY_TYPE otherKeyType;  // a second key type it takes, else CK_UNAVAILABLE_INFORMATION
    CK_ULONG minKeySize, maxKeySize;
    CK_FLAGS flags;

    bool takes(CK_KEY_TYPE type) const { return type == keyType || type == otherKeyType; }
};

// Every mechanism of the module.
const Mechanism* findMechanism(CK_MECHANISM_TYPE type);
const Mechanism* mechanisms(CK_ULONG& count);

// Key pair generation: the templates' attributes plus the key values and the standard defaults.
CK_RV generateKeyPair(CK_MECHANISM_TYPE mechanism, Attributes& publicKey, Attributes& privateKey);

// Single-part signing and decryption; with output null only outputLength is set.
CK_RV sign(CK_MECHANISM_TYPE mechanism, const Bytes& parameter, const Attributes& key, const Bytes& data,
           unsigned char* output, CK_ULONG& outputLength);
CK_RV decrypt(CK_MECHANISM_TYPE mechanism, const Bytes& parameter, const Attributes& key, const Bytes& input,
              unsigned char* output, CK_ULONG& outputLength);
// A derived key's value, the key type a template without CKA_KEY_TYPE gets, and whether the
// key is readable (not sensitive, extractable) unless the template says otherwise.
struct DerivedKey {
    Bytes value;
    CK_KEY_TYPE keyType = CKK_GENERIC_SECRET;
    bool readable = false;
};
// ECDH, VKO or KEG of the private key and the peer key in the mechanism's parameter.
CK_RV deriveKey(CK_MECHANISM_TYPE mechanism, const Bytes& parameter, const Attributes& key, DerivedKey& derived);

// Single-part digest; with output null only outputLength is set.
CK_RV digest(CK_MECHANISM_TYPE mechanism, const Bytes& data, unsigned char* output, CK_ULONG& outputLength);

CK_RV randomBytes(unsigned char* buffer, CK_ULONG length);

}  // namespace TestToken
