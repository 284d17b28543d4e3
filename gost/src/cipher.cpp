// Cipher contexts: creation, keys, parameter checks, state changes and the data calls.

#include "cipher.h"

#include "context.h"
#include "memory.h"

#include <cstring>

namespace gost {
namespace {

// The CryptoPro key-meshing constant C of RFC 4357 section 2.3.2.
constexpr uint8_t kMeshingConstant[32] = {
    0x69, 0x00, 0x72, 0x22, 0x64, 0xC9, 0x04, 0x23, 0x8D, 0x3A, 0xDB, 0x96, 0x46, 0xE9, 0x2A, 0xC4,
    0x18, 0xFE, 0xAC, 0x94, 0x00, 0xED, 0x07, 0x12, 0xC0, 0x86, 0xDC, 0xC2, 0xEF, 0x4C, 0xA9, 0x2B,
};

// The ACPKM constant D of RFC 8645: the bytes 0x80 .. 0x9F.
constexpr uint8_t kAcpkmConstant[32] = {
    0x80, 0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8A, 0x8B, 0x8C, 0x8D, 0x8E, 0x8F,
    0x90, 0x91, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9A, 0x9B, 0x9C, 0x9D, 0x9E, 0x9F,
};

// Magma's id matches no case and so gets set Z through the default, the same set as
// CRYPT_ALG_GOST89_Z. Kuznyechik never reaches this function, because crypt_cipher_new builds an
// S-box table only for the two 64-bit families.
g89::SboxSet sboxOf(unsigned id)
{
    switch (id) {
    case CRYPT_ALG_GOST89_A: return g89::SboxSet::A;
    case CRYPT_ALG_GOST89_B: return g89::SboxSet::B;
    case CRYPT_ALG_GOST89_C: return g89::SboxSet::C;
    case CRYPT_ALG_GOST89_D: return g89::SboxSet::D;
    default: return g89::SboxSet::Z;
    }
}

// Splits an 8-byte block into the two words the g89 core works on. Magma is big-endian with n1 in
// the last four bytes, GOST 28147-89 little-endian with n1 in the first four. For the bytes 00 01
// .. 07, Magma gives n1 = 0x04050607 and n2 = 0x00010203, while GOST 28147-89 gives n1 =
// 0x03020100 and n2 = 0x07060504.
void loadHalves(const crypt_cipher* c, const uint8_t* in, uint32_t& n1, uint32_t& n2)
{
    if (c->family == Family::Magma) {
        n1 = g89::loadBig(in + 4);
        n2 = g89::loadBig(in);
    } else {
        n1 = g89::loadLittle(in);
        n2 = g89::loadLittle(in + 4);
    }
}

// Exact inverse of loadHalves; the two must change together, or a block would come back with its
// halves or bytes swapped.
void storeHalves(const crypt_cipher* c, uint8_t* out, uint32_t n1, uint32_t n2)
{
    if (c->family == Family::Magma) {
        g89::storeBig(out + 4, n1);
        g89::storeBig(out, n2);
    } else {
        g89::storeLittle(out, n1);
        g89::storeLittle(out + 4, n2);
    }
}

// The blocks the multi-block core calls take at a time.
constexpr size_t kKuznyechikBatch = 16;
constexpr size_t kBatch64 = 32;

// Runs count whole blocks through the core in batches: 40 blocks go as 16 + 16 + 8 for Kuznyechik
// and as 32 + 8 for the 64-bit families. Each batch is copied into local storage before any output
// is written, so in and out may be the same buffer. The mode is not consulted here, and neither
// the register nor the section count moves.
template <bool Encrypting>
void runBlocks(const crypt_cipher* c, const uint8_t* in, uint8_t* out, size_t count)
{
    if (c->family == Family::Kuznyechik) {
        kuz::Block blocks[kKuznyechikBatch];
        while (count) {
            const size_t k = count < kKuznyechikBatch ? count : kKuznyechikBatch;
            std::memcpy(blocks, in, 16 * k);
            (Encrypting ? kuz::encryptBlocks : kuz::decryptBlocks)(c->core.kuz, blocks, blocks, k);
            std::memcpy(out, blocks, 16 * k);
            in += 16 * k;
            out += 16 * k;
            count -= k;
        }
        // The batch buffer has held plaintext or a derived key (changeKey comes through here), so
        // it must not be left on the stack.
        wipe(blocks, sizeof(blocks));
        return;
    }
    uint32_t n1[kBatch64], n2[kBatch64];
    while (count) {
        const size_t k = count < kBatch64 ? count : kBatch64;
        for (size_t i = 0; i < k; ++i) {
            loadHalves(c, in + 8 * i, n1[i], n2[i]);
        }
        (Encrypting ? g89::encryptBlocks : g89::decryptBlocks)(c->core.g89.table, c->core.g89.key, n1, n2, k);
        for (size_t i = 0; i < k; ++i) {
            storeHalves(c, out + 8 * i, n1[i], n2[i]);
        }
        in += 8 * k;
        out += 8 * k;
        count -= k;
    }
    wipe(n1, sizeof(n1));
    wipe(n2, sizeof(n2));
}

bool isFamilyWith64BitBlock(const crypt_cipher* c)
{
    return c->n == 8;
}

// Only these modes use part of a gamma block; the others (MGM included) consume whole blocks, so a
// shorter gamma would leave bytes with a gamma never made.
bool usesGammaSize(uint32_t mode)
{
    return mode == CRYPT_MODE_CTR || mode == CRYPT_MODE_CFB || mode == CRYPT_MODE_OFB;
}

// Checks the parameters and loads the mode's starting state. The key must already be set, because
// CNT encrypts the IV here and MGM does its own setup from the context. Fields are written while
// checks are still running, so after an error the context is half set up and startDirection has to
// take it out of use.
int validateAndApply(crypt_cipher* c, const crypt_cipher_params& p)
{
    // Bounds the copies into reg below: CFB, CBC and OFB copy iv_len bytes, which may cover
    // several blocks.
    if (p.iv_len > kRegisterSize) {
        return CRYPT_BAD_ARGS;
    }
    if (p.mode != CRYPT_MODE_ECB && (!p.iv || p.iv_len == 0)) {
        return CRYPT_BAD_ARGS;
    }
    // Puts back the defaults first, so that a gamma size, section size or key change chosen in an
    // earlier init does not leak into this one.
    installDefaults(c);
    const size_t n = c->n;
    if (isGost89(c->id)) {
        if (p.key_change > CRYPT_KEY_CHANGE_NONE) {
            return CRYPT_BAD_ARGS;
        }
        // Meshing runs on 1024-byte sections only, so a caller may name that size or pass 0. With
        // CRYPT_KEY_CHANGE_NONE the section size is not checked and is ignored further down.
        if (p.key_change == CRYPT_KEY_CHANGE_DEFAULT && p.section_size != 0 && p.section_size != 1024) {
            return CRYPT_BAD_ARGS;
        }
        if (p.gamma_size != 0 && p.gamma_size != 8) {
            return CRYPT_BAD_ARGS;
        }
    } else {
        if (p.gamma_size > n) {
            return CRYPT_BAD_ARGS;
        }
        // ACPKM needs CTR, sections of whole blocks and a gamma size that divides the block, so
        // that a section never ends inside a gamma block. With a 16-byte block, gamma sizes 1, 2,
        // 4, 8 and 16 pass and 12 does not. A section size of 0 passes too and leaves the default
        // from installDefaults.
        if (p.key_change == CRYPT_KEY_CHANGE_ACPKM) {
            size_t s = p.gamma_size ? p.gamma_size : n;
            if (p.mode != CRYPT_MODE_CTR || p.section_size % n != 0 || n % s != 0 || p.aad || p.aad_len) {
                return CRYPT_BAD_ARGS;
            }
        } else if (p.key_change > CRYPT_KEY_CHANGE_NONE) {
            return CRYPT_BAD_ARGS;
        }
    }
    if ((p.aad || p.aad_len) && p.mode != CRYPT_MODE_MGM) {
        return CRYPT_BAD_ARGS;
    }
    // Naming the full block size is accepted in every mode; a shorter gamma is accepted only where
    // usesGammaSize allows it.
    if (p.gamma_size && p.gamma_size != n && !usesGammaSize(p.mode)) {
        return CRYPT_BAD_ARGS;
    }
    if (p.gamma_size) {
        c->s = p.gamma_size;
    }
    switch (p.mode) {
    case CRYPT_MODE_ECB:
        break;
    case CRYPT_MODE_CNT: {
        if (!isFamilyWith64BitBlock(c) || p.iv_len != 8) {
            return CRYPT_BAD_ARGS;
        }
        // The register starts from the encrypted IV, not the IV itself.
        encryptBlock(c, p.iv, c->reg);
        c->m = 8;
        break;
    }
    case CRYPT_MODE_CTR:
        if (p.iv_len != n / 2) {
            return CRYPT_BAD_ARGS;
        }
        // The IV fills the first half of the block and the counter half starts at zero: for
        // Kuznyechik, 8 IV bytes followed by 8 zero bytes.
        std::memset(c->reg, 0, n);
        std::memcpy(c->reg, p.iv, n / 2);
        c->m = n;
        break;
    case CRYPT_MODE_CFB:
        // CFB needs at least one block of IV, while CBC and OFB below need a whole number of
        // blocks. In all three, m records how many bytes of reg are in use.
        if (p.iv_len < n) {
            return CRYPT_BAD_ARGS;
        }
        std::memcpy(c->reg, p.iv, p.iv_len);
        c->m = p.iv_len;
        break;
    case CRYPT_MODE_CBC:
    case CRYPT_MODE_OFB:
        if (p.iv_len % n != 0) {
            return CRYPT_BAD_ARGS;
        }
        std::memcpy(c->reg, p.iv, p.iv_len);
        c->m = p.iv_len;
        break;
    case CRYPT_MODE_MGM: {
        int rc = mgmStart(c, p);
        if (rc != CRYPT_OK) {
            return rc;
        }
        break;
    }
    default:
        return CRYPT_UNSUPPORTED_MODE;
    }
    c->mode = p.mode;
    // CRYPT_KEY_CHANGE_DEFAULT matches neither branch, which keeps the choice made by
    // installDefaults: meshing for GOST 28147-89 and none for the others.
    if (p.key_change == CRYPT_KEY_CHANGE_ACPKM) {
        c->keyChange = KeyChange::Acpkm;
    } else if (p.key_change == CRYPT_KEY_CHANGE_NONE) {
        c->keyChange = KeyChange::None;
    }
    if (p.section_size && p.key_change != CRYPT_KEY_CHANGE_NONE) {
        c->sectionSize = p.section_size;
    }
    c->gammaUsed = c->s;  // no gamma yet
    return CRYPT_OK;
}

// Common path of both init calls. Bad arguments caught by the first check leave a running context
// as it was; any later failure wipes the key and makes the context idle. The state is set last, so
// data calls are accepted only after the key and the parameters have both succeeded.
int startDirection(crypt_cipher* c, const uint8_t* key, size_t keyLen, const crypt_cipher_params* p, int direction)
{
    if (!c || !key || keyLen != 32 || !p) {
        return CRYPT_BAD_ARGS;
    }
    c->sectionCount = 0;
    // Zero makes setKey draw fresh masks for every new key, whatever number of key changes the
    // previous run reached.
    c->keyingCounter = 0;
    c->gammaUsed = 0;
    int rc = setKey(c, key);
    if (rc == CRYPT_OK) {
        rc = validateAndApply(c, *p);
    }
    if (rc != CRYPT_OK) {
        // A context that was running must not go on under a cleared or stale key.
        clearKey(c);
        c->state = kIdle;
        return rc;
    }
    c->state = direction;
    return CRYPT_OK;
}

// Common path of the four data calls. An empty call succeeds even with a null in, but out must not
// be null and the direction must match the init. The checks come before runMode, so a call they
// refuse changes neither the output nor the context.
int dataCall(crypt_cipher* c, const uint8_t* in, uint8_t* out, size_t len, int direction, bool twoBuffers)
{
    if (!c || !out) {
        return CRYPT_BAD_ARGS;
    }
    if (c->state != direction) {
        return CRYPT_NOT_INITIALIZED;
    }
    if ((c->mode == CRYPT_MODE_ECB || c->mode == CRYPT_MODE_CBC) && len % c->n != 0) {
        return CRYPT_NOT_PADDED;
    }
    // Written as a subtraction so that total + len cannot overflow; the first test guarantees that
    // limit - len does not wrap. With a limit of 100 and a total of 90, a len of 20 is refused
    // because 90 > 80.
    if (c->mode == CRYPT_MODE_MGM && (len > mgmLimit(c) || c->mgm.total > mgmLimit(c) - len)) {
        return CRYPT_INVALID_LENGTH;
    }
    if (len == 0) {
        return CRYPT_OK;
    }
    if (!in) {
        return CRYPT_BAD_ARGS;
    }
    if (twoBuffers && overlaps(in, len, out, len)) {
        return CRYPT_OVERLAPPED_DATA;
    }
    return runMode(c, in, out, len, direction == kEncrypting);
}

// Wipes the key and all running state but keeps the algorithm, the family and the S-box table, so
// the context can be used again after another init.
void clearAfterFinal(crypt_cipher* c)
{
    clearKey(c);
    wipe(c->reg, sizeof(c->reg));
    wipe(c->gamma, sizeof(c->gamma));
    wipe(c->feedback, sizeof(c->feedback));
    wipe(c->mgm);
    wipe(c->mac);
    c->gammaUsed = 0;
    c->state = kIdle;
}

}  // namespace

// Loads a 32-byte key into the core in masked form. Random masks are drawn when keyingCounter is a
// multiple of 8, that is at init and then at the 8th, 16th and later key changes; in between the
// core is given null instead. The random generator can therefore also fail in the middle of a
// message, and callers must pass that error on.
int setKey(crypt_cipher* c, const uint8_t* key32)
{
    if (c->family == Family::Kuznyechik) {
        uint8_t masks[kuz::kMaskBytes];
        const uint8_t* fresh = nullptr;
        if (c->keyingCounter % 8 == 0) {
            int rc = crypt_rand_generate(c->ctx, masks, sizeof(masks));
            if (rc != CRYPT_OK) {
                return rc;
            }
            fresh = masks;
        }
        kuz::setMaskedKey(c->core.kuz, key32, fresh);
        wipe(masks, sizeof(masks));
        return CRYPT_OK;
    }
    uint8_t masks[g89::kMaskBytes];
    const uint8_t* fresh = nullptr;
    if (c->keyingCounter % 8 == 0) {
        int rc = crypt_rand_generate(c->ctx, masks, sizeof(masks));
        if (rc != CRYPT_OK) {
            return rc;
        }
        fresh = masks;
    }
    uint32_t words[8];
    for (int i = 0; i < 8; ++i) {
        // The key words follow the byte order of the family, as the data halves do in loadHalves.
        words[i] = c->family == Family::Magma ? g89::loadBig(key32 + 4 * i) : g89::loadLittle(key32 + 4 * i);
    }
    g89::setMaskedKey(c->core.g89.key, words, fresh);
    wipe(words, sizeof(words));
    wipe(masks, sizeof(masks));
    return CRYPT_OK;
}

// Leaves the 64-bit families' S-box table in place: it is not secret, and setKey does not rebuild
// it.
void clearKey(crypt_cipher* c)
{
    if (c->family == Family::Kuznyechik) {
        wipe(c->core.kuz);
    } else {
        wipe(c->core.g89.key);
    }
}

void encryptBlock(const crypt_cipher* c, const uint8_t* in, uint8_t* out)
{
    if (c->family == Family::Kuznyechik) {
        kuz::encrypt(c->core.kuz, in, out);
        return;
    }
    uint32_t n1, n2;
    loadHalves(c, in, n1, n2);
    g89::encryptWords(c->core.g89.table, c->core.g89.key, n1, n2);
    storeHalves(c, out, n1, n2);
}

void decryptBlock(const crypt_cipher* c, const uint8_t* in, uint8_t* out)
{
    if (c->family == Family::Kuznyechik) {
        kuz::decrypt(c->core.kuz, in, out);
        return;
    }
    uint32_t n1, n2;
    loadHalves(c, in, n1, n2);
    g89::decryptWords(c->core.g89.table, c->core.g89.key, n1, n2);
    storeHalves(c, out, n1, n2);
}

void encryptBlocks(const crypt_cipher* c, const uint8_t* in, uint8_t* out, size_t count)
{
    runBlocks<true>(c, in, out, count);
}

void decryptBlocks(const crypt_cipher* c, const uint8_t* in, uint8_t* out, size_t count)
{
    runBlocks<false>(c, in, out, count);
}

// Reads and writes the halves little-endian without looking at the family, so it fits GOST
// 28147-89 blocks only. The result replaces the 8-byte block.
void macTransform(const crypt_cipher* c, uint8_t* block)
{
    uint32_t n1 = g89::loadLittle(block), n2 = g89::loadLittle(block + 4);
    g89::macWords(c->core.g89.table, c->core.g89.key, n1, n2);
    g89::storeLittle(block, n1);
    g89::storeLittle(block + 4, n2);
}

void installDefaults(crypt_cipher* c)
{
    c->s = c->n;
    c->sectionSize = c->family == Family::Kuznyechik ? 4096 : 1024;
    c->keyChange = isGost89(c->id) ? KeyChange::Meshing : KeyChange::None;
}

// Derives the next key from the current one by running a public constant through the cipher:
// meshing decrypts its constant, ACPKM encrypts its own. That takes four 8-byte blocks, or two
// 16-byte ones for Kuznyechik. The new key has to be complete in next before setKey overwrites the
// old one.
int changeKey(crypt_cipher* c, bool reencryptRegister)
{
    uint8_t next[32];
    if (c->keyChange == KeyChange::Meshing) {
        decryptBlocks(c, kMeshingConstant, next, 32 / 8);
    } else {
        encryptBlocks(c, kAcpkmConstant, next, 32 / c->n);
    }
    // Counted before setKey, which reads the counter to decide whether this change gets fresh
    // masks.
    ++c->keyingCounter;
    int rc = setKey(c, next);
    wipe(next, sizeof(next));
    if (rc != CRYPT_OK) {
        return rc;
    }
    // Meshing also passes the register through the cipher, under the new key, so this has to
    // follow setKey. ACPKM leaves the register as it is.
    if (reencryptRegister && c->keyChange == KeyChange::Meshing) {
        encryptBlock(c, c->reg, c->reg);
    }
    return CRYPT_OK;
}

}  // namespace gost

using namespace gost;

int crypt_cipher_new(crypt_ctx* ctx, unsigned id, crypt_cipher** out)
{
    if (!ctx || !out) {
        return CRYPT_BAD_ARGS;
    }
    // Entropy is demanded up front because setKey cannot load any key without random masks.
    if (!hasEntropy(ctx)) {
        return CRYPT_RNG_NOT_INITIALIZED;
    }
    Family family;
    if (isGost89(id)) {
        family = Family::Gost89;
    } else if (id == CRYPT_ALG_MAGMA) {
        family = Family::Magma;
    } else if (id == CRYPT_ALG_KUZNYECHIK) {
        family = Family::Kuznyechik;
    } else {
        return CRYPT_BAD_ALG;
    }
    auto* c = create<crypt_cipher>(ctx);
    if (!c) {
        return CRYPT_NO_MEMORY;
    }
    c->ctx = ctx;
    c->id = id;
    c->family = family;
    c->n = family == Family::Kuznyechik ? 16 : 8;
    if (family != Family::Kuznyechik) {
        // The table depends only on the id, so it is built once here and serves every later key.
        g89::expand(g89::sbox(sboxOf(id)), c->core.g89.table);
    }
    installDefaults(c);
    *out = c;
    return CRYPT_OK;
}

unsigned crypt_cipher_get_alg(const crypt_cipher* c)
{
    return c ? c->id : 0;
}

// Copies a context in whatever state it is, running ones included, so both can carry on from the
// same point independently.
int crypt_cipher_dup(const crypt_cipher* src, crypt_cipher** out)
{
    if (!src || !out || *out == src) {
        return CRYPT_BAD_ARGS;
    }
    auto* c = create<crypt_cipher>(src->ctx);
    if (!c) {
        return CRYPT_NO_MEMORY;
    }
    std::memcpy(c, src, sizeof(*c));
    // The copied pointer still belongs to src and would be freed twice, so it is cleared before
    // anything can fail. A master is itself a context and gets its own copy through recursion.
    c->master = nullptr;
    if (src->master) {
        int rc = crypt_cipher_dup(src->master, &c->master);
        if (rc != CRYPT_OK) {
            destroy(src->ctx, c);
            return rc;
        }
    }
    *out = c;
    return CRYPT_OK;
}

void crypt_cipher_free(crypt_cipher* c)
{
    if (c) {
        crypt_cipher_free(c->master);
        destroy(c->ctx, c);  // wipes shares, masks, register and gamma
    }
}

int crypt_cipher_encrypt_init(crypt_cipher* c, const uint8_t* key, size_t key_len, const crypt_cipher_params* p)
{
    return startDirection(c, key, key_len, p, kEncrypting);
}

int crypt_cipher_decrypt_init(crypt_cipher* c, const uint8_t* key, size_t key_len, const crypt_cipher_params* p)
{
    return startDirection(c, key, key_len, p, kDecrypting);
}

int crypt_cipher_encrypt(crypt_cipher* c, const uint8_t* in, uint8_t* out, size_t len)
{
    return dataCall(c, in, out, len, kEncrypting, true);
}

int crypt_cipher_decrypt(crypt_cipher* c, const uint8_t* in, uint8_t* out, size_t len)
{
    return dataCall(c, in, out, len, kDecrypting, true);
}

int crypt_cipher_encrypt_inplace(crypt_cipher* c, uint8_t* data, size_t len)
{
    return dataCall(c, data, data, len, kEncrypting, false);
}

int crypt_cipher_decrypt_inplace(crypt_cipher* c, uint8_t* data, size_t len)
{
    return dataCall(c, data, data, len, kDecrypting, false);
}

void crypt_cipher_encrypt_final(crypt_cipher* c)
{
    if (c) {
        clearAfterFinal(c);
    }
}

void crypt_cipher_decrypt_final(crypt_cipher* c)
{
    if (c) {
        clearAfterFinal(c);
    }
}

// Outside MGM there is no tag, and both pointers must be null. In MGM a null tag only asks for the
// size, and a length under 4 is refused with the size filled in; both leave the context running,
// so the caller can try again. A longer buffer is cut to the block size, and a shorter tag is the
// leading bytes of the full one.
int crypt_cipher_encrypt_final_tag(crypt_cipher* c, uint8_t* tag, size_t* tag_len)
{
    if (!c) {
        return CRYPT_BAD_ARGS;
    }
    if (c->state != kEncrypting) {
        return CRYPT_NOT_INITIALIZED;
    }
    if (c->mode != CRYPT_MODE_MGM) {
        if (tag || tag_len) {
            return CRYPT_BAD_ARGS;
        }
        clearAfterFinal(c);
        return CRYPT_OK;
    }
    if (!tag_len) {
        return CRYPT_BAD_ARGS;
    }
    if (!tag) {
        *tag_len = c->n;
        return CRYPT_OK;
    }
    if (*tag_len < 4) {
        *tag_len = c->n;
        return CRYPT_INVALID_LENGTH;
    }
    if (*tag_len > c->n) {
        *tag_len = c->n;
    }
    uint8_t full[16];
    mgmTag(c, full);
    std::memcpy(tag, full, *tag_len);
    wipe(full, sizeof(full));
    clearAfterFinal(c);
    return CRYPT_OK;
}

// Checks a tag of 4 bytes up to a block against the leading bytes of the computed one. The decrypt
// calls have already handed out the plaintext, so the caller must not rely on it until this
// returns CRYPT_OK. A wrong length leaves the context running, while a comparison ends it whether
// or not the tag matches.
int crypt_cipher_decrypt_final_tag(crypt_cipher* c, const uint8_t* tag, size_t tag_len)
{
    if (!c) {
        return CRYPT_BAD_ARGS;
    }
    if (c->state != kDecrypting) {
        return CRYPT_NOT_INITIALIZED;
    }
    if (c->mode != CRYPT_MODE_MGM) {
        if (tag || tag_len) {
            return CRYPT_BAD_ARGS;
        }
        clearAfterFinal(c);
        return CRYPT_OK;
    }
    if (!tag) {
        return CRYPT_BAD_ARGS;
    }
    if (tag_len < 4 || tag_len > c->n) {
        return CRYPT_INVALID_LENGTH;
    }
    uint8_t full[16];
    mgmTag(c, full);
    uint8_t diff = 0;
    // Collects the differences over the whole length instead of stopping at the first, so the
    // running time does not tell how many leading bytes were right.
    for (size_t i = 0; i < tag_len; ++i) {
        diff |= full[i] ^ tag[i];
    }
    wipe(full, sizeof(full));
    clearAfterFinal(c);
    // The verdict is the result: the differing bytes stay hidden.
    return declassified(diff) ? CRYPT_INVALID_SIGNATURE : CRYPT_OK;
}
