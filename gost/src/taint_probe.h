#pragma once
// Test-only secret branches for the constant-time check's build (GOST_TAINT_PROBES): each site
// branches on the secret value it is given when the check arms it, so that the check can show it
// reports a branch there. Elsewhere the calls are empty and vanish.

#include <cstddef>
#include <cstdint>

namespace gost::taint {

enum class Site {
    none,
    counterGamma64,  // the keystream of the 64-bit ciphers' counter modes (CNT, CTR)
    macValue,        // the running IMIT or OMAC value after each block
    mgmAccumulator,  // MGM's tag accumulator after each product
    kexp15Mac,       // the MAC of the key in KExp15
    kimp15Key,       // the key decrypted in KImp15, before its MAC is checked
};

#ifdef GOST_TAINT_PROBES
void arm(Site site);
void branchOn(Site site, const uint8_t* value, size_t len);
#else
inline void branchOn(Site, const uint8_t*, size_t) {}
#endif

}  // namespace gost::taint
