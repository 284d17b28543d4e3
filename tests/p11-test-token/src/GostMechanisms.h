// GOST R 34.10 keys, signatures, VKO and KEG, and the GOST digests, computed with nettle so that
// the project's own GOST code is checked against an independent implementation.
//
// Byte orders are those of the vendor modules: CKA_VALUE of a public key is x || y, of a private
// key d, each little-endian; a digest given to CKM_GOSTR3410 is read as a little-endian number;
// a signature is s || r, each big-endian.
#pragma once

#include "Attributes.h"

namespace TestToken {

bool isGostKeyType(CK_KEY_TYPE type);
bool isGostSignMechanism(CK_MECHANISM_TYPE mechanism);

// Generates a key pair of the key type on the curve of the templates' CKA_GOSTR3410_PARAMS.
CK_RV generateGostKeyPair(CK_KEY_TYPE type, Attributes& publicKey, Attributes& privateKey);

// With output null only outputLength is set.
CK_RV signGost(CK_MECHANISM_TYPE mechanism, const Attributes& key, const Bytes& data, unsigned char* output,
               CK_ULONG& outputLength);

// VKO (CKM_GOSTR3410_DERIVE, the 2012 derive) or KEG from the private key and the mechanism's
// parameter; the secret is the derived key's CKA_VALUE.
CK_RV deriveGost(CK_MECHANISM_TYPE mechanism, const Bytes& parameter, const Attributes& key, Bytes& secret);

// The digest of a digest mechanism, or CKR_MECHANISM_INVALID.
CK_RV gostDigest(CK_MECHANISM_TYPE mechanism, const Bytes& data, Bytes& digest);
std::size_t gostDigestLength(CK_MECHANISM_TYPE mechanism);

}  // namespace TestToken
