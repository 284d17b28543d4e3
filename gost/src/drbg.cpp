/*
 * Implements the CTR_DRBG steps over a pluggable block cipher and, on top of them, the random
 * generator of a context. Seed material is condensed by derive into 48 bytes, which update mixes
 * into the key and V; generate then encrypts successive values of V as output. The cipher state
 * passed along must hold the schedule of the current key whenever update or generate starts.
 * crypt_rand_generate takes the mutex around all of this, because each request changes the key, V
 * and the reseed counter.
 */
#include "drbg.h"

#include "context.h"
#include "counter.h"
#include "memory.h"

#include <cstring>

namespace gost {
namespace {

void putBigEndian32(uint8_t* out, uint32_t v)
{
    out[0] = static_cast<uint8_t>(v >> 24);
    out[1] = static_cast<uint8_t>(v >> 16);
    out[2] = static_cast<uint8_t>(v >> 8);
    out[3] = static_cast<uint8_t>(v);
}

// Adapters to the DrbgCipher signatures; the untyped state must point to a kuz::PlainKey.
void kuzSetKey(void* state, const uint8_t* key)
{
    kuz::setPlainKey(*static_cast<kuz::PlainKey*>(state), key);
}

void kuzEncrypt(const void* state, const uint8_t* in, uint8_t* out)
{
    kuz::encryptPlain(*static_cast<const kuz::PlainKey*>(state), in, out);
}

constexpr uint8_t kPersonalization[8] = {'k', 'v', '_', 'c', 'r', 'y', 'p', 't'};
constexpr size_t kEntropySize = 32;
constexpr size_t kNonceSize = 8;
constexpr size_t kReseedInputSize = 16;
constexpr int kReseedEntropyAttempts = 10;

}  // namespace

const DrbgCipher kKuznyechikDrbgCipher = {kuzSetKey, kuzEncrypt};

void DrbgCore::derive(const DrbgCipher& cipher, void* scratch, const uint8_t* input, size_t len,
                      uint8_t* out)
{
    // S = L || N || input || 0x80 || zero padding to the block size, each BCC run prefixed by IV_i.
    uint8_t s[8 + 2 * kDrbgSeedSize + kDrbgBlockSize] = {};
    putBigEndian32(s, static_cast<uint32_t>(len));
    putBigEndian32(s + 4, kDrbgSeedSize);
    std::memcpy(s + 8, input, len);
    s[8 + len] = 0x80;
    // Rounds up to whole blocks. For the 48-byte inputs used here, 8 + 48 + 1 = 57 bytes become
    // 64; the buffer is sized for inputs of up to 96 bytes, which pad to 112.
    size_t sLen = (8 + len + 1 + kDrbgBlockSize - 1) / kDrbgBlockSize * kDrbgBlockSize;

    uint8_t fixedKey[kDrbgKeySize];
    for (size_t i = 0; i < kDrbgKeySize; ++i) {
        fixedKey[i] = static_cast<uint8_t>(i);
    }
    cipher.setKey(scratch, fixedKey);
    uint8_t temp[kDrbgSeedSize];
    // Three passes give 3 * 16 = 48 bytes. They differ only in the counter i placed in the first
    // chaining block, which is what makes their outputs distinct.
    for (uint32_t i = 0; i * kDrbgBlockSize < kDrbgSeedSize; ++i) {
        uint8_t chain[kDrbgBlockSize] = {};
        putBigEndian32(chain, i);
        cipher.encrypt(scratch, chain, chain);  // BCC over IV_i: E(0 ^ IV_i)
        for (size_t off = 0; off < sLen; off += kDrbgBlockSize) {
            for (size_t j = 0; j < kDrbgBlockSize; ++j) {
                chain[j] ^= s[off + j];
            }
            cipher.encrypt(scratch, chain, chain);
        }
        std::memcpy(temp + i * kDrbgBlockSize, chain, kDrbgBlockSize);
    }
    // The first 32 bytes of temp become the key and the last 16 the starting block, which is
    // encrypted over and over to fill out. The scratch state is left with this temporary key, so
    // the caller has to set its own again.
    cipher.setKey(scratch, temp);
    uint8_t x[kDrbgBlockSize];
    std::memcpy(x, temp + kDrbgKeySize, kDrbgBlockSize);
    for (size_t off = 0; off < kDrbgSeedSize; off += kDrbgBlockSize) {
        cipher.encrypt(scratch, x, x);
        std::memcpy(out + off, x, kDrbgBlockSize);
    }
    wipe(s, sizeof(s));
    wipe(temp, sizeof(temp));
    wipe(x, sizeof(x));
}

void DrbgCore::update(const DrbgCipher& cipher, void* state, const uint8_t* provided)
{
    uint8_t temp[kDrbgSeedSize];
    for (size_t off = 0; off < kDrbgSeedSize; off += kDrbgBlockSize) {
        // V is stepped before it is encrypted, here and in generate, so the block last used for
        // output is not encrypted again under the same key.
        incrementBigEndian(v, kDrbgBlockSize);
        cipher.encrypt(state, v, temp + off);
    }
    if (provided) {
        for (size_t i = 0; i < kDrbgSeedSize; ++i) {
            temp[i] ^= provided[i];
        }
    }
    std::memcpy(key, temp, kDrbgKeySize);
    std::memcpy(v, temp + kDrbgKeySize, kDrbgBlockSize);
    // Brings the schedule back in line with the new key; without it the next output would still
    // come from the old one.
    cipher.setKey(state, key);
    wipe(temp, sizeof(temp));
}

void DrbgCore::instantiate(const DrbgCipher& cipher, void* state, const uint8_t* seedMaterial, size_t len)
{
    // From an all-zero key and V the first seeding can share the reseed path, and the result
    // depends on the seed material alone.
    std::memset(key, 0, sizeof(key));
    std::memset(v, 0, sizeof(v));
    cipher.setKey(state, key);
    reseed(cipher, state, seedMaterial, len);
}

void DrbgCore::reseed(const DrbgCipher& cipher, void* state, const uint8_t* seedMaterial, size_t len)
{
    uint8_t seed[kDrbgSeedSize];
    derive(cipher, state, seedMaterial, len, seed);
    cipher.setKey(state, key);  // derive used the state for its own keys
    update(cipher, state, seed);
    reseedCounter = 1;
    wipe(seed, sizeof(seed));
}

void DrbgCore::generate(const DrbgCipher& cipher, void* state, uint8_t* out, size_t len)
{
    uint8_t block[kDrbgBlockSize];
    while (len > 0) {
        incrementBigEndian(v, kDrbgBlockSize);
        cipher.encrypt(state, v, block);
        // The tail of the last block is dropped: a request for 20 bytes encrypts two blocks and
        // copies 16 and then 4 bytes.
        size_t take = len < kDrbgBlockSize ? len : kDrbgBlockSize;
        std::memcpy(out, block, take);
        out += take;
        len -= take;
    }
    // Replaces the key and V after each request, even one of zero length, so that output already
    // handed out cannot be recomputed from the state that remains.
    update(cipher, state, nullptr);
    ++reseedCounter;
    wipe(block, sizeof(block));
}

int instantiateGenerator(crypt_ctx* ctx)
{
    uint8_t seed[kEntropySize + kNonceSize + sizeof(kPersonalization)];
    if (ctx->callbacks.entropy(seed, kEntropySize) != 0) {
        wipe(seed, sizeof(seed));
        return CRYPT_RNG_ERROR;
    }
    if (!osRandom(seed + kEntropySize, kNonceSize)) {
        wipe(seed, sizeof(seed));
        return CRYPT_RNG_ERROR;
    }
    std::memcpy(seed + kEntropySize + kNonceSize, kPersonalization, sizeof(kPersonalization));
    Drbg& g = ctx->drbg;
    g.core.instantiate(kKuznyechikDrbgCipher, &g.cipherKey, seed, sizeof(seed));
    wipe(seed, sizeof(seed));
    // The mutex is created last, so a failure at any step leaves none to destroy and crypt_new can
    // simply wipe and free the context.
    return initMutex(&g.mutex);
}

namespace {

// Runs with the mutex held. The callback gets up to ten tries, and the system source is asked for
// those 32 bytes only if each one fails. The old key and V still take part, since reseed feeds the
// new seed through update.
void reseedFromSources(crypt_ctx* ctx)
{
    uint8_t input[kEntropySize + kReseedInputSize];
    bool gotEntropy = false;
    for (int i = 0; i < kReseedEntropyAttempts && !gotEntropy; ++i) {
        gotEntropy = ctx->callbacks.entropy(input, kEntropySize) == 0;
    }
    if (!gotEntropy) {
        osRandom(input, kEntropySize);
    }
    osRandom(input + kEntropySize, kReseedInputSize);
    Drbg& g = ctx->drbg;
    g.core.reseed(kKuznyechikDrbgCipher, &g.cipherKey, input, sizeof(input));
    wipe(input, sizeof(input));
}

}  // namespace

}  // namespace gost

int crypt_rand_generate(crypt_ctx* ctx, uint8_t* out, size_t len)
{
    using namespace gost;
    if (!hasEntropy(ctx)) {
        return CRYPT_RNG_NOT_INITIALIZED;
    }
    Drbg& g = ctx->drbg;
    if (pthread_mutex_lock(&g.mutex) != 0) {
        return CRYPT_INTERNAL;
    }
    // The counter is 1 after seeding and grows by one per request, so 10000 requests are served
    // from one seed and the next one reseeds first.
    if (g.core.reseedCounter > kDrbgReseedInterval) {
        reseedFromSources(ctx);
    }
    g.core.generate(kKuznyechikDrbgCipher, &g.cipherKey, out, len);
    pthread_mutex_unlock(&g.mutex);
    return CRYPT_OK;
}

