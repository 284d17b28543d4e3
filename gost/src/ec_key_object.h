// The GOST R 34.10 key object as the key, signature and agreement routines see it.
#pragma once

#include "ec_curve.h"
#include "memory.h"
#include "gost/ec_key.h"

#include <cstdint>

struct crypt_ec_key {
    crypt_ctx* ctx;
    unsigned kind;
    unsigned curveId;
    const gost::ec::Curve* curve;
    gost::mp::limb_t d[gost::mp::maxLimbs];
    gost::mp::limb_t x[gost::mp::maxLimbs];
    gost::mp::limb_t y[gost::mp::maxLimbs];
    // kHasPrivate | kHasPublic | kPublicValid; the public bits may be set while other threads read
    // the key.
    uint8_t flags;
    // Spin lock of the on-demand public key, taken by atomic exchange.
    uint8_t lock;
};

namespace gost::ec {

inline constexpr uint8_t kHasPrivate = 1;
inline constexpr uint8_t kHasPublic = 2;
// The public point is known to lie in the group of G: derived from the private key, or checked.
inline constexpr uint8_t kPublicValid = 4;

bool hasPrivate(const crypt_ec_key* key);
// Whether the public point lies in the group of G: known where it was derived or set with a check,
// else checked on each call.
bool validPublic(const crypt_ec_key* key);
// Derives the public key from the private one when it is missing: 0, 1 without a private key,
// 8 when the multiplication fails.
int ensurePublic(crypt_ec_key* key);

// A scalar in [2, q - 1] from `source`, at most 32 draws: 0, or 4 when the callback fails or no
// draw is usable.
int randomScalar(const Curve& c, crypt_random_fn source, limb_t* k);
// The digest as a little-endian number mod q, with 0 taken as 1.
void digestToScalar(const Curve& c, limb_t* e, const uint8_t* digest);

// The nonce, the products and every other temporary of one operation, zeroed on every way out.
struct Temporaries {
    limb_t k[maxLimbs];
    limb_t e[maxLimbs];
    limb_t r[maxLimbs];
    limb_t s[maxLimbs];
    limb_t t[maxLimbs];
    limb_t x[maxLimbs];
    limb_t y[maxLimbs];
    limb_t product[mp::maxProductLimbs];
    uint8_t bytes[16 * maxLimbs];
    Temporaries() = default;
    Temporaries(const Temporaries&) = delete;
    Temporaries& operator=(const Temporaries&) = delete;
    ~Temporaries() { wipe(this, sizeof *this); }
};

} // namespace gost::ec
