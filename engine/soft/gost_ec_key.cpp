/*
 * Keeps a GOST key in two forms that must agree: a crypt library key object that does the
 * arithmetic, and the OpenSSL EC_KEY that callers see. Generating or setting a private key writes
 * the crypt object first, then mirrors the private number and the public point into the EC_KEY.
 * Signing and both derivations use the crypt object, reached through the interface's data pointer.
 * The operations table is filled on first use, and its family tag later lets a generic key be
 * recognised as this kind.
 */
#include "soft/gost_ec_key.h"

#include <algorithm>
#include <cstring>

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/err.h>

#include "crypt_context.h"
#include "crypto/crypt.h"
#include "crypto/ec.h"
#include "engine.h"
#include "object.h"
#include "xteng_err.h"

static const char *const kv_eng_err_file = "engine/soft/gost_ec_key";

namespace {

constexpr size_t kKegLength = 64;
constexpr size_t kVkoUkmLength = 8;
constexpr size_t kKegVkoUkmLength = 16;
// The KEG UKM splits at byte 16: bytes 0 to 15 feed VKO and, for 256-bit keys, bytes 16 to 23 seed
// the key derivation. A 256-bit key therefore needs at least 16 + 8 = 24 bytes of UKM, a 512-bit
// key only 16.
constexpr size_t kKegSeedOffset = 16;
constexpr size_t kKegSeedLength = 8;

kv_eng_lazy_ops<kv_eng_soft_gost_key_ops> soft_table;

kv_eng_gost_key_data *data_of(const kv_eng_key *self) { return static_cast<kv_eng_gost_key_data *>(self->data); }

int set_ossl_private(EC_KEY *ec_key, const unsigned char *little_endian, size_t length)
{
    BIGNUM *priv = BN_lebin2bn(little_endian, static_cast<int>(length), nullptr);
    if (priv == nullptr) {
        KV_ENG_ERR(SET_OSSL_PRIV_KEY_FROM_BUF, ERR_R_MALLOC_FAILURE);
        return 0;
    }
    int ok = EC_KEY_set_private_key(ec_key, priv);
    // EC_KEY_set_private_key keeps its own copy, so this temporary number is wiped and freed
    // whether or not the call succeeded.
    BN_clear_free(priv);
    if (!ok)
        KV_ENG_ERR(SET_OSSL_PRIV_KEY_FROM_BUF, ERR_R_EC_LIB);
    return ok;
}

// Generates inside the crypt object, then exports the private number to fill the EC_KEY. The first
// crypt_ec_key_get_private call passes a null buffer just to learn the length.
int soft_generate(const kv_eng_key *self)
{
    kv_eng_gost_key_data *data = data_of(self);
    int rc = crypt_ec_key_generate(data->crypt_key);
    size_t length = 0;
    if (rc == CRYPT_OK)
        rc = crypt_ec_key_get_private(data->crypt_key, nullptr, &length);
    if (rc != CRYPT_OK) {
        KV_ENG_ERR_CRYPT(KV_ENG_SOFT_EC_KEY_GENERATE, rc);
        return 0;
    }
    auto *priv = static_cast<unsigned char *>(OPENSSL_malloc(length));
    if (priv == nullptr) {
        KV_ENG_ERR(KV_ENG_SOFT_EC_KEY_GENERATE, ERR_R_MALLOC_FAILURE);
        return 0;
    }
    int ok = 0;
    rc = crypt_ec_key_get_private(data->crypt_key, priv, &length);
    if (rc != CRYPT_OK)
        KV_ENG_ERR_CRYPT(KV_ENG_SOFT_EC_KEY_GENERATE, rc);
    else
        ok = set_ossl_private(data->ec_key, priv, length)
             && kv_eng_set_ossl_pub_key_from_crypt(data->ec_key, data->crypt_key);
    OPENSSL_clear_free(priv, length);
    return ok;
}

// A private key is a number from 2 to q - 2: a sign or a wider value must never be folded into it,
// and 1 and q - 1 give the public points G and -G, which the crypt library refuses as public keys
// (a certificate of such a key could not be read back).
bool private_in_range(const EC_KEY *ec_key, const BIGNUM *priv)
{
    const EC_GROUP *group = EC_KEY_get0_group(ec_key);
    const BIGNUM *order = group == nullptr ? nullptr : EC_GROUP_get0_order(group);
    if (order == nullptr || BN_is_negative(priv) || BN_is_zero(priv) || BN_is_one(priv))
        return false;
    // Tests priv + 1 < q, which is the same as priv <= q - 2. With q = 11, 9 passes because 10 <
    // 11, and 10 fails because 11 is not below 11. The incremented copy is as secret as the key
    // and is wiped.
    BIGNUM *next = BN_dup(priv);
    bool below = next != nullptr && BN_add_word(next, 1) && BN_cmp(next, order) < 0;
    BN_clear_free(next);
    return below;
}

// Width and range are checked before either form of the key is touched, so a number refused by
// these checks leaves both as they were. The crypt object is set first because the public point
// written to the EC_KEY is read back from it.
int soft_set_priv_key(const kv_eng_key *self, const BIGNUM *priv)
{
    kv_eng_gost_key_data *data = data_of(self);
    size_t length = crypt_ec_key_size(crypt_ec_key_get_curve(data->crypt_key));
    // A size of zero still allocates one byte, so a null buffer can only mean that memory ran out;
    // the zero size is then refused below as a wrong length.
    auto *buffer = static_cast<unsigned char *>(OPENSSL_malloc(length == 0 ? 1 : length));
    if (buffer == nullptr) {
        KV_ENG_ERR(KV_ENG_SOFT_EC_KEY_SET_PRIV_KEY, ERR_R_MALLOC_FAILURE);
        return 0;
    }
    int ok = 0;
    // BN_bn2lebinpad returns -1 when the number does not fit, so a value wider than the curve's
    // size is refused and not cut. It writes the magnitude alone, which is why the sign is left to
    // private_in_range.
    if (length == 0 || BN_bn2lebinpad(priv, buffer, static_cast<int>(length)) != static_cast<int>(length)) {
        KV_ENG_ERR(KV_ENG_SOFT_EC_KEY_SET_PRIV_KEY, XTENG_R_WRONG_KEY_LEN);
    } else if (!private_in_range(data->ec_key, priv)) {
        KV_ENG_ERR(KV_ENG_SOFT_EC_KEY_SET_PRIV_KEY, XTENG_R_CRYPT_INVALID_KEY);
    } else {
        int rc = crypt_ec_key_set(data->crypt_key, nullptr, 0, buffer, length, false);
        if (rc != CRYPT_OK) {
            KV_ENG_ERR_CRYPT(KV_ENG_SOFT_EC_KEY_SET_PRIV_KEY, rc);
        } else if (!EC_KEY_set_private_key(data->ec_key, priv)) {
            KV_ENG_ERR(KV_ENG_SOFT_EC_KEY_SET_PRIV_KEY, ERR_R_EC_LIB);
        } else {
            ok = kv_eng_set_ossl_pub_key_from_crypt(data->ec_key, data->crypt_key);
        }
    }
    OPENSSL_clear_free(buffer, length == 0 ? 1 : length);
    return ok;
}

// signature must be a real buffer: its bytes, up to the length the library wrote back, are
// reversed in place.
int soft_sign(const kv_eng_key *self, const unsigned char *tbs, size_t tbs_length, unsigned char *signature,
              size_t *signature_length, void *)
{
    int rc = crypt_ec_sign(data_of(self)->crypt_key, tbs, tbs_length, signature, signature_length);
    if (rc != CRYPT_OK) {
        KV_ENG_ERR_CRYPT(KV_ENG_SOFT_EC_KEY_SIGN, rc);
        return 0;
    }
    // The crypt library's little-endian r || s is the byte-reversed s || r of RFC 4491.
    std::reverse(signature, signature + *signature_length);
    return 1;
}

// The hash follows the algorithm, not the key size: 512-bit keys use Streebog-256 here too, so
// each accepted algorithm gives a 32-byte key.
int soft_derive_vko(const kv_eng_key *self, const kv_eng_peer_info *peer, unsigned char *out, size_t out_length)
{
    kv_eng_gost_key_data *data = data_of(self);
    unsigned hash;
    switch (data->algorithm_nid) {
    case NID_id_GostR3410_2001:
        hash = CRYPT_HASH_GOST94_CRYPTOPRO;
        break;
    case NID_id_GostR3410_2012_256:
    case NID_id_GostR3410_2012_512:
        hash = CRYPT_HASH_STREEBOG256;
        break;
    default:
        KV_ENG_ERR(EC_KEY_DERIVE_VKO, XTENG_R_WRONG_KEY);
        return 0;
    }
    if (peer->ukm_length != kVkoUkmLength) {
        KV_ENG_ERR(EC_KEY_DERIVE_VKO, XTENG_R_WRONG_UKM_LEN);
        return 0;
    }
    // produced goes in as the room in out and comes back as the bytes written. Any other length
    // than the one asked for is an error, and out is wiped so that no partial key is left in it.
    size_t produced = out_length;
    int rc = crypt_ec_vko(hash, data->crypt_key, peer->peer_key, peer->peer_key_length, peer->ukm, kVkoUkmLength,
                          out, &produced);
    if (rc != CRYPT_OK) {
        OPENSSL_cleanse(out, out_length);
        KV_ENG_ERR_CRYPT(EC_KEY_DERIVE_VKO, rc);
        return 0;
    }
    if (produced != out_length) {
        OPENSSL_cleanse(out, out_length);
        KV_ENG_ERR(EC_KEY_DERIVE_VKO, XTENG_R_WRONG_KEK_LEN);
        return 0;
    }
    return 1;
}

// For a 512-bit key the result is a single 64-byte VKO with Streebog-512. For a 256-bit key, VKO
// with Streebog-256 gives 32 bytes, which then key a KDF that expands them to 64.
int soft_derive_keg(const kv_eng_key *self, const kv_eng_peer_info *peer, unsigned char *out, size_t out_length)
{
    kv_eng_gost_key_data *data = data_of(self);
    bool wide = data->algorithm_nid == NID_id_GostR3410_2012_512;
    if (!wide && data->algorithm_nid != NID_id_GostR3410_2012_256) {
        KV_ENG_ERR(KV_ENG_SOFT_EC_KEY_DERIVE_KEG, XTENG_R_WRONG_KEY);
        return 0;
    }
    if (out_length != kKegLength) {
        KV_ENG_ERR(KV_ENG_SOFT_EC_KEY_DERIVE_KEG, XTENG_R_WRONG_KEK_LEN);
        return 0;
    }
    if (peer->ukm_length < (wide ? kKegVkoUkmLength : kKegSeedOffset + kKegSeedLength)) {
        KV_ENG_ERR(KV_ENG_SOFT_EC_KEY_DERIVE_KEG, XTENG_R_WRONG_UKM_LEN);
        return 0;
    }
    // The KEG UKM is big-endian; VKO reads its UKM little-endian.
    unsigned char vko_ukm[kKegVkoUkmLength];
    // Array byte 0 takes UKM byte 15 and array byte 15 takes UKM byte 0.
    for (size_t i = 0; i < kKegVkoUkmLength; ++i)
        vko_ukm[i] = peer->ukm[kKegVkoUkmLength - 1 - i];
    unsigned char vko[kKegLength];
    size_t vko_length = wide ? 64 : 32;
    int ok = 0;
    int rc = crypt_ec_vko(wide ? CRYPT_HASH_STREEBOG512 : CRYPT_HASH_STREEBOG256, data->crypt_key, peer->peer_key,
                          peer->peer_key_length, vko_ukm, sizeof(vko_ukm), vko, &vko_length);
    if (rc != CRYPT_OK) {
        KV_ENG_ERR_CRYPT(KV_ENG_SOFT_EC_KEY_DERIVE_KEG, rc);
    } else if (wide) {
        std::memcpy(out, vko, kKegLength);
        ok = 1;
    } else {
        static const char label[] = "kdf tree";
        // label || 0x00 || seed: the terminating zero of the label is the separator byte.
        unsigned char message[sizeof(label) + kKegSeedLength];
        // sizeof counts the label's 8 characters and its zero, so the seed starts at byte 9 and
        // the message is 9 + 8 = 17 bytes long.
        std::memcpy(message, label, sizeof(label));
        std::memcpy(message + sizeof(label), peer->ukm + kKegSeedOffset, kKegSeedLength);
        rc = crypt_kdf_tree(kv_eng_get0_crypt(), vko, 32, message, sizeof(message), 1, kKegLength, 0, kKegLength,
                            out);
        if (rc != CRYPT_OK)
            KV_ENG_ERR_CRYPT(KV_ENG_SOFT_EC_KEY_DERIVE_KEG, rc);
        else
            ok = 1;
    }
    // The VKO value is key material in both branches, so it is wiped on success as well as on
    // failure.
    kv_eng_scrub(vko, sizeof(vko));
    if (!ok)
        OPENSSL_cleanse(out, out_length);
    return ok;
}

void soft_fill(kv_eng_soft_gost_key_ops *ops)
{
    // The common GOST entries go in first; filled afterwards, they could overwrite the software
    // ones set below.
    kv_eng_gost_key_ops_fill(ops);
    ops->family = kv_eng_key_family::soft_gost;
    ops->sign = soft_sign;
    ops->derive_keg = soft_derive_keg;
    ops->derive_vko = soft_derive_vko;
    ops->generate = soft_generate;
    ops->set_pub_key = kv_eng_gost_key_set_pub_key;
    ops->set_priv_key = soft_set_priv_key;
}

}  // namespace

const kv_eng_soft_gost_key_ops *kv_eng_soft_gost_key_ops_get() { return kv_eng_lazy_ops_get(soft_table, soft_fill); }

// The family is checked before the cast because another kind of key carries a table of another
// type.
const kv_eng_soft_gost_key_ops *kv_eng_soft_gost_ops_of(const kv_eng_key &key)
{
    return kv_eng_key_family_of(key) == kv_eng_key_family::soft_gost
               ? static_cast<const kv_eng_soft_gost_key_ops *>(key.ops)
               : nullptr;
}

// On failure only the data block is freed: ec_key stays with the caller, and
// kv_eng_new_soft_ec_key relies on that when it frees the EC_KEY itself.
kv_eng_key kv_eng_soft_gost_key_new(EC_KEY *ec_key, int algorithm_nid, int paramset_nid)
{
    const kv_eng_soft_gost_key_ops *ops = kv_eng_soft_gost_key_ops_get();
    void *data = ops == nullptr ? nullptr : OPENSSL_zalloc(sizeof(kv_eng_gost_key_data));
    if (data == nullptr)
        return {nullptr, nullptr};
    kv_eng_key key{ops, data};
    if (!kv_eng_gost_key_init(&key, ec_key, algorithm_nid, paramset_nid)) {
        OPENSSL_free(data);
        return {nullptr, nullptr};
    }
    return key;
}

EC_KEY *kv_eng_new_soft_ec_key(int algorithm_nid, int paramset_nid)
{
    EC_KEY *ec_key = kv_eng_ec_key_new_with_method();
    if (ec_key == nullptr)
        return nullptr;
    kv_eng_key key = kv_eng_soft_gost_key_new(ec_key, algorithm_nid, paramset_nid);
    if (kv_eng_key_is_null(key)) {
        EC_KEY_free(ec_key);
        return nullptr;
    }
    return ec_key;
}
