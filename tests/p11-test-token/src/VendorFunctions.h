// The vendor function lists: the extended list (8-byte header, entry k at byte 8 + 8k) and the
// byte-packed JaCarta list (2-byte header, entry k at byte 2 + 8k). Entries not named here are
// traps: they report their index on stderr and in the call log and answer CKR_GENERAL_ERROR.
#pragma once

#include "Pkcs11.h"

namespace TestToken {

// Extended token information: a 256-byte record of 8-byte little-endian fields.
inline constexpr std::size_t kExtendedInfoSize = 256;
inline constexpr std::size_t kExtendedInfoSoAttemptsOffset = 0x58;
inline constexpr std::size_t kExtendedInfoUserAttemptsOffset = 0x68;
inline constexpr std::size_t kExtendedInfoTokenTypeOffset = 0xD0;
// JaCarta GOST PIN information: the user PIN's attempt limit and used attempts, unaligned.
inline constexpr std::size_t kJcGostPinLimitOffset = 108;
inline constexpr std::size_t kJcGostPinUsedOffset = 116;

void* extendedFunctionList();
void* jcFunctionList();

}  // namespace TestToken
