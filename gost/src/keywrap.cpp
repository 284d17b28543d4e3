// Key export and import: RFC 4357 key wraps with CryptoPro KEK diversification, KExp15 and KImp15.

#include "gost/keywrap.h"

#include "cipher.h"
#include "memory.h"
#include "taint_probe.h"

#include <cstring>

namespace gost {
namespace {

// A cipher context of one call, freed (and wiped) on every path.
class ScopedCipher {
public:
    // Copying is deleted because two owners would free the same handle.
    ScopedCipher(const ScopedCipher&) = delete;
    ScopedCipher& operator=(const ScopedCipher&) = delete;
    // A constructor cannot return a code, so the result is kept in rc_ and callers check status()
    // before using get().
    ScopedCipher(crypt_ctx* ctx, unsigned id) { rc_ = crypt_cipher_new(ctx, id, &c_); }
    ~ScopedCipher() { crypt_cipher_free(c_); }
    int status() const { return rc_; }
    crypt_cipher* get() const { return c_; }

private:
    crypt_cipher* c_ = nullptr;
    int rc_;
};

// One encryption or decryption of len bytes from in to out (which may be the same buffer).
int transform(crypt_ctx* ctx, unsigned id, bool encrypt, const uint8_t* key, const crypt_cipher_params& p,
              const uint8_t* in, uint8_t* out, size_t len)
{
    ScopedCipher c(ctx, id);
    if (c.status() != CRYPT_OK) {
        return c.status();
    }
    int rc = encrypt ? crypt_cipher_encrypt_init(c.get(), key, 32, &p) : crypt_cipher_decrypt_init(c.get(), key, 32, &p);
    if (rc != CRYPT_OK) {
        return rc;
    }
    // The data is copied first and then processed where it lies; memmove allows in and out to be
    // the same buffer, which the diversification relies on.
    std::memmove(out, in, len);
    return encrypt ? crypt_cipher_encrypt_inplace(c.get(), out, len) : crypt_cipher_decrypt_inplace(c.get(), out, len);
}

// ECB needs no initial value, and a 32-byte key is exactly four 8-byte blocks, so the wrapped key
// has the same length and no padding.
crypt_cipher_params ecbWithoutMeshing()
{
    crypt_cipher_params p{};
    p.mode = CRYPT_MODE_ECB;
    p.key_change = CRYPT_KEY_CHANGE_NONE;
    return p;
}

// outLen is a by-value copy: it gives the MAC length wanted, and whatever crypt_mac_final writes
// back to it stays here.
int macOnce(crypt_ctx* ctx, unsigned id, const uint8_t* key, const crypt_mac_params& p, const uint8_t* data,
            size_t len, uint8_t* out, size_t outLen)
{
    ScopedCipher c(ctx, id);
    if (c.status() != CRYPT_OK) {
        return c.status();
    }
    int rc = crypt_mac_init(c.get(), key, 32, &p);
    if (rc == CRYPT_OK) {
        rc = crypt_mac_update(c.get(), data, len);
    }
    if (rc == CRYPT_OK) {
        rc = crypt_mac_final(c.get(), out, &outLen);
    }
    return rc;
}

// IMIT with the KEK, no key meshing, initial value the first 8 UKM bytes; 4 bytes out.
int keyImit(crypt_ctx* ctx, unsigned id, const uint8_t* kek, const uint8_t* ukm, const uint8_t* key, uint8_t* mac)
{
    crypt_mac_params p{};
    p.key_change = CRYPT_KEY_CHANGE_NONE;
    p.iv = ukm;
    p.iv_len = 8;
    return macOnce(ctx, id, kek, p, key, 32, mac, 4);
}

// The verdict alone is public: it is the result of the unwrapping.
bool equalBytes(const uint8_t* a, const uint8_t* b, size_t len)
{
    // Differences are gathered over the full length instead of stopping at the first one, so the
    // running time does not tell where two MACs part. Bytes 5A and 5B leave diff at 1, and later
    // equal bytes cannot clear it.
    uint8_t diff = 0;
    for (size_t i = 0; i < len; ++i) {
        diff |= a[i] ^ b[i];
    }
    return declassified(diff) == 0;
}

// Any id but Kuznyechik gets 8, so the export and import functions check the id before they ask.
size_t blockSizeOf(unsigned id)
{
    return id == CRYPT_ALG_KUZNYECHIK ? 16 : 8;
}

}  // namespace
}  // namespace gost

using namespace gost;

// The key is encrypted under the KEK, and the MAC is taken over the plain key with the UKM as
// initial value. The MAC step reads key after encrypted_key has been written, so the two must not
// overlap.
int crypt_key_wrap_gost89(crypt_ctx* ctx, unsigned id, const uint8_t* kek, size_t kek_len, const uint8_t* key,
                          size_t key_len, const uint8_t* ukm, size_t ukm_len, crypt_wrapped_key* out)
{
    if (!ctx || !kek || !key || !ukm || !out) {
        return CRYPT_BAD_ARGS;
    }
    if (!isGost89(id)) {
        return CRYPT_BAD_ALG;
    }
    if (kek_len != 32 || key_len != 32 || ukm_len < 8 || ukm_len > 16) {
        return CRYPT_INVALID_LENGTH;
    }
    int rc = transform(ctx, id, true, kek, ecbWithoutMeshing(), key, out->encrypted_key, 32);
    if (rc == CRYPT_OK) {
        rc = keyImit(ctx, id, kek, ukm, key, out->mac);
    }
    if (rc != CRYPT_OK) {
        return rc;
    }
    // Clearing the field first leaves zeros, not old bytes, after a UKM shorter than 16.
    std::memset(out->ukm, 0, sizeof(out->ukm));
    std::memcpy(out->ukm, ukm, ukm_len);
    out->ukm_len = ukm_len;
    return CRYPT_OK;
}

// Decrypts straight into the caller's buffer, then recomputes the MAC over the result. Only the
// first 32 bytes of key are written, even if key_len is larger.
int crypt_key_unwrap_gost89(crypt_ctx* ctx, unsigned id, const uint8_t* kek, size_t kek_len,
                            const crypt_wrapped_key* in, uint8_t* key, size_t key_len)
{
    if (!ctx || !kek || !in || !key) {
        return CRYPT_BAD_ARGS;
    }
    if (!isGost89(id)) {
        return CRYPT_BAD_ALG;
    }
    if (kek_len != 32 || in->ukm_len < 8 || in->ukm_len > 16 || key_len < 32) {
        return CRYPT_INVALID_LENGTH;
    }
    int rc = transform(ctx, id, false, kek, ecbWithoutMeshing(), in->encrypted_key, key, 32);
    if (rc != CRYPT_OK) {
        wipe(key, 32);
        return rc;
    }
    uint8_t mac[4];
    rc = keyImit(ctx, id, kek, in->ukm, key, mac);
    if (rc == CRYPT_OK && !equalBytes(mac, in->mac, 4)) {
        rc = CRYPT_INVALID_KEY;
    }
    if (rc != CRYPT_OK) {
        // The buffer already holds the decrypted bytes, so they are erased when the MAC differs or
        // cannot be computed.
        wipe(key, 32);
    }
    return rc;
}

// Replaces kek in place through eight rounds, one per UKM byte. Each round splits the eight words
// of the current key into two sums, uses the sums as the CFB initial value and encrypts the key
// under itself, so the rounds cannot be reordered. An error in a later round leaves kek already
// changed by earlier ones; the RFC 4357 functions below therefore pass a copy.
int crypt_key_diversify_cryptopro(crypt_ctx* ctx, unsigned id, uint8_t* kek, size_t kek_len, const uint8_t* ukm,
                                  size_t ukm_len)
{
    if (!ctx || !kek || !ukm) {
        return CRYPT_BAD_ARGS;
    }
    if (!isGost89(id)) {
        return CRYPT_BAD_ALG;
    }
    if (kek_len != 32 || ukm_len != 8) {
        return CRYPT_INVALID_LENGTH;
    }
    for (int i = 0; i < 8; ++i) {
        uint32_t s1 = 0, s2 = 0;
        for (int j = 0; j < 8; ++j) {
            // A mask of the UKM bit adds the key word to one sum or the other without a branch.
            uint32_t k = g89::loadLittle(kek + 4 * j);
            // A set bit becomes FFFFFFFF and a clear one 0. For a UKM byte of 05, words 0 and 2 go
            // to s1 and the other six to s2; both sums wrap modulo 2^32.
            uint32_t bit = 0u - static_cast<uint32_t>(ukm[i] >> j & 1);
            s1 += k & bit;
            s2 += k & ~bit;
        }
        uint8_t iv[8];
        g89::storeLittle(iv, s1);
        g89::storeLittle(iv + 4, s2);
        crypt_cipher_params p{};
        p.mode = CRYPT_MODE_CFB;
        p.key_change = CRYPT_KEY_CHANGE_NONE;
        p.iv = iv;
        p.iv_len = 8;
        uint8_t current[32];
        // The key is also the data being overwritten, so a copy serves as the cipher key.
        std::memcpy(current, kek, 32);
        int rc = transform(ctx, id, true, current, p, kek, kek, 32);
        wipe(current, sizeof(current));
        wipe(iv, sizeof(iv));
        if (rc != CRYPT_OK) {
            return rc;
        }
    }
    return CRYPT_OK;
}

// Wraps under a diversified copy of the KEK, leaving the caller's KEK untouched. The same UKM
// drives both the diversification and the MAC, and it must be exactly 8 bytes here, where the
// plain wrap takes 8 to 16.
int crypt_key_wrap_4357(crypt_ctx* ctx, unsigned id, const uint8_t* kek, size_t kek_len, const uint8_t* key,
                        size_t key_len, const uint8_t* ukm, size_t ukm_len, crypt_wrapped_key* out)
{
    // Only what is used before the first call is checked here; the called functions check the
    // other arguments.
    if (!kek) {
        return CRYPT_BAD_ARGS;
    }
    if (kek_len != 32 || ukm_len != 8) {
        return CRYPT_INVALID_LENGTH;
    }
    uint8_t diversified[32];
    std::memcpy(diversified, kek, 32);
    int rc = crypt_key_diversify_cryptopro(ctx, id, diversified, 32, ukm, ukm_len);
    if (rc == CRYPT_OK) {
        rc = crypt_key_wrap_gost89(ctx, id, diversified, 32, key, key_len, ukm, ukm_len, out);
    }
    wipe(diversified, sizeof(diversified));
    return rc;
}

int crypt_key_unwrap_4357(crypt_ctx* ctx, unsigned id, const uint8_t* kek, size_t kek_len,
                          const crypt_wrapped_key* in, uint8_t* key, size_t key_len)
{
    if (!kek || !in) {
        return CRYPT_BAD_ARGS;
    }
    if (kek_len != 32 || in->ukm_len != 8) {
        return CRYPT_INVALID_LENGTH;
    }
    uint8_t diversified[32];
    std::memcpy(diversified, kek, 32);
    // The UKM stored with the wrapped key rebuilds the same diversified KEK that wrapped it.
    int rc = crypt_key_diversify_cryptopro(ctx, id, diversified, 32, in->ukm, 8);
    if (rc == CRYPT_OK) {
        rc = crypt_key_unwrap_gost89(ctx, id, diversified, 32, in, key, key_len);
    }
    wipe(diversified, sizeof(diversified));
    return rc;
}

namespace {

// The parameters hold the caller's pointer, so iv must stay valid until the cipher has been
// initialised.
crypt_cipher_params ctrWithoutKeyChange(const uint8_t* iv, size_t ivLen)
{
    crypt_cipher_params p{};
    p.mode = CRYPT_MODE_CTR;
    p.key_change = CRYPT_KEY_CHANGE_NONE;
    p.iv = iv;
    p.iv_len = ivLen;
    return p;
}

// OMAC(mac_key, IV || key), full block.
int exportMac(crypt_ctx* ctx, unsigned id, const uint8_t* macKey, const uint8_t* iv, size_t ivLen, const uint8_t* key,
              uint8_t* mac)
{
    // Sized for Kuznyechik's 8-byte IV; Magma's is 4 bytes, so its MAC input is 36 bytes, not 40.
    uint8_t input[8 + 32];
    std::memcpy(input, iv, ivLen);
    std::memcpy(input + ivLen, key, 32);
    crypt_mac_params p{};
    int rc = macOnce(ctx, id, macKey, p, input, ivLen + 32, mac, blockSizeOf(id));
    wipe(input, sizeof(input));
    return rc;
}

}  // namespace

// The output is the key followed by its MAC, encrypted together in one CTR pass: 40 bytes for
// Magma, 48 for Kuznyechik. The same half-block IV enters the MAC and starts the counter.
int crypt_kexp15(crypt_ctx* ctx, unsigned id, const uint8_t* mac_key, size_t mac_key_len, const uint8_t* enc_key,
                 size_t enc_key_len, const uint8_t* key, size_t key_len, const uint8_t* iv, size_t iv_len,
                 uint8_t* out, size_t* out_len)
{
    if (!ctx || !mac_key || !enc_key || !key || !iv || !out_len) {
        return CRYPT_BAD_ARGS;
    }
    if (id != CRYPT_ALG_MAGMA && id != CRYPT_ALG_KUZNYECHIK) {
        return CRYPT_BAD_ALG;
    }
    const size_t n = blockSizeOf(id);
    if (mac_key_len != 32 || enc_key_len != 32 || key_len != 32 || iv_len != n / 2) {
        return CRYPT_INVALID_LENGTH;
    }
    // The capacity is saved before *out_len is overwritten with the size needed. A null out is a
    // size query, though the other arguments must still be valid, and a short buffer also gets the
    // needed size back.
    size_t have = *out_len;
    *out_len = 32 + n;
    if (!out) {
        return CRYPT_OK;
    }
    if (have < 32 + n) {
        return CRYPT_INVALID_LENGTH;
    }
    uint8_t plain[48];
    std::memcpy(plain, key, 32);
    int rc = exportMac(ctx, id, mac_key, iv, iv_len, key, plain + 32);
    taint::branchOn(taint::Site::kexp15Mac, plain + 32, n);
    if (rc == CRYPT_OK) {
        rc = transform(ctx, id, true, enc_key, ctrWithoutKeyChange(iv, iv_len), plain, out, 32 + n);
    }
    wipe(plain, sizeof(plain));
    return rc;
}

// Reverses the export: decrypts key and MAC together, recomputes the MAC over the IV and the
// decrypted key, and compares.
int crypt_kimp15(crypt_ctx* ctx, unsigned id, const uint8_t* mac_key, size_t mac_key_len, const uint8_t* enc_key,
                 size_t enc_key_len, const uint8_t* in, size_t in_len, const uint8_t* iv, size_t iv_len,
                 uint8_t* key, size_t key_len)
{
    if (!ctx || !mac_key || !enc_key || !in || !iv || !key) {
        return CRYPT_BAD_ARGS;
    }
    if (id != CRYPT_ALG_MAGMA && id != CRYPT_ALG_KUZNYECHIK) {
        return CRYPT_BAD_ALG;
    }
    const size_t n = blockSizeOf(id);
    if (mac_key_len != 32 || enc_key_len != 32 || iv_len != n / 2 || in_len != 32 + n || key_len < 32) {
        return CRYPT_INVALID_LENGTH;
    }
    // Decryption goes to a local buffer of the largest size, 32 + 16, so key is written only once
    // the MAC has matched and stays unchanged on any error.
    uint8_t plain[48];
    uint8_t mac[16];
    int rc = transform(ctx, id, false, enc_key, ctrWithoutKeyChange(iv, iv_len), in, plain, in_len);
    taint::branchOn(taint::Site::kimp15Key, plain, 32);
    if (rc == CRYPT_OK) {
        rc = exportMac(ctx, id, mac_key, iv, iv_len, plain, mac);
    }
    if (rc == CRYPT_OK && !equalBytes(mac, plain + 32, n)) {
        rc = CRYPT_INVALID_KEY;
    }
    if (rc == CRYPT_OK) {
        std::memcpy(key, plain, 32);
    }
    wipe(plain, sizeof(plain));
    wipe(mac, sizeof(mac));
    return rc;
}
