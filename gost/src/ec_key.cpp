/*
 * Stores, checks, draws and exports GOST R 34.10 keys behind a C interface. A key enters either as
 * caller bytes, optionally checked, or as a random scalar, and is kept as little-endian limbs
 * together with a flag byte saying which parts hold data. The public point is derived only when
 * first asked for, under a per-key spin lock, and then stays in the object. Coordinates or scalar
 * are written before the flags that announce them, so the flags are the last step of every
 * successful change.
 */
#include "ec_key_object.h"

#include "context.h"
#include "ec_point.h"
#include "memory.h"

#include <atomic>

namespace gost::ec {

namespace {

// Bounds the loop in randomScalar, so a source stuck on unusable output ends in an error instead
// of hanging.
constexpr int kMaxDraws = 32;

uint8_t loadFlags(const crypt_ec_key* key)
{
    // atomic_ref needs a non-const object, but this only loads. The acquire pairs with the release
    // in storeFlags: a thread that sees kHasPublic also sees the x and y written before it.
    return std::atomic_ref<uint8_t>(const_cast<uint8_t&>(key->flags)).load(std::memory_order_acquire);
}

void storeFlags(crypt_ec_key* key, uint8_t flags)
{
    std::atomic_ref<uint8_t>(key->flags).store(flags, std::memory_order_release);
}

// Holds the key's lock byte for one scope: exchange returns 0 only to the thread that changed it
// from free to taken. Copying is deleted because a second destructor would release a lock another
// thread may hold by then.
class SpinLock {
public:
    explicit SpinLock(uint8_t& byte) : lock_(byte)
    {
        while (lock_.exchange(1, std::memory_order_acquire) != 0) {
        }
    }
    ~SpinLock() { lock_.store(0, std::memory_order_release); }
    SpinLock(const SpinLock&) = delete;
    SpinLock& operator=(const SpinLock&) = delete;

private:
    std::atomic_ref<uint8_t> lock_;
};

// Leaves the decoded coordinates in x and y even on refusal; checkKeyParts compares them later.
// The input is x followed by y, each c.bytes long and little-endian.
bool validPublicBytes(const Curve& c, const uint8_t* pub, limb_t* x, limb_t* y)
{
    mp::fromBytes(x, c.limbs, pub, c.bytes);
    mp::fromBytes(y, c.limbs, pub + c.bytes, c.bytes);
    return validPublicPoint(c, x, y);
}

// Whether a secret scalar lies in [1, q - 1], with the same operations for every value; only the
// verdict is revealed.
bool secretInScalarRange(const Curve& c, const limb_t* k)
{
    limb_t difference[maxLimbs];
    const limb_t belowQ = mp::sub(difference, k, c.q, c.limbs);
    wipe(difference, sizeof difference);
    const limb_t nonZero = !mp::isZero(k, c.limbs);
    return declassified(belowQ & nonZero) != 0;
}

// The checks of a private key (and of a public key given with it) before they are stored.
int checkKeyParts(const Curve& c, const uint8_t* pub, const uint8_t* priv)
{
    Temporaries s;
    mp::fromBytes(s.k, c.limbs, priv, c.bytes);
    // Must come before mulBase, which reduces its scalar mod q: q + 1 would otherwise give the
    // same point as 1 and pass the comparison below.
    if (!secretInScalarRange(c, s.k))
        return CRYPT_INVALID_KEY;
    if (!pub)
        return CRYPT_OK;
    if (!validPublicBytes(c, pub, s.r, s.s))
        return CRYPT_INVALID_KEY;
    if (!mulBase(c, s.x, s.y, s.k))
        return CRYPT_COMPUTATION_FAILED;
    // d G is the public key of d.
    declassify(s.x, sizeof s.x);
    declassify(s.y, sizeof s.y);
    if (!mp::equal(s.x, s.r, c.limbs) || !mp::equal(s.y, s.s, c.limbs))
        return CRYPT_INVALID_KEY;
    return CRYPT_OK;
}

// Reads a private key reduced mod q, so that the ladder over the bits of q sees all of it.
void storePrivate(crypt_ec_key* key, const uint8_t* priv)
{
    const Curve& c = *key->curve;
    limb_t raw[maxLimbs];
    mp::fromBytes(raw, c.limbs, priv, c.bytes);
    scalarReduce(c, key->d, raw, c.limbs);
    wipe(raw, sizeof raw);
}

// On entry *len is the room in out, on return the size needed, even on failure. With room 32 for a
// 64-byte key, *len becomes 64, nothing is copied and CRYPT_INVALID_LENGTH is returned; a null out
// just asks for the size.
int copyOut(const uint8_t* data, std::size_t size, uint8_t* out, std::size_t* len)
{
    const std::size_t room = *len;
    *len = size;
    if (!out)
        return CRYPT_OK;
    if (room < size)
        return CRYPT_INVALID_LENGTH;
    std::memcpy(out, data, size);
    return CRYPT_OK;
}

} // namespace

bool hasPrivate(const crypt_ec_key* key)
{
    return (loadFlags(key) & kHasPrivate) != 0;
}

int ensurePublic(crypt_ec_key* key)
{
    SpinLock guard(key->lock);
    // Read under the lock, so a thread that waited here finds the point its predecessor stored and
    // does not derive it again.
    const uint8_t flags = loadFlags(key);
    if (flags & kHasPublic)
        return CRYPT_OK;
    if (!(flags & kHasPrivate))
        return CRYPT_NOT_INITIALIZED;
    limb_t x[maxLimbs], y[maxLimbs];
    // Works on locals, so a failure leaves the key unchanged. A stored d of 0, possible when a key
    // was set without check, gives infinity and ends here.
    if (!mulBase(*key->curve, x, y, key->d))
        return CRYPT_COMPUTATION_FAILED;
    declassify(x, sizeof x);
    declassify(y, sizeof y);
    mp::copy(key->x, x, maxLimbs);
    mp::copy(key->y, y, maxLimbs);
    storeFlags(key, flags | kHasPublic | kPublicValid);
    return CRYPT_OK;
}

bool validPublic(const crypt_ec_key* key)
{
    return (loadFlags(key) & kPublicValid) != 0 || validPoint(*key->curve, key->x, key->y);
}

int randomScalar(const Curve& c, crypt_random_fn source, limb_t* k)
{
    uint8_t bytes[8 * maxLimbs];
    int code = CRYPT_RNG_ERROR;
    for (int draw = 0; draw < kMaxDraws; ++draw) {
        // A failing callback ends the draw at once; only unusable values are drawn again.
        if (source(bytes, c.bytes) != 0)
            break;
        limb_t raw[maxLimbs];
        mp::fromBytes(raw, c.limbs, bytes, c.bytes);
        scalarReduce(c, k, raw, c.limbs);
        wipe(raw, sizeof raw);
        // Usable from 2 on; a refused draw is seen in the time anyway, so only that verdict is public.
        limb_t aboveOne = k[0] >> 1;
        // The shift dropped bit 0 of the lowest limb, so 0 and 1 both give 0 while 2 gives 1; the
        // higher limbs are merged in whole, so 2^64 counts as usable through k[1].
        for (std::size_t i = 1; i < c.limbs; ++i)
            aboveOne |= k[i];
        if (declassified(aboveOne) != 0) {
            code = CRYPT_OK;
            break;
        }
    }
    wipe(bytes, sizeof bytes);
    return code;
}

void digestToScalar(const Curve& c, limb_t* e, const uint8_t* digest)
{
    limb_t raw[maxLimbs];
    mp::fromBytes(raw, c.limbs, digest, c.bytes);
    scalarReduce(c, e, raw, c.limbs);
    if (mp::isZero(e, c.limbs))
        e[0] = 1;
}

} // namespace gost::ec

using namespace gost;

extern "C" {

size_t crypt_ec_key_size(unsigned curve)
{
    const ec::Curve* c = ec::findCurve(curve);
    return c ? c->bytes : 0;
}

size_t crypt_ec_pub_key_size(unsigned curve)
{
    // An unknown curve gives 0 here too.
    return 2 * crypt_ec_key_size(curve);
}

int crypt_ec_key_new(crypt_ctx* ctx, unsigned kind, unsigned curve, crypt_ec_key** out)
{
    if (!ctx || !out)
        return CRYPT_BAD_ARGS;
    if (kind != CRYPT_KEY_GOST3410)
        return CRYPT_BAD_ALG;
    const ec::Curve* c = ec::findCurve(curve);
    if (!c)
        return CRYPT_INVALID_PARAMSET;
    crypt_ec_key* key = create<crypt_ec_key>(ctx);
    if (!key)
        return CRYPT_NO_MEMORY;
    // The key keeps this pointer for its random callback and for its own release, so the context
    // must outlive the key.
    key->ctx = ctx;
    key->kind = kind;
    key->curveId = curve;
    key->curve = c;
    *out = key;
    return CRYPT_OK;
}

void crypt_ec_key_free(crypt_ec_key* key)
{
    if (key)
        destroy(key->ctx, key);
}

unsigned crypt_ec_key_get_kind(const crypt_ec_key* key)
{
    return key ? key->kind : 0;
}

unsigned crypt_ec_key_get_curve(const crypt_ec_key* key)
{
    return key ? key->curveId : 0;
}

int crypt_ec_key_set(crypt_ec_key* key, const uint8_t* pub, size_t pub_len, const uint8_t* priv, size_t priv_len,
                     bool check)
{
    if (!key)
        return CRYPT_BAD_ARGS;
    const ec::Curve& c = *key->curve;
    // With both lengths 0 the call counts as a public key, so it fails below on the null pointer
    // or the length instead of storing an empty key.
    const bool withPublic = pub_len != 0 || priv_len == 0;
    const bool withPrivate = priv_len != 0;
    if ((withPublic && !pub) || (withPrivate && !priv))
        return CRYPT_BAD_ARGS;
    if ((withPublic && pub_len != 2 * c.bytes) || (withPrivate && priv_len != c.bytes))
        return CRYPT_INVALID_LENGTH;
    // All refusals happen before the first write, so a rejected call leaves the previous key
    // intact.
    if (check) {
        mp::limb_t x[mp::maxLimbs], y[mp::maxLimbs];
        const int code = withPrivate ? ec::checkKeyParts(c, withPublic ? pub : nullptr, priv)
                                     : (ec::validPublicBytes(c, pub, x, y) ? CRYPT_OK : CRYPT_INVALID_KEY);
        if (code != CRYPT_OK)
            return code;
    }
    // Flags are rebuilt from zero: a new private key alone drops the old public point, which
    // ensurePublic then derives afresh, and a public key alone leaves no old d behind. No lock is
    // taken, so no other thread may use the key meanwhile.
    uint8_t flags = 0;
    wipe(key->d, sizeof key->d);
    if (withPrivate) {
        ec::storePrivate(key, priv);
        flags |= ec::kHasPrivate;
    }
    if (withPublic) {
        mp::fromBytes(key->x, mp::maxLimbs, pub, c.bytes);
        mp::fromBytes(key->y, mp::maxLimbs, pub + c.bytes, c.bytes);
        flags |= check ? ec::kHasPublic | ec::kPublicValid : ec::kHasPublic;
    }
    ec::storeFlags(key, flags);
    return CRYPT_OK;
}

int crypt_ec_key_get_public(crypt_ec_key* key, uint8_t* out, size_t* len)
{
    if (!key || !len)
        return CRYPT_BAD_ARGS;
    // May write the derived point into the key, hence the non-const parameter; even a size query
    // fails when the key holds neither part.
    if (const int code = ec::ensurePublic(key); code != CRYPT_OK)
        return code;
    const ec::Curve& c = *key->curve;
    uint8_t bytes[16 * mp::maxLimbs];
    mp::toBytes(bytes, c.bytes, key->x);
    mp::toBytes(bytes + c.bytes, c.bytes, key->y);
    return ec::copyOut(bytes, 2 * c.bytes, out, len);
}

int crypt_ec_key_get_private(const crypt_ec_key* key, uint8_t* out, size_t* len)
{
    if (!key || !len)
        return CRYPT_BAD_ARGS;
    if (!ec::hasPrivate(key))
        return CRYPT_NOT_INITIALIZED;
    const ec::Curve& c = *key->curve;
    uint8_t bytes[8 * mp::maxLimbs];
    // This is d as stored, reduced mod q, so a key set without check can read back different from
    // the bytes given.
    mp::toBytes(bytes, c.bytes, key->d);
    const int code = ec::copyOut(bytes, c.bytes, out, len);
    wipe(bytes, sizeof bytes);
    return code;
}

int crypt_ec_key_generate(crypt_ec_key* key)
{
    if (!key)
        return CRYPT_BAD_ARGS;
    if (!key->ctx->callbacks.random)
        return CRYPT_RNG_NOT_INITIALIZED;
    // Cleared before d is touched, so a failed draw leaves a key without either part, not the old
    // flags over a wiped scalar.
    ec::storeFlags(key, 0);
    wipe(key->d, sizeof key->d);
    const int code = ec::randomScalar(*key->curve, key->ctx->callbacks.random, key->d);
    if (code != CRYPT_OK) {
        // A refused draw can still be in d when randomScalar gives up.
        wipe(key->d, sizeof key->d);
        return code;
    }
    ec::storeFlags(key, ec::kHasPrivate);
    return CRYPT_OK;
}

} // extern "C"
