// HMAC (RFC 2104, as R 50.1.113-2016 applies it) over the GOST digests.

#include "digest.h"
#include "memory.h"

#include <cstring>

// The padded key has to outlive init because final needs it again for the outer pass. The object
// owns its digest, and keyed tells whether keyBlock holds a usable key.
struct crypt_hmac {
    crypt_ctx* ctx;
    crypt_digest* digest;
    uint8_t keyBlock[64];
    size_t blockSize;
    bool keyed;
};

namespace {

constexpr uint8_t kInnerPad = 0x36;
constexpr uint8_t kOuterPad = 0x5C;

size_t blockSizeOf(unsigned id)
{
    return id == CRYPT_HASH_GOST94_CRYPTOPRO || id == CRYPT_HASH_GOST94_TEST ? 32 : 64;
}

// Restarts the digest with one block of key XOR pad. The local copy is wiped because XOR with the
// constant pad would give the key back.
void absorbPadded(crypt_hmac* h, uint8_t pad)
{
    uint8_t block[64];
    for (size_t i = 0; i < h->blockSize; ++i) {
        block[i] = h->keyBlock[i] ^ pad;
    }
    crypt_digest_init(h->digest);
    crypt_digest_update(h->digest, block, h->blockSize);
    gost::wipe(block, sizeof(block));
}

}  // namespace

// Until the next init, update then ignores its data and final reports CRYPT_NOT_INITIALIZED.
void gost::clearHmacKey(crypt_hmac* h)
{
    gost::wipe(h->keyBlock, sizeof(h->keyBlock));
    h->keyed = false;
}

int crypt_hmac_new(crypt_ctx* ctx, unsigned id, crypt_hmac** out)
{
    if (!ctx || !out) {
        return CRYPT_BAD_ARGS;
    }
    auto* h = gost::create<crypt_hmac>(ctx);
    if (!h) {
        return CRYPT_NO_MEMORY;
    }
    h->ctx = ctx;
    int rc = crypt_digest_new(ctx, id, &h->digest);
    if (rc != CRYPT_OK) {
        gost::destroy(ctx, h);
        return rc;
    }
    h->blockSize = blockSizeOf(id);
    *out = h;
    return CRYPT_OK;
}

int crypt_hmac_init(crypt_hmac* h, const void* key, size_t key_len)
{
    if (!h || !key) {
        return CRYPT_BAD_ARGS;
    }
    if (key_len == 0) {
        return CRYPT_INVALID_LENGTH;
    }
    // The zeros pad a short key, or the hash of a long one, to the full block. With a 64-byte
    // block, a 64-byte key is used as it is and a 65-byte key is hashed first.
    std::memset(h->keyBlock, 0, sizeof(h->keyBlock));
    if (key_len > h->blockSize) {
        crypt_hash(h->digest->id, key, key_len, h->keyBlock);
    } else {
        std::memcpy(h->keyBlock, key, key_len);
    }
    absorbPadded(h, kInnerPad);
    h->keyed = true;
    return CRYPT_OK;
}

void crypt_hmac_update(crypt_hmac* h, const void* data, size_t len)
{
    if (h && h->keyed) {
        crypt_digest_update(h->digest, data, len);
    }
}

int crypt_hmac_final(crypt_hmac* h, uint8_t* out, size_t* len)
{
    if (!h || !len) {
        return CRYPT_BAD_ARGS;
    }
    if (!h->keyed) {
        return CRYPT_NOT_INITIALIZED;
    }
    size_t size = h->digest->outSize;
    // The needed size is reported before the buffer is checked. A null out or a short buffer
    // returns with key and digest untouched, so the caller can call again.
    size_t have = *len;
    *len = size;
    if (!out) {
        return CRYPT_OK;
    }
    if (have < size) {
        return CRYPT_INVALID_LENGTH;
    }
    uint8_t inner[gost::kMaxDigestSize];
    size_t innerLen = sizeof(inner);
    // The inner hash must be taken first, since absorbPadded restarts the same digest object for
    // the outer pass.
    crypt_digest_final(h->digest, inner, &innerLen);
    absorbPadded(h, kOuterPad);
    crypt_digest_update(h->digest, inner, innerLen);
    crypt_digest_final(h->digest, out, len);
    gost::wipe(inner, sizeof(inner));
    gost::clearHmacKey(h);
    return CRYPT_OK;
}

int crypt_hmac_dup(const crypt_hmac* src, crypt_hmac** out)
{
    // The old value of *out is read here, so the caller must set it, for example to null,
    // beforehand.
    if (!src || !out || *out == src) {
        return CRYPT_BAD_ARGS;
    }
    auto* h = gost::create<crypt_hmac>(src->ctx);
    if (!h) {
        return CRYPT_NO_MEMORY;
    }
    std::memcpy(h, src, sizeof(*h));
    // The copied pointer still belongs to src; the duplicate gets its own digest, so both can go
    // on separately from the same point.
    h->digest = nullptr;
    int rc = crypt_digest_dup(src->digest, &h->digest);
    if (rc != CRYPT_OK) {
        gost::destroy(src->ctx, h);
        return rc;
    }
    *out = h;
    return CRYPT_OK;
}

void crypt_hmac_free(crypt_hmac* h)
{
    if (h) {
        crypt_digest_free(h->digest);
        gost::destroy(h->ctx, h);
    }
}

unsigned crypt_hmac_get_type(const crypt_hmac* h)
{
    return h ? crypt_digest_get_type(h->digest) : 0;
}
