// KDF_TREE_GOSTR3411_2012_256 and KDF_GOSTR3411_2012_256 (R 50.1.113-2016) over HMAC-Streebog-256.

#include "gost/kdf.h"

#include "gost/digest.h"
#include "memory.h"

#include <cstring>

namespace {

// Output is built from 32-byte HMAC blocks, each computed over a counter, the caller's message and
// the total length in bits, so a block can be made without the ones before it. crypt_kdf_tree
// turns an offset into a first counter and a number of bytes to skip, then loops until the range
// is filled. The other two functions are narrower uses: crypt_kdf_256 asks for one block with a
// one-byte counter, and crypt_kdf_ukm feeds it a fixed label and the UKM to replace a key in
// place.
constexpr size_t kBlock = 32;

// A KDF output length in bits, big-endian in as few bytes as it needs.
size_t encodeBits(uint64_t bits, uint8_t* out)
{
    uint8_t reversed[8];
    size_t n = 0;
    // The do-while yields one zero byte for an input of 0. For 256 bits the loop collects 00, 01
    // and the copy below turns them into 01 00.
    do {
        reversed[n++] = static_cast<uint8_t>(bits & 0xFF);
        bits >>= 8;
    } while (bits);
    for (size_t i = 0; i < n; ++i) {
        out[i] = reversed[n - 1 - i];
    }
    return n;
}

int kdfBlock(crypt_hmac* hmac, const uint8_t* key, size_t keyLen, size_t r, uint64_t index, const uint8_t* message,
             size_t messageLen, const uint8_t* lengthBytes, size_t lengthLen, uint8_t* out)
{
    uint8_t counter[4];
    // The counter is big-endin in exactly r bytes: index 258 with r = 2 gives 01 02.
    for (size_t i = 0; i < r; ++i) {
        counter[r - 1 - i] = static_cast<uint8_t>(index >> (8 * i));
    }
    int rc = crypt_hmac_init(hmac, key, keyLen);
    if (rc != CRYPT_OK) {
        return rc;
    }
    crypt_hmac_update(hmac, counter, r);
    crypt_hmac_update(hmac, message, messageLen);
    crypt_hmac_update(hmac, lengthBytes, lengthLen);
    size_t len = kBlock;
    return crypt_hmac_final(hmac, out, &len);
}

}  // namespace

int crypt_kdf_tree(crypt_ctx* ctx, const uint8_t* key, size_t key_len, const uint8_t* message, size_t message_len,
                   size_t r, size_t l, size_t offset, size_t out_len, uint8_t* out)
{
    if (!ctx || !key || !message || !out) {
        return CRYPT_BAD_ARGS;
    }
    if (r < 1 || r > 4) {
        return CRYPT_BAD_ARGS;
    }
    if (key_len == 0 || message_len == 0) {
        return CRYPT_INVALID_LENGTH;
    }
    // r is at most 4, so 8r stays below 64 and the shift is defined
    uint64_t maxBlocks = (uint64_t(1) << (8 * r)) - 1;
    // For r = 1 the limit is 255 blocks, 8160 bytes. The order matters: l < offset is ruled out
    // before l - offset is computed, so the subtraction cannot wrap.
    if (uint64_t(l) > maxBlocks * kBlock || l < offset || l < out_len || l - offset < out_len) {
        return CRYPT_INVALID_LENGTH;
    }
    crypt_hmac* hmac = nullptr;
    int rc = crypt_hmac_new(ctx, CRYPT_HASH_STREEBOG256, &hmac);
    if (rc != CRYPT_OK) {
        return rc;
    }
    uint8_t lengthBytes[8];
    // The total l, not out_len, enters each block, so pieces of one output read by separate calls
    // match only if they pass the same l.
    size_t lengthLen = encodeBits(uint64_t(l) * 8, lengthBytes);
    uint8_t block[kBlock];
    // Counters start at 1. Offset 40 starts at block 2 and skips 8 bytes, so 50 bytes are taken as
    // 24 and then 26.
    uint64_t index = offset / kBlock + 1;
    size_t skip = offset % kBlock;
    size_t written = 0;
    while (rc == CRYPT_OK && written < out_len) {
        rc = kdfBlock(hmac, key, key_len, r, index++, message, message_len, lengthBytes, lengthLen, block);
        size_t take = kBlock - skip < out_len - written ? kBlock - skip : out_len - written;
        if (rc == CRYPT_OK) {
            std::memcpy(out + written, block + skip, take);
        }
        written += take;
        skip = 0;
    }
    gost::wipe(block, sizeof(block));
    crypt_hmac_free(hmac);
    return rc;
}

int crypt_kdf_256(crypt_ctx* ctx, const uint8_t* key, size_t key_len, const uint8_t* message, size_t message_len,
                  uint8_t* out, size_t out_len)
{
    if (!out) {
        return CRYPT_BAD_ARGS;
    }
    if (out_len < kBlock) {
        return CRYPT_INVALID_LENGTH;
    }
    return crypt_kdf_tree(ctx, key, key_len, message, message_len, 1, kBlock, 0, kBlock, out);
}

int crypt_kdf_ukm(crypt_ctx* ctx, uint8_t* key, size_t key_len, const uint8_t* ukm, size_t ukm_len)
{
    if (!ctx || !key || !ukm) {
        return CRYPT_BAD_ARGS;
    }
    if (key_len != 32 || ukm_len < 8 || ukm_len > 16) {
        return CRYPT_INVALID_LENGTH;
    }
    // label 26 bd b8 78, a zero byte, then the UKM as the seed
    uint8_t message[5 + 16] = {0x26, 0xBD, 0xB8, 0x78, 0x00};
    std::memcpy(message + 5, ukm, ukm_len);
    uint8_t derived[kBlock];
    // The result goes to a separate buffer, so key changes only on success.
    int rc = crypt_kdf_256(ctx, key, key_len, message, 5 + ukm_len, derived, sizeof(derived));
    if (rc == CRYPT_OK) {
        std::memcpy(key, derived, kBlock);
    }
    gost::wipe(derived, sizeof(derived));
    return rc;
}
