// MGM authenticated encryption (RFC 9058) on a cipher context.

#include "cipher.h"

#include "context.h"
#include "counter.h"
#include "gf.h"
#include "memory.h"
#include "taint_probe.h"

#include <cstring>

namespace gost {
namespace {

// The multiplier takes a block as a big-endian number, so the first byte is the most significant
// whatever the host's byte order.
uint64_t loadBig64(const uint8_t* p)
{
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) {
        v = v << 8 | p[i];
    }
    return v;
}

void storeBig64(uint8_t* p, uint64_t v)
{
    for (int i = 7; i >= 0; --i) {
        p[i] = static_cast<uint8_t>(v);
        v >>= 8;
    }
}

void storeBig32(uint8_t* p, uint32_t v)
{
    for (int i = 3; i >= 0; --i) {
        p[i] = static_cast<uint8_t>(v);
        v >>= 8;
    }
}

// accumulator ^= h (x) block.
void accumulate(crypt_cipher* c, const uint8_t* h, const uint8_t* block)
{
    const size_t n = c->n;
    uint8_t* acc = c->mgm.accumulator;
    const bool clmul = c->ctx->hasClmul != 0;
    if (n == 16) {
        // The first eight bytes form the high half of the field element; the product is stored
        // back in the same order.
        gf::U128 a{loadBig64(h), loadBig64(h + 8)};
        gf::U128 b{loadBig64(block), loadBig64(block + 8)};
        gf::U128 p = clmul ? gf::mul128Clmul(a, b) : gf::mul128Portable(a, b);
        storeBig64(acc, loadBig64(acc) ^ p.hi);
        storeBig64(acc + 8, loadBig64(acc + 8) ^ p.lo);
    } else {
        uint64_t a = loadBig64(h), b = loadBig64(block);
        uint64_t p = clmul ? gf::mul64Clmul(a, b) : gf::mul64Portable(a, b);
        storeBig64(acc, loadBig64(acc) ^ p);
    }
    taint::branchOn(taint::Site::mgmAccumulator, acc, n);
}

// accumulator ^= H_i (x) block, H_i = E(Z_i), then Z's left half is incremented.
void absorbBlock(crypt_cipher* c, const uint8_t* block)
{
    uint8_t h[16];
    encryptBlock(c, c->mgm.z, h);
    incrementBigEndian(c->mgm.z, c->n / 2);
    accumulate(c, h, block);
    wipe(h, sizeof(h));
}

// Batch size per kind of stream: 16 blocks of 16 bytes or 32 blocks of 8. The arrays are twice as
// large because gammas and multipliers share them.
constexpr size_t kBatchBytes = 256;

// Whole blocks at a block boundary (no gamma left, nothing waiting for the multiplier): the gammas
// E(Y_i) and the multipliers H_i = E(Z_i) of a batch go through the core in one multi-block call.
size_t wholeBlocks(crypt_cipher* c, const uint8_t* in, uint8_t* out, size_t len, bool encrypting)
{
    const size_t n = c->n;
    uint8_t counters[2 * kBatchBytes];  // Y_i, then Z_i
    uint8_t streams[2 * kBatchBytes];   // E(Y_i), then H_i
    size_t done = 0;
    while (len - done >= n) {
        const size_t count = (len - done) / n < kBatchBytes / n ? (len - done) / n : kBatchBytes / n;
        for (size_t i = 0; i < count; ++i) {
            // Each counter is copied before it is stepped, so the stored Y and Z are the next
            // unused values. Y counts in its right half and Z in its left, as in the bytewise
            // path, so the two paths can alternate within a message.
            std::memcpy(counters + n * i, c->mgm.y, n);
            incrementBigEndian(c->mgm.y + n / 2, n / 2);
            std::memcpy(counters + n * (count + i), c->mgm.z, n);
            incrementBigEndian(c->mgm.z, n / 2);
        }
        encryptBlocks(c, counters, streams, 2 * count);
        for (size_t i = 0; i < count; ++i, done += n) {
            const uint8_t* gamma = streams + n * i;
            const uint8_t* h = streams + n * (count + i);
            if (!encrypting) {
                accumulate(c, h, in + done);  // before an in-place call overwrites the ciphertext
            }
            for (size_t j = 0; j < n; ++j) {
                out[done + j] = in[done + j] ^ gamma[j];
            }
            if (encrypting) {
                // The tag covers ciphertext, which when encrypting exists only after the XOR.
                accumulate(c, h, out + done);
            }
        }
    }
    wipe(counters, sizeof(counters));
    wipe(streams, sizeof(streams));
    return done;
}

// Zero-pads and absorbs a partial block. It closes the associated data before any text is taken,
// and closes the text before the lengths, so the two never share a block.
void flushPending(crypt_cipher* c)
{
    if (c->mgm.pendingLength) {
        std::memset(c->mgm.pending + c->mgm.pendingLength, 0, c->n - c->mgm.pendingLength);
        absorbBlock(c, c->mgm.pending);
        c->mgm.pendingLength = 0;
    }
}

}  // namespace

uint64_t mgmLimit(const crypt_cipher* c)
{
    // In bytes, chosen so that the bit count fits its half of the length block: (2^61 - 1) * 8 is
    // below 2^64, and (2^29 - 1) * 8 = 2^32 - 8 is below 2^32.
    return c->n == 16 ? (uint64_t(1) << 61) - 1 : (uint64_t(1) << 29) - 1;
}

int mgmStart(crypt_cipher* c, const crypt_cipher_params& p)
{
    const size_t n = c->n;
    // The top bit of the nonce must be clear because it tells the two starting values apart: Z is
    // encrypted from the nonce with the bit set, Y with it clear.
    if (p.iv_len != n || (p.iv[0] & 0x80)) {
        return CRYPT_BAD_ARGS;
    }
    if (p.aad_len > mgmLimit(c) || (p.aad_len && !p.aad)) {
        return CRYPT_BAD_ARGS;
    }
    uint8_t nonce[16];
    std::memcpy(nonce, p.iv, n);
    nonce[0] |= 0x80;
    encryptBlock(c, nonce, c->mgm.z);
    nonce[0] &= 0x7F;
    encryptBlock(c, nonce, c->mgm.y);
    std::memset(c->mgm.accumulator, 0, sizeof(c->mgm.accumulator));
    // The total starts at the associated data length and grows with the text; mgmTag subtracts to
    // get the text length.
    c->mgm.total = p.aad_len;
    c->mgm.aadLength = p.aad_len;
    c->mgm.pendingLength = 0;
    size_t off = 0;
    for (; off + n <= p.aad_len; off += n) {
        absorbBlock(c, p.aad + off);
    }
    if (off < p.aad_len) {
        std::memcpy(c->mgm.pending, p.aad + off, p.aad_len - off);
        c->mgm.pendingLength = p.aad_len - off;
        flushPending(c);
    }
    c->m = n;
    return CRYPT_OK;
}

int mgmProcess(crypt_cipher* c, const uint8_t* in, uint8_t* out, size_t len, bool encrypting)
{
    const size_t n = c->n;
    for (size_t i = 0; i < len; ++i) {
        // Batches run only on a block boundary, with the gamma spent and nothing pending. From
        // there, 40 bytes with n = 16 send 32 through wholeBlocks; the other 8 use half a new
        // gamma and stay pending for the next call.
        if (c->gammaUsed == n && c->mgm.pendingLength == 0 && len - i >= n) {
            i += wholeBlocks(c, in + i, out + i, len - i, encrypting);
            // Without this exit the code below would read one byte past the input.
            if (i == len) {
                break;
            }
        }
        if (c->gammaUsed == n) {
            encryptBlock(c, c->mgm.y, c->gamma);
            incrementBigEndian(c->mgm.y + n / 2, n / 2);
            c->gammaUsed = 0;
        }
        // The input byte is read before the output is written, so in and out may be the same
        // buffer.
        uint8_t x = in[i];
        uint8_t y = x ^ c->gamma[c->gammaUsed++];
        out[i] = y;
        c->mgm.pending[c->mgm.pendingLength++] = encrypting ? y : x;
        if (c->mgm.pendingLength == n) {
            absorbBlock(c, c->mgm.pending);
            c->mgm.pendingLength = 0;
        }
    }
    c->mgm.total += len;
    return CRYPT_OK;
}

// Ends the message: the tag is the encrypted accumulator, n bytes long. Absorbing the lengths
// changes Z and the accumulator, so a second call would give a different tag.
void mgmTag(crypt_cipher* c, uint8_t* tag)
{
    const size_t n = c->n;
    flushPending(c);
    uint64_t aadBits = c->mgm.aadLength * 8;
    uint64_t textBits = (c->mgm.total - c->mgm.aadLength) * 8;
    uint8_t lengths[16];
    if (n == 16) {
        storeBig64(lengths, aadBits);
        storeBig64(lengths + 8, textBits);
    } else {
        storeBig32(lengths, static_cast<uint32_t>(aadBits));
        storeBig32(lengths + 4, static_cast<uint32_t>(textBits));
    }
    absorbBlock(c, lengths);
    encryptBlock(c, c->mgm.accumulator, tag);
}

}  // namespace gost
