/*
 * Gives PKCS#11 numbers distinct C++ types, so that an object class cannot be passed where a key
 * type is expected. Each enumeration is based on CK_ULONG, the width a module reads and writes,
 * which lets typed attributes hold the enumeration itself as the value. A module may write a
 * number that has no enumerator here, so code that switches on these types must handle unlisted
 * values.
 */
#pragma once

// PKCS#11 enumerations under the wrapper's names; values are those of the standard or, where
// marked, of the token maker's modules.

#include "kestova/pkcs11/Cryptoki.h"

namespace kestova::pkcs11 {

enum class ObjectClass : CK_ULONG {
    data = 0,
    cert = 1,
    publicKey = 2,
    privateKey = 3,
    secretKey = 4,
    hwFeature = 5,
    domainParameters = 6,
    mechanism = 7,
};

enum class CertificateType : CK_ULONG { x509 = 0, x509AttrCert = 1, wtls = 2 };

enum class CertificateCategory : CK_ULONG { unspecified = 0, tokenUser = 1, authority = 2, otherEntity = 3 };

enum class KeyType : CK_ULONG {
    rsa = 0,
    ec = 3,
    gostr3410 = 0x30,
    gost28147 = 0x32,
    gostr3410_512 = 0xD4321003,  // vendor
};

enum class HwFeatureType : CK_ULONG {
    monotonicCounter = 1,
    clock = 2,
    uesrInterface = 3,
    // The standard reserves values with the top bit (0x80000000) set for vendors, so these cannot
    // collide with the standard ones above.
    vendorTokenInfo = 0x80000001,
    vendorEmitentKey = 0x80000002,
    vendorSecureCounter = 0x80000003,
    vendorNdefTag = 0x80000004,
    vendorRng = 0x80000005,
    vendorPinPolicy = 0x80000006,
};

// Bit values of a token's interfaces (vendor).
enum class VendorCurrentTokenInterface : CK_ULONG {
    // Bits combine: 0x1 | 0x2 = 0x3 means USB and BT, though no enumerator equals 3.
    vendorInterfaceTypeUsb = 0x1,
    vendorInterfaceTypeBt = 0x2,
    vendorInterfaceTypeUart = 0x4,
    vendorInterfaceTypeIso = 0x8,
    vendorInterfaceTypeNfcTypeB = 0x20,
    vendorInterfaceTypeSpi = 0x40,
    vendorInterfaceTypeNfcTypeA = 0x80,
    // Has every bit set, so compare with it before testing single bits, which would all match.
    vendorInterfaceTypeUnknown = ~0UL,
};

enum class UserType : CK_ULONG { so = CKU_SO, user = CKU_USER };

enum class SessionState : CK_ULONG {
    publicRO = CKS_RO_PUBLIC_SESSION,
    userRO = CKS_RO_USER_FUNCTIONS,
    publicRW = CKS_RW_PUBLIC_SESSION,
    userRW = CKS_RW_USER_FUNCTIONS,
    soRW = CKS_RW_SO_FUNCTIONS,
};

}  // namespace kestova::pkcs11
