// TLSTREE (RFC 9189): per-record keys from a root key and the record sequence number, with the
// three level keys cached between records.

#include "gost/kdf.h"

#include "context.h"
#include "digest.h"
#include "gost/digest.h"
#include "memory.h"

#include <pthread.h>

#include <cstring>

// The mutex guards the keys, masks, flags and cache position, and also the one HMAC object that
// every derivation rekeys, so even deriving needs the lock.
struct crypt_tlstree {
    crypt_ctx* ctx;
    crypt_hmac* hmac;
    uint32_t flags;
    pthread_mutex_t mutex;
    // The sequence number the cached levels belong to; it means something only while kCached is
    // set.
    uint64_t last;
    crypt_tlstree_masks masks;
    uint8_t root[32];
    uint8_t levels[3][32];  // K1, K2, K3
};

namespace {

constexpr uint32_t kKeySet = 1;
constexpr uint32_t kCached = 2;

// 1 to 63 leading one bits followed by zero bits, tested without shifting.
bool isLeadingOnesMask(uint64_t mask)
{
    // For example, a mask ending in 0xF0 with all higher bits set gives low = 0x0F, and 0x0F &
    // 0x10 is 0, so it passes. All ones gives low = 0 and is refused.
    uint64_t low = ~mask;  // the trailing zeros become ones: it must be 2^k - 1 with 1 <= k <= 63
    return mask != 0 && low != 0 && (low & (low + 1)) == 0;
}

// KDF_j(K, x) = KDF_256(K, "level" j || 0x00 || x as 8 bytes big-endian), through the tree's HMAC.
int levelKey(crypt_tlstree* t, int level, const uint8_t* key, uint64_t x, uint8_t* out)
{
    // Five letters, the level digit and the zero byte fill indexes 0 to 6, so the number starts at
    // index 7 and ends at 14.
    uint8_t message[15] = {'l', 'e', 'v', 'e', 'l', static_cast<uint8_t>('0' + level), 0x00};
    for (int i = 0; i < 8; ++i) {
        message[7 + i] = static_cast<uint8_t>(x >> (56 - 8 * i));
    }
    // counter 1 || message || L = 256 bits
    const uint8_t counter = 1;
    const uint8_t lengthBits[2] = {0x01, 0x00};
    int rc = crypt_hmac_init(t->hmac, key, 32);
    if (rc != CRYPT_OK) {
        return rc;
    }
    crypt_hmac_update(t->hmac, &counter, 1);
    crypt_hmac_update(t->hmac, message, sizeof(message));
    crypt_hmac_update(t->hmac, lengthBits, sizeof(lengthBits));
    size_t len = 32;
    return crypt_hmac_final(t->hmac, out, &len);
}

int deriveLocked(crypt_tlstree* t, uint64_t seq)
{
    // Set bits mark where the two sequence numbers differ. If c3 clears only the low four bits,
    // going from 0x10 to 0x1F changes 0x0F and K3 still serves, while 0x1F to 0x20 changes 0x3F
    // and hits c3.
    uint64_t changed = seq ^ t->last;
    bool cached = t->flags & kCached;
    int rc = CRYPT_OK;
    int from;  // first level to recompute; 4 when the cached K3 serves
    // The masks are nested, so a change seen by c1 is also seen by c2 and c3. Testing the widest
    // level first finds the topmost stale key, and every key below it depends on it.
    if (!cached || (changed & t->masks.c1)) {
        from = 1;
    } else if (changed & t->masks.c2) {
        from = 2;
    } else if (changed & t->masks.c3) {
        from = 3;
    } else {
        from = 4;
    }
    const uint64_t masks[3] = {t->masks.c1, t->masks.c2, t->masks.c3};
    for (int level = from; level <= 3 && rc == CRYPT_OK; ++level) {
        // Starting at level 3, for instance, the parent is the cached K2 in levels[1].
        const uint8_t* parent = level == 1 ? t->root : t->levels[level - 2];
        rc = levelKey(t, level, parent, seq & masks[level - 1], t->levels[level - 1]);
    }
    if (rc == CRYPT_OK) {
        // Safe to advance on a cache hit too, since the bits under all three masks are unchanged.
        t->last = seq;
        t->flags |= kCached;
    } else {
        // A failure may leave new upper levels beside old lower ones, so the next call must start
        // again from the root.
        t->flags &= ~kCached;
    }
    return rc;
}

// Callers must check locked() before touching the tree; the destructor unlocks only what was
// acquired.
class Lock {
public:
    explicit Lock(pthread_mutex_t* m) : m_(m), ok_(pthread_mutex_lock(m) == 0) {}
    ~Lock()
    {
        if (ok_) {
            pthread_mutex_unlock(m_);
        }
    }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    bool locked() const { return ok_; }

private:
    pthread_mutex_t* m_;
    bool ok_;
};

int newTree(crypt_ctx* ctx, crypt_tlstree** out)
{
    auto* t = gost::create<crypt_tlstree>(ctx);
    if (!t) {
        return CRYPT_NO_MEMORY;
    }
    t->ctx = ctx;
    int rc = crypt_hmac_new(ctx, CRYPT_HASH_STREEBOG256, &t->hmac);
    if (rc == CRYPT_OK) {
        rc = gost::initMutex(&t->mutex);
        if (rc != CRYPT_OK) {
            crypt_hmac_free(t->hmac);
        }
    }
    if (rc != CRYPT_OK) {
        gost::destroy(ctx, t);
        return rc;
    }
    *out = t;
    return CRYPT_OK;
}

}  // namespace

int crypt_tlstree_new(crypt_ctx* ctx, crypt_tlstree** out)
{
    if (!ctx || !out) {
        return CRYPT_BAD_ARGS;
    }
    return newTree(ctx, out);
}

int crypt_tlstree_dup(const crypt_tlstree* src, crypt_tlstree** out)
{
    // This reads *out, so the caller must pass an initialised pointer, such as null.
    if (!src || !out || *out == src) {
        return CRYPT_BAD_ARGS;
    }
    crypt_tlstree* t = nullptr;
    int rc = newTree(src->ctx, &t);
    if (rc != CRYPT_OK) {
        return rc;
    }
    // Locking modifies the mutex, though the source's keys stay as they are. The copy keeps its
    // own HMAC object, which needs no state carried over because levelKey sets its key each time.
    auto* source = const_cast<crypt_tlstree*>(src);
    {
        Lock lock(&source->mutex);
        if (!lock.locked()) {
            crypt_tlstree_free(t);
            return CRYPT_INTERNAL;
        }
        t->flags = src->flags;
        t->last = src->last;
        t->masks = src->masks;
        std::memcpy(t->root, src->root, sizeof(t->root));
        std::memcpy(t->levels, src->levels, sizeof(t->levels));
    }
    *out = t;
    return CRYPT_OK;
}

void crypt_tlstree_free(crypt_tlstree* t)
{
    if (!t) {
        return;
    }
    pthread_mutex_destroy(&t->mutex);
    crypt_hmac_free(t->hmac);
    gost::destroy(t->ctx, t);  // wipes the root and level keys even without a reset
}

int crypt_tlstree_set_key(crypt_tlstree* t, const uint8_t* root_key, size_t key_len, const crypt_tlstree_masks* masks)
{
    if (!t || !root_key || !masks) {
        return CRYPT_BAD_ARGS;
    }
    if (key_len != 32) {
        return CRYPT_INVALID_LENGTH;
    }
    // Among leading-ones masks a larger value has more leading ones, so this numeric order
    // guarantees the nesting that deriveLocked relies on. Equal masks are accepted.
    if (!isLeadingOnesMask(masks->c1) || !isLeadingOnesMask(masks->c2) || !isLeadingOnesMask(masks->c3) ||
        masks->c1 > masks->c2 || masks->c2 > masks->c3) {
        return CRYPT_BAD_ARGS;
    }
    Lock lock(&t->mutex);
    if (!lock.locked()) {
        return CRYPT_INTERNAL;
    }
    std::memcpy(t->root, root_key, 32);
    t->masks = *masks;
    t->last = 0;
    // Plain assignment also drops kCached, so levels derived from a previous root or masks are not
    // reused.
    t->flags = kKeySet;
    return CRYPT_OK;
}

int crypt_tlstree_reset(crypt_tlstree* t)
{
    if (!t) {
        return CRYPT_BAD_ARGS;
    }
    Lock lock(&t->mutex);
    if (!lock.locked()) {
        return CRYPT_INTERNAL;
    }
    gost::wipe(t->root, sizeof(t->root));
    gost::wipe(t->levels, sizeof(t->levels));
    gost::clearHmacKey(t->hmac);
    // With kKeySet gone, deriving returns CRYPT_NOT_INITIALIZED until a key is set again.
    t->flags = 0;
    return CRYPT_OK;
}

int crypt_tlstree_derive(crypt_tlstree* t, uint64_t seq, uint8_t* out, size_t out_len)
{
    if (!t || !out) {
        return CRYPT_BAD_ARGS;
    }
    if (out_len != 32) {
        return CRYPT_INVALID_LENGTH;
    }
    Lock lock(&t->mutex);
    if (!lock.locked()) {
        return CRYPT_INTERNAL;
    }
    if (!(t->flags & kKeySet)) {
        return CRYPT_NOT_INITIALIZED;
    }
    int rc = deriveLocked(t, seq);
    if (rc == CRYPT_OK) {
        // Copied while the lock is held, because another thread's derivation may overwrite K3.
        std::memcpy(out, t->levels[2], 32);
    }
    return rc;
}
