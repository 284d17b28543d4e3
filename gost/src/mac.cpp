// Block-cipher MACs on a cipher context: IMIT of GOST 28147-89 (with CryptoPro key meshing and an
// optional initial value), OMAC of GOST R 34.13-2015, and OMAC-ACPKM of RFC 8645.

#include "cipher.h"

#include "memory.h"
#include "taint_probe.h"

#include <cstring>

namespace gost {
namespace {

// The next section key and subkey K1 from the master's keystream (ACPKM-Master).
int masterStep(crypt_cipher* c)
{
    // Starting from zeros, the in-place CTR encryption leaves bare keystream: 32 bytes of section
    // key, then n bytes of K1, so 48 bytes for a 16-byte block and 40 for an 8-byte one.
    uint8_t material[32 + 16] = {};
    size_t len = 32 + c->n;
    int rc = crypt_cipher_encrypt_inplace(c->master, material, len);
    if (rc == CRYPT_OK) {
        rc = setKey(c, material);
        ++c->keyingCounter;
        // K1 sits just past the n-byte chaining value, so a MAC in progress is not disturbed;
        // finishOmac reads it from there.
        std::memcpy(c->reg + c->n, material + 32, c->n);
    }
    wipe(material, sizeof(material));
    return rc;
}

int startMaster(crypt_cipher* c, const uint8_t* key, uint64_t masterSection)
{
    // The nested context is made once and kept; a later init only starts it again with the new
    // key.
    if (!c->master) {
        int rc = crypt_cipher_new(c->ctx, c->id, &c->master);
        if (rc != CRYPT_OK) {
            return rc;
        }
    }
    uint8_t iv[8];
    std::memset(iv, 0xFF, sizeof(iv));
    crypt_cipher_params p{};
    p.mode = CRYPT_MODE_CTR;
    p.key_change = CRYPT_KEY_CHANGE_ACPKM;
    p.section_size = masterSection;
    p.iv = iv;
    p.iv_len = c->n / 2;
    int rc = crypt_cipher_encrypt_init(c->master, key, 32, &p);
    if (rc != CRYPT_OK) {
        return rc;
    }
    c->keyChange = KeyChange::AcpkmMaster;
    return masterStep(c);
}

// The MAC form of a key change: no register is re-encrypted.
int macKeyChange(crypt_cipher* c)
{
    return c->keyChange == KeyChange::AcpkmMaster ? masterStep(c) : changeKey(c, false);
}

// Changes the key lazily, before the next block rather than when a section fills, so a message
// whose last block fills a section causes no further change.
int dueKeyChange(crypt_cipher* c)
{
    if (c->keyChange != KeyChange::None && c->sectionCount == c->sectionSize) {
        c->sectionCount = 0;
        return macKeyChange(c);
    }
    return CRYPT_OK;
}

// One chaining step. The XOR may precede the key change because the change leaves the chaining
// value alone. The count grows after the check, so the block that fills a section still uses the
// old key.
int blockStep(crypt_cipher* c, const uint8_t* block)
{
    for (size_t i = 0; i < c->n; ++i) {
        c->reg[i] ^= block[i];
    }
    int rc = dueKeyChange(c);
    if (rc != CRYPT_OK) {
        return rc;
    }
    c->sectionCount += c->n;
    if (c->family == Family::Gost89) {
        macTransform(c, c->reg);
        c->mac.transformed = true;
    } else {
        encryptBlock(c, c->reg, c->reg);
    }
    taint::branchOn(taint::Site::macValue, c->reg, c->n);
    return CRYPT_OK;
}

// Doubling in GF(2^n): shift the big-endian string left by one, reduce with 0x87 or 0x1B.
void doubleSubkey(uint8_t* k, size_t n)
{
    uint8_t carry = k[0] >> 7;
    for (size_t i = 0; i + 1 < n; ++i) {
        k[i] = static_cast<uint8_t>(k[i] << 1 | k[i + 1] >> 7);
    }
    k[n - 1] = static_cast<uint8_t>(k[n - 1] << 1);
    // 0 - carry is all zeros or all ones, which avoids a branch on a secret bit. For n = 16, 0x80
    // followed by zeros becomes fifteen zero bytes and 0x87.
    k[n - 1] ^= static_cast<uint8_t>((0 - carry) & (n == 16 ? 0x87 : 0x1B));
}

// At least two blocks are run: a message of up to 8 bytes is followed by a block of zeros. Of 12
// bytes, the first 8 went through in update, and the last 4 are zero-padded here.
int finishImit(crypt_cipher* c)
{
    std::memset(c->mac.buffer + c->mac.buffered, 0, 8 - c->mac.buffered);
    if (!c->mac.transformed) {
        int rc = blockStep(c, c->mac.buffer);
        if (rc != CRYPT_OK) {
            return rc;
        }
        std::memset(c->mac.buffer, 0, 8);
    }
    return blockStep(c, c->mac.buffer);
}

int finishOmac(crypt_cipher* c)
{
    const size_t n = c->n;
    // Update holds back a full last block, so a partly filled buffer means a short tail or an
    // empty message. It gets 0x80 and zeros, and K1 is doubled into K2.
    bool padded = c->mac.buffered < n;
    if (padded) {
        std::memset(c->mac.buffer + c->mac.buffered, 0, n - c->mac.buffered);
        c->mac.buffer[c->mac.buffered] = 0x80;
    }
    uint8_t subkey[16] = {};
    if (c->keyChange == KeyChange::AcpkmMaster) {
        // A due change must come before K1 is read, since masterStep replaces the section key and
        // K1 together. It also resets the count, so blockStep below does not change the key again.
        int rc = dueKeyChange(c);
        if (rc != CRYPT_OK) {
            return rc;
        }
        std::memcpy(subkey, c->reg + n, n);
    } else {
        encryptBlock(c, subkey, subkey);
        doubleSubkey(subkey, n);
    }
    if (padded) {
        doubleSubkey(subkey, n);
    }
    for (size_t i = 0; i < n; ++i) {
        c->mac.buffer[i] ^= subkey[i];
    }
    wipe(subkey, sizeof(subkey));
    return blockStep(c, c->mac.buffer);
}

int startMac(crypt_cipher* c, const uint8_t* key, const crypt_mac_params& p)
{
    const bool family89 = c->family == Family::Gost89;
    if (p.key_change <= CRYPT_KEY_CHANGE_NONE && family89) {
        if (p.key_change == CRYPT_KEY_CHANGE_DEFAULT && p.section_size != 0 && p.section_size != 1024) {
            return CRYPT_BAD_ARGS;
        }
        // With neither pointer nor length, chaining starts from the register that crypt_mac_init
        // zeroed.
        if (p.iv && p.iv_len == 8) {
            std::memcpy(c->reg, p.iv, 8);
        } else if (p.iv || p.iv_len != 0) {
            return CRYPT_BAD_ARGS;
        }
        return setKey(c, key);
    }
    if (p.key_change <= CRYPT_KEY_CHANGE_NONE) {
        return setKey(c, key);
    }
    if (p.key_change == CRYPT_KEY_CHANGE_ACPKM_MASTER && !family89) {
        // Each masterStep draws 32 + n bytes, so a master section must hold whole draws: 96 bytes
        // make two for a 16-byte block. A zero section_size passes and keeps the size already set.
        if (p.master_section_size == 0 || p.master_section_size % (32 + c->n) != 0 ||
            p.section_size % c->n != 0) {
            return CRYPT_BAD_ARGS;
        }
        return startMaster(c, key, p.master_section_size);
    }
    return CRYPT_BAD_ARGS;
}

}  // namespace

}  // namespace gost

using namespace gost;

int crypt_mac_init(crypt_cipher* c, const uint8_t* key, size_t key_len, const crypt_mac_params* params)
{
    if (!c || !key || !params || key_len != 32) {
        return CRYPT_BAD_ARGS;
    }
    installDefaults(c);
    std::memset(c->reg, 0, sizeof(c->reg));
    c->sectionCount = 0;
    c->keyingCounter = 0;
    wipe(c->mac);
    if (params->section_size && params->key_change != CRYPT_KEY_CHANGE_NONE) {
        c->sectionSize = params->section_size;  // before the master's first step counts against it
    }
    int rc = startMac(c, key, *params);
    if (rc != CRYPT_OK) {
        return rc;
    }
    if (params->key_change == CRYPT_KEY_CHANGE_NONE) {
        c->keyChange = KeyChange::None;
    }
    c->state = kMac;
    return CRYPT_OK;
}

int crypt_mac_update(crypt_cipher* c, const void* data, size_t len)
{
    if (!c) {
        return CRYPT_BAD_ARGS;
    }
    if (len == 0) {
        return CRYPT_OK;
    }
    if (!data) {
        return CRYPT_BAD_ARGS;
    }
    if (c->state != kMac) {
        return CRYPT_NOT_INITIALIZED;
    }
    auto* p = static_cast<const uint8_t*>(data);
    const size_t n = c->n;
    // A full buffer is processed only once another byte arrives, because the last block needs the
    // special treatment of the finish functions. Two whole blocks in one call leave the second
    // buffered.
    while (len > 0) {
        if (c->mac.buffered == n) {
            int rc = blockStep(c, c->mac.buffer);
            if (rc != CRYPT_OK) {
                return rc;
            }
            c->mac.buffered = 0;
        }
        size_t take = n - c->mac.buffered < len ? n - c->mac.buffered : len;
        std::memcpy(c->mac.buffer + c->mac.buffered, p, take);
        c->mac.buffered += take;
        p += take;
        len -= take;
    }
    return CRYPT_OK;
}

int crypt_mac_final(crypt_cipher* c, uint8_t* out, size_t* len)
{
    if (!c || !len) {
        return CRYPT_BAD_ARGS;
    }
    if (c->state != kMac) {
        return CRYPT_NOT_INITIALIZED;
    }
    // A null out only asks for the size; the computation stays open.
    if (!out) {
        *len = c->n;
        return CRYPT_OK;
    }
    if (*len == 0) {
        *len = c->n;
        return CRYPT_INVALID_LENGTH;
    }
    if (*len > c->n) {
        *len = c->n;
    }
    int rc = c->family == Family::Gost89 ? finishImit(c) : finishOmac(c);
    if (rc != CRYPT_OK) {
        return rc;
    }
    std::memcpy(out, c->reg, *len);
    // The register may also hold K1, so all of it is wiped. The next message needs a new
    // crypt_mac_init.
    wipe(c->reg, sizeof(c->reg));
    wipe(c->mac);
    c->state = kIdle;
    return CRYPT_OK;
}
