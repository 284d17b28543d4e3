// GOST R 34.10 signing and verification over the key object.
#include "context.h"
#include "ec_key_object.h"
#include "ec_point.h"
#include "memory.h"

namespace gost::ec {

namespace {

constexpr int kMaxSignAttempts = 32;

// One signing attempt with the nonce in t.k: r = x(kG) mod q, s = r d + k e mod q; false when the
// attempt gives no point or a zero r or s.
bool signAttempt(const Curve& c, const limb_t* d, Temporaries& t)
{
    if (!mulBase(c, t.x, t.y, t.k))
        return false;
    scalarReduce(c, t.r, t.x, c.limbs);
    scalarMul(c, t.s, t.r, d);
    scalarMul(c, t.t, t.k, t.e);
    scalarAdd(c, t.s, t.s, t.t);
    // r and s are the signature, public once made; a zero one, never met in practice, is drawn again.
    declassify(t.r, sizeof t.r);
    declassify(t.s, sizeof t.s);
    return !mp::isZero(t.r, c.limbs) && !mp::isZero(t.s, c.limbs);
}

int sign(const crypt_ec_key* key, const uint8_t* digest, uint8_t* sig)
{
    const Curve& c = *key->curve;
    Temporaries t;
    digestToScalar(c, t.e, digest);
    for (int attempt = 0; attempt < kMaxSignAttempts; ++attempt) {
        if (randomScalar(c, key->ctx->callbacks.entropy, t.k) != CRYPT_OK)
            return CRYPT_RNG_ERROR;
        if (signAttempt(c, key->d, t)) {
            mp::toBytes(sig, c.bytes, t.r);
            mp::toBytes(sig + c.bytes, c.bytes, t.s);
            return CRYPT_OK;
        }
    }
    return CRYPT_COMPUTATION_FAILED;
}

bool inScalarRange(const Curve& c, const limb_t* v)
{
    return !mp::isZero(v, c.limbs) && mp::compare(v, c.q, c.limbs) < 0;
}

// C = z1 G + z2 Q with v = e^-1, z1 = s v, z2 = -r v (mod q); valid when x(C) mod q = r.
int verify(const crypt_ec_key* key, const uint8_t* digest, const uint8_t* sig)
{
    const Curve& c = *key->curve;
    Temporaries t;
    mp::fromBytes(t.r, c.limbs, sig, c.bytes);
    mp::fromBytes(t.s, c.limbs, sig + c.bytes, c.bytes);
    if (!inScalarRange(c, t.r) || !inScalarRange(c, t.s))
        return CRYPT_INVALID_SIGNATURE;
    digestToScalar(c, t.e, digest);
    mp::modInverse(t.t, t.e, c.q, c.limbs);
    scalarMul(c, t.k, t.s, t.t); // z1
    scalarMul(c, t.e, t.r, t.t);
    limb_t zero[maxLimbs] = {};
    mp::modSub(t.e, zero, t.e, c.q, c.limbs); // z2
    if (!mulDouble(c, t.x, t.y, t.k, t.e, key->x, key->y))
        return CRYPT_COMPUTATION_FAILED;
    scalarReduce(c, t.t, t.x, c.limbs);
    return mp::equal(t.t, t.r, c.limbs) ? CRYPT_OK : CRYPT_INVALID_SIGNATURE;
}

} // namespace

} // namespace gost::ec

using namespace gost;

extern "C" {

int crypt_ec_sign(crypt_ec_key* key, const uint8_t* digest, size_t digest_len, uint8_t* sig, size_t* sig_len)
{
    if (!key || !digest || !sig_len)
        return CRYPT_BAD_ARGS;
    if (key->kind != CRYPT_KEY_GOST3410)
        return CRYPT_UNSUPPORTED_ALG;
    if (!ec::hasPrivate(key))
        return CRYPT_INVALID_KEY;
    if (!hasEntropy(key->ctx))
        return CRYPT_RNG_NOT_INITIALIZED;
    const std::size_t size = key->curve->bytes;
    if (digest_len != size)
        return CRYPT_INVALID_LENGTH;
    const std::size_t room = *sig_len;
    *sig_len = 2 * size;
    if (!sig)
        return CRYPT_OK;
    if (room < 2 * size)
        return CRYPT_INVALID_LENGTH;
    return ec::sign(key, digest, sig);
}

int crypt_ec_verify(crypt_ec_key* key, const uint8_t* digest, size_t digest_len, const uint8_t* sig,
                    size_t sig_len)
{
    if (!key || !digest || !sig)
        return CRYPT_BAD_ARGS;
    if (key->kind != CRYPT_KEY_GOST3410)
        return CRYPT_UNSUPPORTED_ALG;
    if (const int code = ec::ensurePublic(key); code != CRYPT_OK)
        return code;
    const std::size_t size = key->curve->bytes;
    if (digest_len != size || sig_len != 2 * size)
        return CRYPT_INVALID_LENGTH;
    // A public key set without a check may lie outside the group of G.
    if (!ec::validPublic(key))
        return CRYPT_INVALID_KEY;
    return ec::verify(key, digest, sig);
}
} // extern "C"
