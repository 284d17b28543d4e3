// The modes of operation of GOST R 34.13-2015 and RFC 5830 over a started cipher context.
// Stream modes keep the unused rest of their gamma block, so data may be split at any byte.

#include "cipher.h"

#include "counter.h"
#include "memory.h"
#include "taint_probe.h"

#include <cstring>

namespace gost {
namespace {

// The gamma-mode constants of GOST 28147-89 (RFC 5830 section 6.1).
constexpr uint32_t kCntC1 = 0x01010104;
constexpr uint32_t kCntC2 = 0x01010101;
// Blocks per batch: 16 of 16 bytes or 32 of 8, which is 256 bytes of gamma either way.
constexpr size_t kBatchBlocks = 16;
constexpr size_t kBatchBlocks64 = 32;

// Drops the oldest len bytes of an m-byte register and appends data at the end. len must not
// exceed m; the kept bytes overlap their new place, hence memmove.
void shiftIn(uint8_t* reg, size_t m, const uint8_t* data, size_t len)
{
    std::memmove(reg, reg + len, m - len);
    std::memcpy(reg + m - len, data, len);
}

void xorBytes(uint8_t* out, const uint8_t* a, const uint8_t* b, size_t len)
{
    for (size_t i = 0; i < len; ++i) {
        out[i] = a[i] ^ b[i];
    }
}

// N4 + C1 modulo 2^32 - 1 as the standard adds it: a carry out of bit 31 comes back in at bit 0.
uint32_t addEndAroundCarry(uint32_t x, uint32_t y)
{
    // A wrapped unsigned sum is smaller than x. 0xFFFFFFFF + 0x01010104 wraps to 0x01010103, and
    // the returning carry makes it 0x01010104.
    uint32_t sum = x + y;
    return sum < x ? sum + 1 : sum;
}

// Steps the counter first and then encrypts it, so the starting register value itself never
// produces gamma. The first word wraps modulo 2^32, the second uses the end-around carry.
void nextCntGamma(crypt_cipher* c, uint8_t* gamma)
{
    uint32_t n3 = g89::loadLittle(c->reg) + kCntC2;
    uint32_t n4 = addEndAroundCarry(g89::loadLittle(c->reg + 4), kCntC1);
    g89::storeLittle(c->reg, n3);
    g89::storeLittle(c->reg + 4, n4);
    encryptBlock(c, c->reg, gamma);
}

// The reverse order of nextCntGamma: the current counter is encrypted and then stepped, so the
// register holds the next unused value.
void nextCtrGamma(crypt_cipher* c, uint8_t* gamma)
{
    encryptBlock(c, c->reg, gamma);
    incrementBigEndian(c->reg, c->n);
}

// Whole 64-bit gamma blocks of GOST 28147-89 and Magma counters, several in flight.
size_t counterBlocks64(crypt_cipher* c, const uint8_t* in, uint8_t* out, size_t len)
{
    const bool magma = c->family == Family::Magma;
    size_t done = 0;
    while (len - done >= 8) {
        const size_t count = (len - done) / 8 < kBatchBlocks64 ? (len - done) / 8 : kBatchBlocks64;
        uint32_t n1[kBatchBlocks64], n2[kBatchBlocks64];
        for (size_t l = 0; l < count; ++l) {
            // The mode decides when the counter moves: CNT steps it before the block is loaded,
            // CTR after. This must match nextCntGamma and nextCtrGamma, because a message may
            // switch between batches and single blocks.
            if (c->mode == CRYPT_MODE_CNT) {
                uint32_t n3 = g89::loadLittle(c->reg) + kCntC2;
                uint32_t n4 = addEndAroundCarry(g89::loadLittle(c->reg + 4), kCntC1);
                g89::storeLittle(c->reg, n3);
                g89::storeLittle(c->reg + 4, n4);
            }
            // The family decides the byte order. Magma reads big-endian words with the last four
            // bytes as n1, GOST 28147-89 little-endian words with the first four as n1; the gamma
            // is stored back by the same rule.
            n1[l] = magma ? g89::loadBig(c->reg + 4) : g89::loadLittle(c->reg);
            n2[l] = magma ? g89::loadBig(c->reg) : g89::loadLittle(c->reg + 4);
            if (c->mode == CRYPT_MODE_CTR) {
                incrementBigEndian(c->reg, 8);
            }
        }
        g89::encryptBlocks(c->core.g89.table, c->core.g89.key, n1, n2, count);
        for (size_t l = 0; l < count; ++l) {
            uint8_t gamma[8];
            if (magma) {
                g89::storeBig(gamma + 4, n1[l]);
                g89::storeBig(gamma, n2[l]);
            } else {
                g89::storeLittle(gamma, n1[l]);
                g89::storeLittle(gamma + 4, n2[l]);
            }
            taint::branchOn(taint::Site::counterGamma64, gamma, 8);
            // Input is copied to a local word before output is written, so an in-place call works.
            uint64_t g, x;
            std::memcpy(&g, gamma, 8);
            std::memcpy(&x, in + done + 8 * l, 8);
            x ^= g;
            std::memcpy(out + done + 8 * l, &x, 8);
        }
        done += 8 * count;
    }
    return done;
}

// Whole gamma blocks of the counter modes, several in flight.
size_t counterBlocks(crypt_cipher* c, const uint8_t* in, uint8_t* out, size_t len)
{
    const size_t n = c->n;
    size_t done = 0;
    if (c->family == Family::Kuznyechik && c->mode == CRYPT_MODE_CTR) {
        kuz::Block counters[kBatchBlocks];
        while (len - done >= n) {
            size_t count = (len - done) / n < kBatchBlocks ? (len - done) / n : kBatchBlocks;
            for (size_t i = 0; i < count; ++i) {
                // All counters of the batch are taken before any encryption, leaving the register
                // at the first counter of the next batch.
                counters[i] = kuz::Block::load(c->reg);
                incrementBigEndian(c->reg, n);
            }
            kuz::encryptBlocks(c->core.kuz, counters, counters, count);
            for (size_t i = 0; i < count; ++i, done += n) {
                (kuz::Block::load(in + done) ^ counters[i]).store(out + done);
            }
        }
        return done;
    }
    if (c->family != Family::Kuznyechik) {
        // This leaves fewer than 8 bytes, so with 8-byte blocks the loop below has nothing to do.
        done = counterBlocks64(c, in, out, len);
    }
    uint8_t gamma[16];
    for (; len - done >= n; done += n) {
        if (c->mode == CRYPT_MODE_CNT) {
            nextCntGamma(c, gamma);
        } else {
            nextCtrGamma(c, gamma);
        }
        uint64_t g, x;
        std::memcpy(&g, gamma, 8);
        std::memcpy(&x, in + done, 8);
        x ^= g;
        std::memcpy(out + done, &x, 8);
        if (n == 16) {
            std::memcpy(&g, gamma + 8, 8);
            std::memcpy(&x, in + done + 8, 8);
            x ^= g;
            std::memcpy(out + done + 8, &x, 8);
        }
    }
    wipe(gamma, sizeof(gamma));
    return done;
}

// Only the first s bytes of each gamma block are used, and gammaUsed == s means that none are
// left. With n = s = 16 and a spent gamma, 40 bytes send 32 through counterBlocks; the last 8 take
// half a new gamma, whose rest serves the next call.
void counterMode(crypt_cipher* c, const uint8_t* in, uint8_t* out, size_t len)
{
    size_t i = 0;
    while (i < len) {
        if (c->gammaUsed == c->s) {
            // Whole-block processing uses all n bytes of gamma, so it is right only when s equals
            // n. It leaves gammaUsed alone, so the next pass still sees a spent gamma.
            if (c->s == c->n && len - i >= c->n) {
                i += counterBlocks(c, in + i, out + i, len - i);
                continue;
            }
            if (c->mode == CRYPT_MODE_CNT) {
                nextCntGamma(c, c->gamma);
            } else {
                nextCtrGamma(c, c->gamma);
            }
            c->gammaUsed = 0;
        }
        out[i] = in[i] ^ c->gamma[c->gammaUsed++];
        ++i;
    }
}

void ofbMode(crypt_cipher* c, const uint8_t* in, uint8_t* out, size_t len)
{
    for (size_t i = 0; i < len; ++i) {
        if (c->gammaUsed == c->s) {
            encryptBlock(c, c->reg, c->gamma);
            // The whole n-byte cipher output is fed back, even when only s bytes of it mask data.
            // The next input is again the first n bytes of the register.
            shiftIn(c->reg, c->m, c->gamma, c->n);
            c->gammaUsed = 0;
        }
        out[i] = in[i] ^ c->gamma[c->gammaUsed++];
    }
}

// CFB decryption of whole segments: every gamma input is ciphertext already at hand (segment j's
// starts j*s bytes into the register followed by the ciphertext), so a batch of gammas goes through
// the core in one multi-block call, as in CBC decryption.
size_t cfbDecryptSegments(crypt_cipher* c, const uint8_t* in, uint8_t* out, size_t len)
{
    const size_t n = c->n, s = c->s, m = c->m;
    constexpr size_t kBatchBytes = 256;
    uint8_t queue[kRegisterSize + kBatchBytes];
    uint8_t inputs[kBatchBytes], gammas[kBatchBytes];
    size_t done = 0;
    while (len - done >= s) {
        // One batch holds as many segments as there are cipher blocks in 256 bytes. With s no
        // larger than n, their ciphertext also fits the queue behind the register.
        const size_t count = (len - done) / s < kBatchBytes / n ? (len - done) / s : kBatchBytes / n;
        // Read before an in-place call overwrites the ciphertext.
        std::memcpy(queue, c->reg, m);
        std::memcpy(queue + m, in + done, count * s);
        for (size_t j = 0; j < count; ++j) {
            // With n = 16, s = 8 and m = 32, input 3 (counting from 0) is queue bytes 24 to 39:
            // the register's last 8 bytes and the first ciphertext segment.
            std::memcpy(inputs + j * n, queue + j * s, n);
        }
        encryptBlocks(c, inputs, gammas, count);
        for (size_t j = 0; j < count; ++j) {
            xorBytes(out + done + j * s, queue + m + j * s, gammas + j * n, s);
        }
        // The last m bytes of the queue are what count single shifts by s would have left in the
        // register.
        std::memcpy(c->reg, queue + count * s, m);
        done += count * s;
    }
    wipe(queue, sizeof(queue));
    wipe(inputs, sizeof(inputs));
    wipe(gammas, sizeof(gammas));
    return done;
}

void cfbMode(crypt_cipher* c, const uint8_t* in, uint8_t* out, size_t len, bool encrypting)
{
    for (size_t i = 0; i < len; ++i) {
        // Batching needs a segment boundary, since a partly used gamma must be finished first.
        // Encryption cannot batch, because each gamma depends on the ciphertext just produced.
        if (!encrypting && c->gammaUsed == c->s && len - i >= c->s) {
            i += cfbDecryptSegments(c, in + i, out + i, len - i);
            if (i == len) {
                break;
            }
        }
        if (c->gammaUsed == c->s) {
            encryptBlock(c, c->reg, c->gamma);
            c->gammaUsed = 0;
        }
        uint8_t x = in[i];
        uint8_t y = x ^ c->gamma[c->gammaUsed];
        // Ciphertext is what feeds back in both directions: the output when encrypting, the input
        // when decrypting.
        c->feedback[c->gammaUsed++] = encrypting ? y : x;
        out[i] = y;
        // The register moves as soon as a segment is complete, so on a boundary it is ready both
        // for the next gamma and for cfbDecryptSegments.
        if (c->gammaUsed == c->s) {
            shiftIn(c->reg, c->m, c->feedback, c->s);
        }
    }
}

// Works on whole blocks only; a remainder of len is neither read nor written.
void ecbMode(crypt_cipher* c, const uint8_t* in, uint8_t* out, size_t len, bool encrypting)
{
    if (encrypting) {
        encryptBlocks(c, in, out, len / c->n);
    } else {
        decryptBlocks(c, in, out, len / c->n);
    }
}

// Decryption runs the block cipher over a batch of blocks first: only the XORs are chained.
void cbcMode(crypt_cipher* c, const uint8_t* in, uint8_t* out, size_t len, bool encrypting)
{
    // The register is a queue of m bytes whose first n are XORed in. With n = 16 and m = 32, each
    // block is chained to the ciphertext two blocks back, and the first two blocks use the initial
    // value. len must be a multiple of n.
    const size_t n = c->n;
    if (encrypting) {
        uint8_t block[16];
        for (size_t off = 0; off < len; off += n) {
            xorBytes(block, in + off, c->reg, n);
            encryptBlock(c, block, out + off);
            shiftIn(c->reg, c->m, out + off, n);
        }
        wipe(block, sizeof(block));
        return;
    }
    uint8_t decrypted[256];
    for (size_t off = 0; off < len;) {
        const size_t count = (len - off) / n < sizeof(decrypted) / n ? (len - off) / n : sizeof(decrypted) / n;
        decryptBlocks(c, in + off, decrypted, count);
        for (size_t i = 0; i < count; ++i, off += n) {
            // The ciphertext is saved first, because an in-place call overwrites it with plaintext
            // while the register still needs it.
            uint8_t cipherText[16];
            std::memcpy(cipherText, in + off, n);
            xorBytes(out + off, decrypted + i * n, c->reg, n);
            shiftIn(c->reg, c->m, cipherText, n);
        }
    }
    wipe(decrypted, sizeof(decrypted));
}

void processSection(crypt_cipher* c, const uint8_t* in, uint8_t* out, size_t len, bool encrypting)
{
    switch (c->mode) {
    case CRYPT_MODE_ECB: ecbMode(c, in, out, len, encrypting); break;
    case CRYPT_MODE_CNT:
    case CRYPT_MODE_CTR: counterMode(c, in, out, len); break;
    case CRYPT_MODE_CFB: cfbMode(c, in, out, len, encrypting); break;
    case CRYPT_MODE_CBC: cbcMode(c, in, out, len, encrypting); break;
    case CRYPT_MODE_OFB: ofbMode(c, in, out, len); break;
    default: break;
    }
}

}  // namespace

// Splits the data where a key section ends. With sectionSize 1024 and sectionCount 1000, a
// 100-byte call handles 24 bytes, changes the key, then handles 76 and leaves the count at 76.
int runMode(crypt_cipher* c, const uint8_t* in, uint8_t* out, size_t len, bool encrypting)
{
    // MGM goes straight to its own routine, so the section counting below does not apply to it.
    if (c->mode == CRYPT_MODE_MGM) {
        return mgmProcess(c, in, out, len, encrypting);
    }
    while (len > 0) {
        size_t chunk = len;
        if (c->keyChange != KeyChange::None && c->sectionSize - c->sectionCount < chunk) {
            chunk = static_cast<size_t>(c->sectionSize - c->sectionCount);
        }
        processSection(c, in, out, chunk, encrypting);
        in += chunk;
        out += chunk;
        len -= chunk;
        if (c->keyChange != KeyChange::None) {
            c->sectionCount += chunk;
            // Here the key changes as soon as the section is full, unlike the MAC code, which
            // waits for the next block. If the change fails, output already written stays in the
            // caller's buffer.
            if (c->sectionCount == c->sectionSize) {
                c->sectionCount = 0;
                int rc = changeKey(c, true);
                if (rc != CRYPT_OK) {
                    return rc;
                }
            }
        }
    }
    return CRYPT_OK;
}

}  // namespace gost
