/*
 * Puts the GOST 94 and Streebog hashes behind one context, whose union holds the state of
 * whichever hash the id selects. Start, absorb and finish branch on that same id, so it must not
 * change while a hash is running. A caller goes through init, updates and final; final clears the
 * started flag, so the next message needs a new init. crypt_hash takes the same steps on a stack
 * context.
 */
#include "digest.h"

#include "memory.h"

#include <cstring>

namespace gost {
namespace {

bool isGost94(unsigned id)
{
    return id == CRYPT_HASH_GOST94_CRYPTOPRO || id == CRYPT_HASH_GOST94_TEST;
}

void startState(crypt_digest& d)
{
    switch (d.id) {
    case CRYPT_HASH_GOST94_CRYPTOPRO: gost94::start(d.state.gost94, g89::SboxSet::CryptoProHash94); break;
    case CRYPT_HASH_GOST94_TEST: gost94::start(d.state.gost94, g89::SboxSet::Test94); break;
    // Takes every id outside GOST 94, so ids above kMaxHashId have to be rejected before this
    // point.
    default: streebog::start(d.state.streebog, d.id == CRYPT_HASH_STREEBOG512); break;
    }
}

void absorbState(crypt_digest& d, const uint8_t* data, size_t len)
{
    if (isGost94(d.id)) {
        gost94::absorb(d.state.gost94, data, len);
    } else {
        streebog::absorb(d.state.streebog, data, len);
    }
}

void finishState(crypt_digest& d, uint8_t* out)
{
    if (isGost94(d.id)) {
        gost94::finish(d.state.gost94, out);
    } else {
        streebog::finish(d.state.streebog, out);
    }
}

}  // namespace

size_t digestSize(unsigned id)
{
    return id == CRYPT_HASH_STREEBOG512 ? 64 : 32;
}

}  // namespace gost

using namespace gost;

int crypt_digest_new(crypt_ctx* ctx, unsigned id, crypt_digest** out)
{
    if (!ctx || !out) {
        return CRYPT_BAD_ARGS;
    }
    if (id > kMaxHashId) {
        return CRYPT_BAD_ALG;
    }
    auto* d = create<crypt_digest>(ctx);
    if (!d) {
        return CRYPT_NO_MEMORY;
    }
    d->ctx = ctx;
    d->id = id;
    d->outSize = digestSize(id);
    *out = d;
    return CRYPT_OK;
}

int crypt_digest_init(crypt_digest* d)
{
    if (!d) {
        return CRYPT_BAD_ARGS;
    }
    startState(*d);
    d->started = true;
    return CRYPT_OK;
}

void crypt_digest_update(crypt_digest* d, const void* data, size_t len)
{
    if (!d || !data || len == 0 || !d->started) {
        return;
    }
    absorbState(*d, static_cast<const uint8_t*>(data), len);
}

int crypt_digest_final(crypt_digest* d, uint8_t* out, size_t* len)
{
    if (!d || !len) {
        return CRYPT_BAD_ARGS;
    }
    // The needed size is stored even when the buffer is too short. For Streebog-512 with *len =
    // 32, *len becomes 64 and the call fails with the hash state untouched, so the caller can
    // retry with a larger buffer.
    size_t have = *len;
    *len = d->outSize;
    if (!out) {
        return CRYPT_OK;
    }
    if (have < d->outSize) {
        return CRYPT_INVALID_LENGTH;
    }
    if (!d->started) {
        return CRYPT_NOT_INITIALIZED;
    }
    finishState(*d, out);
    d->started = false;
    return CRYPT_OK;
}

int crypt_digest_dup(const crypt_digest* src, crypt_digest** out)
{
    // *out is read here, so it must hold a value on entry; if it equalled src, storing the copy
    // would overwrite the caller's handle to the source.
    if (!src || !out || *out == src) {
        return CRYPT_BAD_ARGS;
    }
    if (src->id > kMaxHashId) {
        return CRYPT_BAD_ALG;
    }
    auto* d = create<crypt_digest>(src->ctx);
    if (!d) {
        return CRYPT_NO_MEMORY;
    }
    // The started flag and the partly absorbed state come along, so the copy resumes at the same
    // point in the message.
    std::memcpy(d, src, sizeof(*d));
    *out = d;
    return CRYPT_OK;
}

void crypt_digest_free(crypt_digest* d)
{
    if (d) {
        destroy(d->ctx, d);
    }
}

unsigned crypt_digest_get_type(const crypt_digest* d)
{
    return d ? d->id : 0;
}

void crypt_hash(unsigned id, const void* data, size_t len, uint8_t* out)
{
    if (id > kMaxHashId || !out) {
        return;
    }
    crypt_digest d{};
    d.id = id;
    startState(d);
    if (data && len) {
        absorbState(d, static_cast<const uint8_t*>(data), len);
    }
    finishState(d, out);
    wipe(d);
}
