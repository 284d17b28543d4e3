/*
 * Routes public-key operations on an EVP_PKEY_CTX to the engine key behind the context's key,
 * through that key's ops table. RSA and EC keys without an engine key go to OpenSSL's own
 * functions, whose pointers are saved when kv_eng_openssl_pmeth_copy builds the replacement
 * methods, so that must run first for each of the two types. GOST keys have no such fallback and
 * need an engine key of a GOST family. The last argument of the sign operation depends on the
 * family: a padding record for RSA, the address of an ECDSA_SIG pointer for ECDSA, null for GOST.
 */
#include "pmeth.h"

#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/err.h>
#include <openssl/rsa.h>
#include <p11-kit/pkcs11.h>

#include "crypto/ids.h"
#include "key.h"
#include "orig/gost_asn1.h"
#include "orig/gost_pmeth.h"
#include "xteng_err.h"

static const char *const kv_eng_err_file = "engine/pmeth";

namespace {

using sign_fn = int (*)(EVP_PKEY_CTX *, unsigned char *, size_t *, const unsigned char *, size_t);
using decrypt_fn = int (*)(EVP_PKEY_CTX *, unsigned char *, size_t *, const unsigned char *, size_t);

// Null until kv_eng_openssl_pmeth_copy has run for RSA (the first two) and for EC (the third); the
// fallbacks call them without a check.
sign_fn openssl_rsa_sign = nullptr;
decrypt_fn openssl_rsa_decrypt = nullptr;
sign_fn openssl_ec_sign = nullptr;

struct digest_mechanism {
    int nid;
    CK_MECHANISM_TYPE hash;
    CK_RSA_PKCS_MGF_TYPE mgf;
};

// SHA-1 must stay the first row: decrypt_rsa takes row 0 as the OAEP default digest.
constexpr digest_mechanism digest_mechanisms[] = {
    {NID_sha1, CKM_SHA_1, CKG_MGF1_SHA1},       {NID_sha256, CKM_SHA256, CKG_MGF1_SHA256},
    {NID_sha384, CKM_SHA384, CKG_MGF1_SHA384},  {NID_sha512, CKM_SHA512, CKG_MGF1_SHA512},
    {NID_sha224, CKM_SHA224, CKG_MGF1_SHA224},
};

// Gives null for a null digest and for one not in the table, without queuing an error.
const digest_mechanism *mechanism_of(const EVP_MD *md)
{
    int nid = md == nullptr ? NID_undef : EVP_MD_get_type(md);
    for (const auto &row : digest_mechanisms)
        if (row.nid == nid)
            return &row;
    return nullptr;
}

EVP_PKEY *key_of(EVP_PKEY_CTX *ctx) { return ctx == nullptr ? nullptr : EVP_PKEY_CTX_get0_pkey(ctx); }

// The cast holds only for a pkey that carries an EC_KEY, which here means EC and GOST types;
// callers that also serve RSA branch off before this. The EC_KEY stays owned by the pkey.
kv_eng_key get0_ec_key(EVP_PKEY *pkey)
{
    auto *ec_key = static_cast<EC_KEY *>(EVP_PKEY_get0(pkey));
    if (ec_key == nullptr) {
        KV_ENG_ERR(GET0_EC_KEY, XTENG_R_WRONG_KEY);
        return kv_eng_base_key();
    }
    return kv_eng_ec_key_get_key(ec_key);
}

// The family test is what makes the downcast valid: derive and decrypt are reached through the
// GOST table, not the common one. Null tells the caller to fail.
const kv_eng_gost_key_ops *gost_ops(const kv_eng_key &key)
{
    kv_eng_key_family family = kv_eng_key_family_of(key);
    return family == kv_eng_key_family::gost || family == kv_eng_key_family::soft_gost
               ? static_cast<const kv_eng_gost_key_ops *>(key.ops)
               : nullptr;
}

// The largest signature the key can give, used for size queries and the buffer check. A 2048-bit
// RSA key gives 256; a P-256 key gives 72, the longest DER form, though the real signature may be
// shorter. 0 stands for a missing key or another type.
size_t signature_size(EVP_PKEY *pkey, int type)
{
    switch (type) {
    case NID_rsaEncryption:
        {
        const RSA *rsa = EVP_PKEY_get0_RSA(pkey);
        return rsa == nullptr ? 0 : static_cast<size_t>(RSA_size(rsa));
    }
    case NID_X9_62_id_ecPublicKey: {
        const EC_KEY *ec_key = EVP_PKEY_get0_EC_KEY(pkey);
        return ec_key == nullptr ? 0 : static_cast<size_t>(ECDSA_size(ec_key));
    }
    case NID_id_GostR3410_2001:
    case NID_id_GostR3410_2012_256:
        // Two numbers of 32 bytes each; the 512-bit variant below has two of 64.
        return 64;
    case NID_id_GostR3410_2012_512:
        return 128;
    default:
        return 0;
    }
}

// Turns OpenSSL's salt setting, where negative values are special codes, into the byte count that
// the PKCS#11 parameters need. Zero or more is taken as it is.
int pss_salt_length(EVP_PKEY_CTX *ctx, const RSA *rsa, const EVP_MD *md, CK_ULONG *salt)
{
    int length = 0;
    if (EVP_PKEY_CTX_get_rsa_pss_saltlen(ctx, &length) <= 0)
        return 0;
    int digest_size = EVP_MD_get_size(md);
    if (length == RSA_PSS_SALTLEN_DIGEST) {
        length = digest_size;
    } else if (length == RSA_PSS_SALTLEN_MAX_SIGN || length == RSA_PSS_SALTLEN_MAX) {
        // -2 is also OpenSSL's default for signing ("auto"): the longest salt the key allows.
        length = RSA_size(rsa) - digest_size - 2;
        // PSS encodes into one bit less than the modulus. At 2049 bits RSA_size is 257 but the
        // encoding has 256 bytes, so 223 drops to 222.
        if ((RSA_bits(rsa) & 7) == 1)
            --length;
    }
    // Reached by a code not handled above or a key too short for the digest: 512 bits with SHA-512
    // gives 64 - 64 - 2 = -2.
    if (length < 0)
        return 0;
    *salt = static_cast<CK_ULONG>(length);
    return 1;
}

// Takes one of two routes. PKCS#1 padding with a known digest goes through RSA_sign; everything
// else goes straight to the key's sign operation with a record of the padding. Without a digest
// the PSS parameters in that record stay null.
int sign_rsa_interface(EVP_PKEY_CTX *ctx, const kv_eng_key &key, RSA *rsa, unsigned char *signature,
                       size_t *signature_length, const unsigned char *tbs, size_t tbs_length)
{
    int padding = 0;
    int rc = EVP_PKEY_CTX_get_rsa_padding(ctx, &padding);
    if (rc <= 0)
        return rc;
    if (padding != RSA_PKCS1_PADDING && padding != RSA_NO_PADDING && padding != RSA_PKCS1_PSS_PADDING) {
        KV_ENG_ERR(KV_ENG_SIGN, ERR_R_UNSUPPORTED);
        return 0;
    }
    const EVP_MD *md = nullptr;
    if (EVP_PKEY_CTX_get_signature_md(ctx, &md) <= 0)
        return 0;
    // With a digest set, the input must be the finished hash, for example exactly 32 bytes for
    // SHA-256; without one its length is left to the sign operation.
    if (md != nullptr && tbs_length != static_cast<size_t>(EVP_MD_get_size(md))) {
        KV_ENG_ERR(KV_ENG_SIGN, XTENG_R_WRONG_DIGEST_LEN);
        return 0;
    }
    if (md != nullptr && padding == RSA_PKCS1_PADDING) {
        unsigned int length = 0;
        // RSA_sign puts the hash into a DigestInfo that names the algorithm before padding. The
        // padding record has no field filled in for the digest here, so the direct route would
        // lose that name.
        rc = RSA_sign(EVP_MD_get_type(md), tbs, static_cast<unsigned>(tbs_length), signature, &length, rsa);
        if (rc < 1)
            return rc;
        *signature_length = length;
        return 1;
    }
    CK_RSA_PKCS_PSS_PARAMS pss{};
    kv_eng_rsa_padding record{padding, nullptr, nullptr};
    if (md != nullptr && padding == RSA_PKCS1_PSS_PADDING) {
        const EVP_MD *mgf1 = nullptr;
        if (EVP_PKEY_CTX_get_rsa_mgf1_md(ctx, &mgf1) <= 0)
            return 0;
        const digest_mechanism *hash = mechanism_of(md);
        // No separate MGF1 digest means the signature digest serves for both. A digest outside the
        // table ends the signing.
        const digest_mechanism *mgf = mechanism_of(mgf1 == nullptr ? md : mgf1);
        if (hash == nullptr || mgf == nullptr || !pss_salt_length(ctx, rsa, md, &pss.s_len))
            return 0;
        pss.hash_alg = hash->hash;
        pss.mgf = mgf->mgf;
        // The record points at a local, so the sign operation may use it only during the call.
        record.pss_params = &pss;
    }
    return key.ops->sign(&key, tbs, tbs_length, signature, signature_length, &record);
}

// The key hands its result back as an ECDSA_SIG object, which is then written as DER into the
// buffer. The buffer must hold ECDSA_size bytes, which kv_eng_sign has checked.
int sign_ec_interface(const kv_eng_key &key, unsigned char *signature, size_t *signature_length,
                      const unsigned char *tbs, size_t tbs_length)
{
    ECDSA_SIG *ecdsa = nullptr;
    int rc = key.ops->sign(&key, tbs, tbs_length, signature, signature_length, &ecdsa);
    if (rc != 1 || ecdsa == nullptr) {
        // Covers a failed call that still left an object behind; freeing null does nothing.
        ECDSA_SIG_free(ecdsa);
        return 0;
    }
    // i2d_ECDSA_SIG moves the pointer it is given past the output, so it gets a copy. The length
    // it returns replaces the upper bound set earlier.
    unsigned char *p = signature;
    int length = i2d_ECDSA_SIG(ecdsa, &p);
    ECDSA_SIG_free(ecdsa);
    if (length <= 0)
        return 0;
    *signature_length = static_cast<size_t>(length);
    return 1;
}

int decrypt_rsa(EVP_PKEY_CTX *ctx, EVP_PKEY *pkey, unsigned char *out, size_t *out_length, const unsigned char *in,
                size_t in_length)
{
    auto *rsa = static_cast<RSA *>(EVP_PKEY_get0(pkey));
    if (rsa == nullptr)
        return 0;
    kv_eng_key key = kv_eng_rsa_get_key(rsa);
    if (kv_eng_key_is_null(key))
        return openssl_rsa_decrypt(ctx, out, out_length, in, in_length);
    auto *ops = static_cast<const kv_eng_rsa_key_ops *>(key.ops);
    // The order of the two tests matters: the cast table is valid only for the rsa family, so
    // decrypt is read after the family has been confirmed.
    if (key.ops->family != kv_eng_key_family::rsa || ops->decrypt == nullptr) {
        KV_ENG_ERR(KV_ENG_DECRYPT, XTENG_R_FUNCTION_NOT_PERMITTED);
        return 0;
    }
    int padding = 0;
    if (EVP_PKEY_CTX_get_rsa_padding(ctx, &padding) <= 0)
        return 0;
    CK_RSA_PKCS_OAEP_PARAMS oaep{};
    kv_eng_rsa_padding record{padding, nullptr, nullptr};
    if (padding == RSA_PKCS1_OAEP_PADDING) {
        const EVP_MD *md = nullptr, *mgf1 = nullptr;
        if (EVP_PKEY_CTX_get_rsa_oaep_md(ctx, &md) <= 0 || EVP_PKEY_CTX_get_rsa_mgf1_md(ctx, &mgf1) <= 0)
            return 0;
        // No digest set means SHA-1, the OAEP default, and no MGF1 digest means the same one as
        // the hash. An unlisted digest fails instead of falling back to a default.
        const digest_mechanism *hash = md == nullptr ? &digest_mechanisms[0] : mechanism_of(md);
        const digest_mechanism *mgf = mgf1 == nullptr ? hash : mechanism_of(mgf1);
        if (hash == nullptr || mgf == nullptr)
            return 0;
        oaep.hash_alg = hash->hash;
        oaep.mgf = mgf->mgf;
        // A label cannot be handed on safely: modules such as SoftHSM2 take it as source data and
        // decrypt without it, which would accept a message sealed for another purpose. (The
        // control itself: OpenSSL's parameter form of it loses a legacy context's label.)
        unsigned char *label = nullptr;
        int label_length = EVP_PKEY_CTX_ctrl(ctx, EVP_PKEY_RSA, EVP_PKEY_OP_TYPE_CRYPT,
                                             EVP_PKEY_CTRL_GET_RSA_OAEP_LABEL, 0, &label);
        // 0 means no label, the one case that goes on. A positive length is a label and queues
        // "unsupported"; a negative one is a failed control and just returns 0.
        if (label_length != 0) {
            if (label_length > 0)
                KV_ENG_ERR(KV_ENG_DECRYPT, ERR_R_UNSUPPORTED);
            return 0;
        }
        record.oaep_params = &oaep;
    }
    return ops->decrypt(&key, out, out_length, in, in_length, &record);
}

}  // namespace

// Checks the context and key type, answers a size query, checks the buffer, and only then looks up
// the engine key. A size query therefore makes no signing call.
int kv_eng_sign(EVP_PKEY_CTX *ctx, unsigned char *signature, size_t *signature_length, const unsigned char *tbs,
                size_t tbs_length)
{
    if (signature_length == nullptr)
        return 0;
    EVP_PKEY *pkey = key_of(ctx);
    if (pkey == nullptr) {
        KV_ENG_ERR(KV_ENG_SIGN, XTENG_R_WRONG_CONTEXT);
        return 0;
    }
    int type = EVP_PKEY_get_base_id(pkey);
    // Computed before the type test, but used only after it, so the 0 for an unsupported type does
    // not reach the caller.
    size_t size = signature_size(pkey, type);
    if (type != NID_rsaEncryption && type != NID_X9_62_id_ecPublicKey && !kv_eng_is_gost_key_type(type)) {
        KV_ENG_ERR(KV_ENG_SIGN, XTENG_R_WRONG_KEY);
        return 0;
    }
    if (signature == nullptr) {
        *signature_length = size;
        return 1;
    }
    // On entry the length is the buffer's capacity. It must cover the upper bound, so a P-256
    // caller offering 71 bytes is refused even if the signature would have fitted.
    if (*signature_length < size) {
        KV_ENG_ERR(KV_ENG_SIGN, XTENG_R_BUFFER_TOO_SMALL);
        return 0;
    }
    *signature_length = size;
    if (type == NID_rsaEncryption) {
        auto *rsa = static_cast<RSA *>(EVP_PKEY_get0(pkey));
        kv_eng_key key = kv_eng_rsa_get_key(rsa);
        if (kv_eng_key_is_null(key))
            return openssl_rsa_sign(ctx, signature, signature_length, tbs, tbs_length);
        return sign_rsa_interface(ctx, key, rsa, signature, signature_length, tbs, tbs_length);
    }
    // RSA has returned above, so the pkey is EC or GOST and carries an EC_KEY.
    kv_eng_key key = get0_ec_key(pkey);
    if (type == NID_X9_62_id_ecPublicKey) {
        if (kv_eng_key_is_null(key))
            return openssl_ec_sign(ctx, signature, signature_length, tbs, tbs_length);
        // A key with a GOST table attached to a plain EC pkey is refused here, since
        // sign_ec_interface relies on getting an ECDSA_SIG back.
        if (key.ops->family != kv_eng_key_family::ecdsa) {
            KV_ENG_ERR(KV_ENG_SIGN, XTENG_R_WRONG_KEY);
            return 0;
        }
        return sign_ec_interface(key, signature, signature_length, tbs, tbs_length);
    }
    if (gost_ops(key) == nullptr)
        return 0;
    return key.ops->sign(&key, tbs, tbs_length, signature, signature_length, nullptr);
}

// Serves GOST keys only; kv_eng_openssl_pmeth_copy leaves verification of RSA and EC with OpenSSL.
// -1 marks a failure before the signature was looked at, and otherwise the key's own result is
// passed on.
int kv_eng_verify(EVP_PKEY_CTX *ctx, const unsigned char *signature, size_t signature_length,
                  const unsigned char *tbs, size_t tbs_length)
{
    EVP_PKEY *pkey = key_of(ctx);
    if (pkey == nullptr) {
        KV_ENG_ERR(KV_ENG_VERIFY, XTENG_R_WRONG_CONTEXT);
        return -1;
    }
    kv_eng_key key = get0_ec_key(pkey);
    if (gost_ops(key) == nullptr)
        return -1;
    return key.ops->verify(&key, tbs, tbs_length, signature, signature_length);
}

// Serves GOST families only: for another key the short circuit gives 0 before the table is
// touched. The context is passed on along with the key for the operation's settings.
int kv_eng_derive(EVP_PKEY_CTX *ctx, unsigned char *out, size_t *out_length)
{
    EVP_PKEY *pkey = key_of(ctx);
    if (pkey == nullptr) {
        KV_ENG_ERR(KV_ENG_DERIVE, XTENG_R_WRONG_CONTEXT);
        return 0;
    }
    kv_eng_key key = get0_ec_key(pkey);
    const kv_eng_gost_key_ops *ops = gost_ops(key);
    return ops != nullptr && ops->derive(&key, ctx, out, out_length);
}

int kv_eng_decrypt(EVP_PKEY_CTX *ctx, unsigned char *out, size_t *out_length, const unsigned char *in,
                   size_t in_length)
{
    EVP_PKEY *pkey = key_of(ctx);
    if (pkey == nullptr) {
        KV_ENG_ERR(KV_ENG_DECRYPT, XTENG_R_WRONG_CONTEXT);
        return 0;
    }
    int type = EVP_PKEY_get_base_id(pkey);
    // RSA must branch off before get0_ec_key, whose cast would be wrong for it. Plain EC keys are
    // refused below, as they have no decryption here.
    if (type == NID_rsaEncryption)
        return decrypt_rsa(ctx, pkey, out, out_length, in, in_length);
    if (!kv_eng_is_gost_key_type(type)) {
        KV_ENG_ERR(KV_ENG_DECRYPT, XTENG_R_WRONG_KEY);
        return 0;
    }
    kv_eng_key key = get0_ec_key(pkey);
    const kv_eng_gost_key_ops *ops = gost_ops(key);
    return ops != nullptr && ops->decrypt(&key, ctx, out, out_length, in, in_length);
}

// Wraps a content key for the context's key as recipient. The sender is the peer key if one is
// set, else an ephemeral key made here on the recipient's parameters. Null arguments give 0,
// failures while preparing the sender give -1, and after that the result is the encrypt
// operation's own.
int kv_eng_encrypt(EVP_PKEY_CTX *ctx, unsigned char *out, size_t *out_length, const unsigned char *cek,
                   size_t cek_length)
{
    if (cek == nullptr || out_length == nullptr || ctx == nullptr) {
        KV_ENG_ERR(KV_ENG_ENCRYPT, ERR_R_PASSED_NULL_PARAMETER);
        return 0;
    }
    EVP_PKEY *recipient = key_of(ctx);
    EVP_PKEY *sender = EVP_PKEY_CTX_get0_peerkey(ctx);
    EVP_PKEY *ephemeral = nullptr;
    if (sender == nullptr) {
        auto *data = static_cast<const gost_pmeth_data *>(EVP_PKEY_CTX_get_data(ctx));
        int cipher = data == nullptr ? NID_undef : data->cipher_nid;
        // An ephemeral sender is made for these three ciphers only; another cipher, or a context
        // without data, needs a peer key.
        if (recipient == nullptr
            || (cipher != NID_id_Gost28147_89 && cipher != NID_kuznyechik_ctr && cipher != NID_magma_ctr))
            return -1;
        ephemeral = EVP_PKEY_new();
        if (ephemeral == nullptr) {
            KV_ENG_ERR(KV_ENG_ENCRYPT, ERR_R_MALLOC_FAILURE);
            return -1;
        }
        // Must come before key generation: the new pkey is empty, and this gives it the
        // recipient's type and curve, and so the EC_KEY that gost_ec_keygen fills.
        if (!EVP_PKEY_copy_parameters(ephemeral, recipient)) {
            EVP_PKEY_free(ephemeral);
            KV_ENG_ERR(KV_ENG_ENCRYPT, ERR_R_INTERNAL_ERROR);
            return -1;
        }
        if (!gost_ec_keygen(static_cast<EC_KEY *>(EVP_PKEY_get0(ephemeral)))) {
            EVP_PKEY_free(ephemeral);
            return -1;
        }
        sender = ephemeral;
    }
    kv_eng_key key = get0_ec_key(sender);
    int rc;
    if (kv_eng_key_is_null(key)) {
        KV_ENG_ERR(KV_ENG_ENCRYPT, ERR_R_INTERNAL_ERROR);
        rc = -1;
    } else {
        // The sender's key runs the operation, not the recipient's. The sender pkey goes along
        // too, as the last argument.
        rc = key.ops->encrypt(&key, ctx, out, out_length, cek, cek_length, sender);
    }
    // Null when a peer key was used, which makes this a no-op; the peer key belongs to the context
    // and must not be freed here.
    EVP_PKEY_free(ephemeral);
    return rc;
}

// Builds a copy of OpenSSL's method for RSA or EC with the engine's functions in place of signing
// and, for RSA, decryption. The original init functions are kept, so padding and digest settings
// work as before. The caller owns the returned method.
EVP_PKEY_METHOD *kv_eng_openssl_pmeth_copy(int nid, int flags)
{
    const EVP_PKEY_METHOD *own = EVP_PKEY_meth_find(nid);
    if (own == nullptr)
        return nullptr;
    // For RSA the added flag lets OpenSSL itself answer size queries and check the output buffer
    // against the key size.
    EVP_PKEY_METHOD *method =
        EVP_PKEY_meth_new(nid, nid == NID_rsaEncryption ? flags | EVP_PKEY_FLAG_AUTOARGLEN : flags);
    if (method == nullptr)
        return nullptr;
    // Must precede the setters below, since it overwrites the function pointers. The id and flags
    // given to EVP_PKEY_meth_new survive it.
    EVP_PKEY_meth_copy(method, own);
    int (*sign_init)(EVP_PKEY_CTX *) = nullptr;
    sign_fn sign = nullptr;
    EVP_PKEY_meth_get_sign(own, &sign_init, &sign);
    EVP_PKEY_meth_set_sign(method, sign_init, kv_eng_sign);
    if (nid == NID_rsaEncryption) {
        openssl_rsa_sign = sign;
        int (*decrypt_init)(EVP_PKEY_CTX *) = nullptr;
        EVP_PKEY_meth_get_decrypt(own, &decrypt_init, &openssl_rsa_decrypt);
        EVP_PKEY_meth_set_decrypt(method, decrypt_init, kv_eng_decrypt);
    } else {
        // Every nid other than RSA lands here, so a call for a type besides EC would replace the
        // saved EC signing function.
        openssl_ec_sign = sign;
    }
    return method;
}
