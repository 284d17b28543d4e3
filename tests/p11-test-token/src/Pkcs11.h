// The standard PKCS#11 2.40 types, and the vendor values this module offers besides them.
#pragma once

#include <p11-kit/pkcs11.h>

#include <cstdint>
#include <vector>

namespace TestToken {

using Bytes = std::vector<unsigned char>;

// p11-kit's header disagrees with PKCS#11 2.40 on a few codes, so the codes this module returns
// that are past 0x1B0 or vendor-defined are written out here.
inline constexpr CK_RV kRvPinTooWeak = 0x1B8;
inline constexpr CK_RV kRvInappropriatePin = 0x8000000A;  // new PIN refused by the PIN policy
inline constexpr CK_RV kRvPinInHistory = 0x8000000B;      // new PIN used before

inline constexpr CK_HW_FEATURE_TYPE kHwVendorTokenInfo = 0x80000001;
inline constexpr CK_HW_FEATURE_TYPE kHwPinPolicy = 0x80000006;
inline constexpr CK_ATTRIBUTE_TYPE kAttrCommonStorage = 0x8000800D;      // flag
inline constexpr CK_ATTRIBUTE_TYPE kAttrAdditionalStorages = 0x8000800E; // CK_ULONG
inline constexpr CK_ATTRIBUTE_TYPE kAttrPolicyMinLength = 0x80003203;    // one byte

}  // namespace TestToken
