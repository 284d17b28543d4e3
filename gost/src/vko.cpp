// The VKO key agreement of RFC 4357 and RFC 7836 over the key object.
#include "ec_key_object.h"
#include "ec_point.h"
#include "gost/digest.h"

namespace gost::ec {

namespace {

std::size_t hashSize(unsigned hashId)
{
    return hashId == CRYPT_HASH_STREEBOG512 ? 64 : 32;
}

// The hash ids that fit a curve size: Streebog-512 only on 512-bit curves, GOST R 34.11-94 only on
// 256-bit ones.
bool hashFitsCurve(unsigned hashId, const Curve& c)
{
    if (c.bytes == 32)
        return hashId != CRYPT_HASH_STREEBOG512;
    return hashId != CRYPT_HASH_GOST94_CRYPTOPRO && hashId != CRYPT_HASH_GOST94_TEST;
}

// K = ((d UKM mod q) cofactor mod q) peer; out = hash(x_K || y_K).
int agree(unsigned hashId, const crypt_ec_key* key, const uint8_t* peer, const uint8_t* ukm, std::size_t ukmLen,
          uint8_t* out)
{
    const Curve& c = *key->curve;
    Temporaries t;
    mp::fromBytes(t.k, c.limbs, ukm, ukmLen);
    if (ukmLen == 0)
        t.k[0] = 1;
    // A zero UKM is refused, which tells no more than the refusal.
    if (declassified(mp::isZero(t.k, c.limbs)))
        return CRYPT_BAD_ARGS;
    mp::fromBytes(t.x, c.limbs, peer, c.bytes);
    mp::fromBytes(t.y, c.limbs, peer + c.bytes, c.bytes);
    if (!validPublicPoint(c, t.x, t.y))
        return CRYPT_INVALID_KEY;
    mp::mul(t.product, key->d, t.k, c.limbs);
    scalarReduce(c, t.t, t.product, 2 * c.limbs);
    mp::setLimb(t.e, c.limbs, c.cofactor);
    scalarMul(c, t.t, t.t, t.e);
    if (!mulPoint(c, t.r, t.s, t.t, t.x, t.y) || !onCurve(c, t.r, t.s))
        return CRYPT_COMPUTATION_FAILED;
    mp::toBytes(t.bytes, c.bytes, t.r);
    mp::toBytes(t.bytes + c.bytes, c.bytes, t.s);
    crypt_hash(hashId, t.bytes, 2 * c.bytes, out);
    return CRYPT_OK;
}

} // namespace

} // namespace gost::ec

using namespace gost;

extern "C" {

int crypt_ec_vko(unsigned hash_id, crypt_ec_key* key, const uint8_t* peer, size_t peer_len, const uint8_t* ukm,
                 size_t ukm_len, uint8_t* out, size_t* out_len)
{
    if (!out_len || !peer || !key)
        return CRYPT_BAD_ARGS;
    if (!ec::hasPrivate(key))
        return CRYPT_NOT_INITIALIZED;
    if (!ukm && ukm_len != 0)
        return CRYPT_BAD_ARGS;
    const ec::Curve& c = *key->curve;
    if (peer_len != 2 * c.bytes || ukm_len > c.bytes)
        return CRYPT_INVALID_LENGTH;
    if (hash_id <= CRYPT_HASH_GOST94_TEST && !ec::hashFitsCurve(hash_id, c))
        return CRYPT_BAD_ARGS;
    if (hash_id > CRYPT_HASH_GOST94_TEST)
        return CRYPT_BAD_ALG;
    const std::size_t size = ec::hashSize(hash_id);
    const std::size_t room = *out_len;
    *out_len = size;
    if (!out)
        return CRYPT_OK;
    if (room < size)
        return CRYPT_INVALID_LENGTH;
    return ec::agree(hash_id, key, peer, ukm, ukm_len, out);
}

} // extern "C"
