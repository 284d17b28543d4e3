/*
 * Builds the OpenSSL public-key methods of the GOST signature keys and of four GOST MACs; RSA and
 * EC requests go to a helper that copies OpenSSL's own. Each context owns a heap record that init
 * attaches and cleanup wipes or frees. String controls parse their text and forward it to the
 * numeric controls, which fill that record. Parameter and key generation then read it, so the
 * parameter set or MAC key has to be set first. For MACs, digest setup hands the key to the digest
 * context, and signing finishes that digest.
 */
#include "orig/gost_pmeth.h"

#include <cctype>
#include <iterator>
#include <cstring>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/objects.h>

#include "crypto/ids.h"
#include "orig/gost_asn1.h"
#include "orig/gost_ec_params.h"
#include "orig/gost_err.h"
#include "pmeth.h"
#include "soft/gost_ec_key.h"

// The GOSTerr macro refers to this name, so it has to exist in a file that uses the macro.
static const char *const kv_eng_err_file = "engine/orig/gost_pmeth";

namespace {

// First number past the base OpenSSL reserves for algorithm-specific controls. Both families use
// it, but the GOST control takes the NID in p1 while the MAC control reads it through the p2
// pointer.
constexpr int kCtrlParamset = EVP_PKEY_ALG_CTRL + 1;
constexpr size_t kMacKeyLength = 32;
constexpr size_t kUkmMax = 32;

// Returns a borrowed pointer; the EVP_PKEY keeps ownership.
EC_KEY *ec_key_of(EVP_PKEY *pkey) { return pkey == nullptr ? nullptr : static_cast<EC_KEY *>(EVP_PKEY_get0(pkey)); }

gost_pmeth_data *gost_data(EVP_PKEY_CTX *ctx) { return static_cast<gost_pmeth_data *>(EVP_PKEY_CTX_get_data(ctx)); }

gost_mac_pmeth_data *mac_data(EVP_PKEY_CTX *ctx)
{
    return static_cast<gost_mac_pmeth_data *>(EVP_PKEY_CTX_get_data(ctx));
}

// GOST context data.
int pkey_gost_init(EVP_PKEY_CTX *ctx)
{
    auto *data = static_cast<gost_pmeth_data *>(OPENSSL_zalloc(sizeof(gost_pmeth_data)));
    if (data == nullptr)
        return 0;
    // A context made for parameter generation has no key. Its sign_param_nid then stays zero,
    // which is NID_undef, and paramgen refuses to run until a paramset control has set it.
    EVP_PKEY *pkey = EVP_PKEY_CTX_get0_pkey(ctx);
    EC_KEY *ec_key = ec_key_of(pkey);
    if (pkey != nullptr && ec_key != nullptr) {
        const EC_GROUP *group = EC_KEY_get0_group(ec_key);
        if (!kv_eng_is_gost_key_type(EVP_PKEY_get_base_id(pkey)) || group == nullptr) {
            // The record is not attached to the context yet, so cleanup would not find it and it
            // is freed here.
            OPENSSL_free(data);
            return 0;
        }
        data->sign_param_nid = EC_GROUP_get_curve_name(group);
    }
    data->cipher_nid = NID_id_Gost28147_89;
    EVP_PKEY_CTX_set_data(ctx, data);
    return 1;
}

void pkey_gost_cleanup(EVP_PKEY_CTX *ctx)
{
    gost_pmeth_data *data = gost_data(ctx);
    if (data == nullptr)
        return;
    // The UKM is the only buffer the record owns, and it is wiped before release. The digest
    // pointer is borrowed and is left alone.
    OPENSSL_clear_free(data->shared_ukm, data->shared_ukm_size);
    OPENSSL_free(data);
    EVP_PKEY_CTX_set_data(ctx, nullptr);
}

int pkey_gost_copy(EVP_PKEY_CTX *dst, const EVP_PKEY_CTX *src)
{
    // Init gives dst its own record, which the assignment below then overwrites, including the
    // defaults that init took from the key.
    if (!pkey_gost_init(dst))
        return 0;
    auto *from = static_cast<gost_pmeth_data *>(EVP_PKEY_CTX_get_data(const_cast<EVP_PKEY_CTX *>(src)));
    gost_pmeth_data *to = gost_data(dst);
    if (from == nullptr)
        return 1;
    *to = *from;
    // The struct assignment copied the source's UKM pointer. Without this reset both contexts
    // would free the same buffer, so the copy starts with no UKM and needs its own SET_IV control.
    to->shared_ukm = nullptr;
    to->shared_ukm_size = 0;
    return 1;
}

// The default branch serves the 2001 key type, whose digest is GOST R 34.11-94.
int expected_digest(int key_type)
{
    switch (key_type) {
    case NID_id_GostR3410_2012_256:
        return NID_id_GostR3411_2012_256;
    case NID_id_GostR3410_2012_512:
        return NID_id_GostR3411_2012_512;
    default:
        return NID_id_GostR3411_94;
    }
}

// Folds the MAC, ACPKM and key-wrap variants of a block cipher onto its CTR NID, so the record
// only ever holds one of three ciphers. For example NID_magma_kexp15 becomes NID_magma_ctr. Other
// NIDs give NID_undef, which the cipher control refuses.
int cipher_of(int nid)
{
    switch (nid) {
    case NID_id_Gost28147_89:
        return NID_id_Gost28147_89;
    case NID_kuznyechik_ctr:
    case NID_kuznyechik_mac:
    case NID_kuznyechik_ctr_acpkm:
    case NID_kuznyechik_ctr_acpkm_omac:
    case NID_kuznyechik_kexp15:
        return NID_kuznyechik_ctr;
    case NID_magma_ctr_acpkm:
    case NID_magma_ctr_acpkm_omac:
    case NID_magma_kexp15:
    case NID_magma_ctr:
    case NID_magma_mac:
        return NID_magma_ctr;
    default:
        return NID_undef;
    }
}

int set_shared_ukm(gost_pmeth_data *data, int length, const void *ukm)
{
    // The UKM ends up in a 32-byte field of the agreement: a longer one is refused here.
    if (ukm == nullptr || length <= 0 || static_cast<size_t>(length) > kUkmMax) {
        GOSTerr(PKEY_GOST_CTRL, GOST_R_INVALID_IV_LENGTH);
        return 0;
    }
    // The new copy is made before the old UKM is released, so a failed allocation leaves the
    // earlier value in force.
    auto *copy = static_cast<unsigned char *>(OPENSSL_memdup(ukm, static_cast<size_t>(length)));
    if (copy == nullptr) {
        GOSTerr(PKEY_GOST_CTRL, ERR_R_MALLOC_FAILURE);
        return 0;
    }
    OPENSSL_clear_free(data->shared_ukm, data->shared_ukm_size);
    data->shared_ukm = copy;
    data->shared_ukm_size = static_cast<size_t>(length);
    return 1;
}

// KeyType matters only to the digest check; the other controls act alike for the three key types.
// Results follow OpenSSL's convention: 1 for success, 0 for failure and -2 for an unsupported
// command.
template <int KeyType>
int pkey_gost_ctrl(EVP_PKEY_CTX *ctx, int type, int p1, void *p2)
{
    gost_pmeth_data *data = gost_data(ctx);
    if (data == nullptr)
        return 0;
    switch (type) {
    case EVP_PKEY_CTRL_MD: {
        auto *md = static_cast<EVP_MD *>(p2);
        // Each key type accepts exactly one digest: a 2012 256-bit key refuses the 512-bit
        // Streebog digest, for instance.
        if (md == nullptr || EVP_MD_get_type(md) != expected_digest(KeyType)) {
            GOSTerr(PKEY_GOST_CTRL, GOST_R_INVALID_DIGEST_TYPE);
            return 0;
        }
        data->md = md;
        return 1;
    }
    case EVP_PKEY_CTRL_GET_MD:
        *static_cast<const EVP_MD **>(p2) = data->md;
        return 1;
    // OpenSSL sends 0 and 1 before and after it stores a peer key, and both are simply accepted.
    // Value 2 asks whether the peer key was used and 3 records that it was, so 2 answers 0 until a
    // 3 has arrived.
    case EVP_PKEY_CTRL_PEER_KEY:
        if (p1 == 0 || p1 == 1)
            return 1;
        if (p1 == 2)
            return data->peer_key_used;
        if (p1 == 3) {
            data->peer_key_used = 1;
            return 1;
        }
        GOSTerr(PKEY_GOST_CTRL, GOST_R_CTRL_CALL_FAILED);
        return -2;
    case EVP_PKEY_CTRL_SET_IV:
        return set_shared_ukm(data, p1, p2);
    case EVP_PKEY_CTRL_CIPHER: {
        // The cipher must come as a NID in p1. A call that passes a pointer in p2 ends as
        // NID_undef and is refused, and the cipher chosen earlier stays.
        int cipher = p2 == nullptr && p1 != 0 ? cipher_of(p1) : NID_undef;
        if (cipher == NID_undef) {
            GOSTerr(PKEY_GOST_CTRL, ERR_R_PASSED_INVALID_ARGUMENT);
            return 0;
        }
        data->cipher_nid = cipher;
        return 1;
    }
    // These need no work here, but they must report success or the PKCS#7, CMS or digest setup
    // that sent them would stop.
    case EVP_PKEY_CTRL_PKCS7_ENCRYPT:
    case EVP_PKEY_CTRL_PKCS7_DECRYPT:
    case EVP_PKEY_CTRL_PKCS7_SIGN:
    case EVP_PKEY_CTRL_DIGESTINIT:
    case EVP_PKEY_CTRL_CMS_ENCRYPT:
    case EVP_PKEY_CTRL_CMS_DECRYPT:
    case EVP_PKEY_CTRL_CMS_SIGN:
        return 1;
    case kCtrlParamset:
        // This only establishes that the NID names a registered object. Matching it to a curve is
        // done by the string control beforehand or by the curve lookup during parameter
        // generation.
        if (OBJ_nid2obj(p1) == nullptr || p1 == NID_undef) {
            GOSTerr(PKEY_GOST_CTRL, GOST_R_UNSUPPORTED_PARAMETER_SET);
            return 0;
        }
        data->sign_param_nid = p1;
        return 1;
    default:
        GOSTerr(PKEY_GOST_CTRL, GOST_R_CTRL_CALL_FAILED);
        return -2;
    }
}

// Relies on the closing NID_undef row to stop, so NID_undef itself is never reported as present.
bool in_table(const R3410_ec_params *table, int nid)
{
    for (; table->nid != NID_undef; ++table)
        if (table->nid == nid)
            return true;
    return false;
}

struct paramset_letter {
    const char *letters;
    int nid;
};

// One- or two-letter names of a key type's parameter sets, matched without regard to case.
int letter_paramset(const char *value, const paramset_letter *letters, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        if (OPENSSL_strcasecmp(value, letters[i].letters) == 0)
            return letters[i].nid;
    return NID_undef;
}

// Accepts one letter, or X followed by a letter in either case: "a" and "xB" qualify, "AB" does
// not. A text of this shape is looked up only among the letters and never as an object name, so
// "D" for a 512-bit key fails outright.
bool is_letter_name(const char *value)
{
    size_t length = std::strlen(value);
    if (length == 1)
        return std::isalpha(static_cast<unsigned char>(value[0])) != 0;
    return length == 2 && std::toupper(static_cast<unsigned char>(value[0])) == 'X'
           && std::isalpha(static_cast<unsigned char>(value[1])) != 0;
}

// The same letter means a different curve for each key type: "A" is the CryptoPro A set for 2001
// keys but a TC26 set for 2012 keys.
template <int KeyType>
int paramset_nid(const char *value)
{
    static constexpr paramset_letter letters_2001[] = {
        {"A", NID_id_GostR3410_2001_CryptoPro_A_ParamSet},    {"B", NID_id_GostR3410_2001_CryptoPro_B_ParamSet},
        {"C", NID_id_GostR3410_2001_CryptoPro_C_ParamSet},    {"XA", NID_id_GostR3410_2001_CryptoPro_XchA_ParamSet},
        {"XB", NID_id_GostR3410_2001_CryptoPro_XchB_ParamSet},
    };
    static constexpr paramset_letter letters_256[] = {
        {"A", NID_id_tc26_gost_3410_2012_256_paramSetA},
        {"B", NID_id_tc26_gost_3410_2012_256_paramSetB},
        {"C", NID_id_tc26_gost_3410_2012_256_paramSetC},
        {"D", NID_id_tc26_gost_3410_2012_256_paramSetD},
    };
    static constexpr paramset_letter letters_512[] = {
        {"A", NID_id_tc26_gost_3410_2012_512_paramSetA},
        {"B", NID_id_tc26_gost_3410_2012_512_paramSetB},
        {"C", NID_id_tc26_gost_3410_2012_512_paramSetC},
    };
    if (KeyType == NID_id_GostR3410_2001)
        return letter_paramset(value, letters_2001, std::size(letters_2001));
    if (KeyType == NID_id_GostR3410_2012_256)
        return letter_paramset(value, letters_256, std::size(letters_256));
    return letter_paramset(value, letters_512, std::size(letters_512));
}

// 256-bit 2012 keys may also use the 2001 curves, but only by object name or OID, since their
// letters lead to the TC26 sets alone.
template <int KeyType>
bool named_paramset_allowed(int nid)
{
    if (KeyType == NID_id_GostR3410_2001)
        return in_table(R3410_2001_paramset, nid);
    if (KeyType == NID_id_GostR3410_2012_256)
        return in_table(R3410_2012_256_paramset, nid) || in_table(R3410_2001_paramset, nid);
    return in_table(R3410_2012_512_paramset, nid);
}

// Turns text settings into numeric controls, so the checks there apply to both forms. An unknown
// setting gives -2, a missing or bad value 0.
template <int KeyType>
int pkey_gost_ctrl_str(EVP_PKEY_CTX *ctx, const char *type, const char *value)
{
    if (value == nullptr)
        return 0;
    if (std::strcmp(type, "paramset") == 0) {
        int nid;
        if (is_letter_name(value)) {
            nid = paramset_nid<KeyType>(value);
            if (nid == NID_undef)
                return 0;
        } else {
            nid = OBJ_txt2nid(value);
            if (nid == NID_undef || !named_paramset_allowed<KeyType>(nid)) {
                GOSTerr(PKEY_GOST_EC_CTRL_STR_2001, GOST_R_INVALID_PARAMSET);
                return 0;
            }
        }
        return pkey_gost_ctrl<KeyType>(ctx, kCtrlParamset, nid, nullptr);
    }
    // 2001 keys have no cipher setting, so for them this name falls through to -2. An unrecognised
    // cipher name becomes NID_undef, which is 0, and the control rejects a zero p1.
    if (KeyType != NID_id_GostR3410_2001 && std::strcmp(type, "cipher") == 0) {
        int nid = std::strcmp(value, "magma") == 0        ? NID_magma_ctr
                  : std::strcmp(value, "kuznyechik") == 0 ? NID_kuznyechik_ctr
                                                          : OBJ_txt2nid(value);
        return pkey_gost_ctrl<KeyType>(ctx, EVP_PKEY_CTRL_CIPHER, nid, nullptr);
    }
    if (std::strcmp(type, "ukmhex") == 0) {
        long length = 0;
        unsigned char *ukm = OPENSSL_hexstr2buf(value, &length);
        if (ukm == nullptr)
            return 0;
        // The control keeps its own copy, so the decoded buffer is wiped and freed whatever the
        // result. The length counts bytes: "a1b2c3d4" passes 4, and up to 64 hex digits fit the
        // 32-byte limit.
        int ok = pkey_gost_ctrl<KeyType>(ctx, EVP_PKEY_CTRL_SET_IV, static_cast<int>(length), ukm);
        OPENSSL_clear_free(ukm, static_cast<size_t>(length));
        return ok;
    }
    return -2;
}

// Parameter and key generation.
int assign_soft_key(EVP_PKEY *pkey, int key_type, int paramset)
{
    EC_KEY *ec_key = kv_eng_new_soft_ec_key(key_type, paramset);
    if (ec_key == nullptr)
        return 0;
    if (!EVP_PKEY_assign(pkey, key_type, ec_key)) {
        EC_KEY_free(ec_key);
        return 0;
    }
    return 1;
}

int pkey_gost2001_paramgen(EVP_PKEY_CTX *ctx, EVP_PKEY *pkey)
{
    gost_pmeth_data *data = gost_data(ctx);
    if (data == nullptr || data->sign_param_nid == NID_undef) {
        GOSTerr(PKEY_GOST01_PARAMGEN, GOST_R_NO_PARAMETERS_SET);
        return 0;
    }
    return assign_soft_key(pkey, NID_id_GostR3410_2001, data->sign_param_nid);
}

// Both 2012 methods share one paramgen, so the curve alone decides the type of the new key. The
// 2001 curves map to the 256-bit 2012 type here, because 2001 keys go through their own paramgen
// and never ask this function.
int key_type_of_curve(int curve)
{
    if (in_table(R3410_2001_paramset, curve) || in_table(R3410_2012_256_paramset, curve))
        return NID_id_GostR3410_2012_256;
    if (in_table(R3410_2012_512_paramset, curve))
        return NID_id_GostR3410_2012_512;
    return NID_undef;
}

int pkey_gost2012_paramgen(EVP_PKEY_CTX *ctx, EVP_PKEY *pkey)
{
    gost_pmeth_data *data = gost_data(ctx);
    if (data == nullptr || data->sign_param_nid == NID_undef) {
        GOSTerr(PKEY_GOST12_PARAMGEN, GOST_R_NO_PARAMETERS_SET);
        return 0;
    }
    int key_type = key_type_of_curve(data->sign_param_nid);
    return key_type != NID_undef && assign_soft_key(pkey, key_type, data->sign_param_nid);
}

// Paramgen has to come first: it assigns the key object, with its curve, that the generator then
// fills. The short circuit keeps the generator from running when that step failed.
int pkey_gost2001_keygen(EVP_PKEY_CTX *ctx, EVP_PKEY *pkey)
{
    return pkey_gost2001_paramgen(ctx, pkey) && gost_ec_keygen(ec_key_of(pkey));
}

int pkey_gost2012_keygen(EVP_PKEY_CTX *ctx, EVP_PKEY *pkey)
{
    return pkey_gost2012_paramgen(ctx, pkey) && gost_ec_keygen(ec_key_of(pkey));
}

int init_ok(EVP_PKEY_CTX *) { return 1; }

EVP_PKEY_METHOD *gost_method(int nid, int flags)
{
    EVP_PKEY_METHOD *method = EVP_PKEY_meth_new(nid, flags);
    if (method == nullptr)
        return nullptr;
    bool is_2001 = nid == NID_id_GostR3410_2001;
    switch (nid) {
    case NID_id_GostR3410_2001:
        EVP_PKEY_meth_set_ctrl(method, pkey_gost_ctrl<NID_id_GostR3410_2001>,
                               pkey_gost_ctrl_str<NID_id_GostR3410_2001>);
        break;
    case NID_id_GostR3410_2012_256:
        EVP_PKEY_meth_set_ctrl(method, pkey_gost_ctrl<NID_id_GostR3410_2012_256>,
                               pkey_gost_ctrl_str<NID_id_GostR3410_2012_256>);
        break;
    // Only the three GOST signature NIDs are passed in, so the default is the 512-bit type.
    default:
        EVP_PKEY_meth_set_ctrl(method, pkey_gost_ctrl<NID_id_GostR3410_2012_512>,
                               pkey_gost_ctrl_str<NID_id_GostR3410_2012_512>);
        break;
    }
    EVP_PKEY_meth_set_sign(method, nullptr, kv_eng_sign);
    EVP_PKEY_meth_set_verify(method, nullptr, kv_eng_verify);
    EVP_PKEY_meth_set_keygen(method, nullptr, is_2001 ? pkey_gost2001_keygen : pkey_gost2012_keygen);
    EVP_PKEY_meth_set_encrypt(method, init_ok, kv_eng_encrypt);
    EVP_PKEY_meth_set_decrypt(method, nullptr, kv_eng_decrypt);
    EVP_PKEY_meth_set_derive(method, nullptr, kv_eng_derive);
    EVP_PKEY_meth_set_paramgen(method, init_ok, is_2001 ? pkey_gost2001_paramgen : pkey_gost2012_paramgen);
    EVP_PKEY_meth_set_init(method, pkey_gost_init);
    EVP_PKEY_meth_set_cleanup(method, pkey_gost_cleanup);
    EVP_PKEY_meth_set_copy(method, pkey_gost_copy);
    return method;
}

// MAC context data.
int pkey_mac_init(EVP_PKEY_CTX *ctx)
{
    auto *data = static_cast<gost_mac_pmeth_data *>(OPENSSL_zalloc(sizeof(gost_mac_pmeth_data)));
    if (data == nullptr) {
        GOSTerr(PKEY_GOST_MAC_INIT, ERR_R_MALLOC_FAILURE);
        return 0;
    }
    EVP_PKEY *pkey = EVP_PKEY_CTX_get0_pkey(ctx);
    auto *key = pkey == nullptr ? nullptr : static_cast<const gost_mac_key *>(EVP_PKEY_get0(pkey));
    // Only the parameter set is taken over from an existing key. key_set stays 0, which makes the
    // DIGESTINIT control fall back to the key object itself.
    if (key != nullptr)
        data->mac_param_nid = key->mac_param_nid;
    EVP_PKEY_CTX_set_data(ctx, data);
    return 1;
}

void pkey_mac_cleanup(EVP_PKEY_CTX *ctx)
{
    // The record holds the raw MAC key inline, so all of it is wiped. A null record is fine, since
    // OPENSSL_clear_free ignores null.
    OPENSSL_clear_free(mac_data(ctx), sizeof(gost_mac_pmeth_data));
    EVP_PKEY_CTX_set_data(ctx, nullptr);
}

int pkey_mac_copy(EVP_PKEY_CTX *dst, const EVP_PKEY_CTX *src)
{
    if (!pkey_mac_init(dst))
        return 0;
    auto *from = static_cast<gost_mac_pmeth_data *>(EVP_PKEY_CTX_get_data(const_cast<EVP_PKEY_CTX *>(src)));
    // The key bytes sit inside the struct, so plain assignment gives the copy its own key, and
    // nothing needs resetting as the UKM does for GOST contexts. The digest pointer is shared.
    if (from != nullptr)
        *mac_data(dst) = *from;
    return 1;
}

bool is_mac_nid(int nid)
{
    return nid == NID_id_Gost28147_89_MAC || nid == NID_gost_mac_12 || nid == NID_magma_mac
           || nid == NID_kuznyechik_mac;
}

// The Magma and Kuznyechik MACs take no parameter set, and both control forms answer -2 when one
// is given.
constexpr bool has_paramset(int nid) { return nid == NID_id_Gost28147_89_MAC || nid == NID_gost_mac_12; }

template <int MacNid>
int pkey_mac_ctrl(EVP_PKEY_CTX *ctx, int type, int p1, void *p2)
{
    gost_mac_pmeth_data *data = mac_data(ctx);
    if (data == nullptr)
        return 0;
    switch (type) {
    case kCtrlParamset:
        if (!has_paramset(MacNid) || p2 == nullptr)
            return -2;
        data->mac_param_nid = *static_cast<int *>(p2);
        return 1;
    case EVP_PKEY_CTRL_MD: {
        auto *md = static_cast<EVP_MD *>(p2);
        // The digest of any of the four MACs is accepted, whatever MacNid is.
        if (md == nullptr || !is_mac_nid(EVP_MD_get_type(md))) {
            GOSTerr(PKEY_MAC_CTRL, GOST_R_INVALID_DIGEST_TYPE);
            return 0;
        }
        data->md = md;
        return 1;
    }
    case EVP_PKEY_CTRL_SET_MAC_KEY:
        if (p1 != static_cast<int>(kMacKeyLength) || p2 == nullptr) {
            GOSTerr(PKEY_MAC_CTRL, GOST_R_INVALID_MAC_KEY_LENGTH);
            return 0;
        }
        std::memcpy(data->key, p2, kMacKeyLength);
        data->key_set = 1;
        return 1;
    case EVP_PKEY_CTRL_DIGESTINIT: {
        auto *mctx = static_cast<EVP_MD_CTX *>(p2);
        // A key set on this context wins over the one in the EVP_PKEY. It goes to the digest as
        // raw bytes with length 32, while the fallback passes a whole gost_mac_key with length 0,
        // so the receiver can tell the two forms apart and gets the parameter set with the second.
        if (data->key_set)
            return EVP_MD_CTX_ctrl(mctx, EVP_MD_CTRL_ALG_CTRL, static_cast<int>(kMacKeyLength), data->key);
        EVP_PKEY *pkey = EVP_PKEY_CTX_get0_pkey(ctx);
        auto *key = pkey == nullptr ? nullptr : static_cast<gost_mac_key *>(EVP_PKEY_get0(pkey));
        if (key == nullptr) {
            GOSTerr(PKEY_MAC_CTRL, GOST_R_MAC_KEY_NOT_SET);
            return 0;
        }
        return EVP_MD_CTX_ctrl(mctx, EVP_MD_CTRL_ALG_CTRL, 0, key);
    }
    case EVP_PKEY_CTRL_PKCS7_ENCRYPT:
    case EVP_PKEY_CTRL_PKCS7_DECRYPT:
    case EVP_PKEY_CTRL_PKCS7_SIGN:
        return 1;
    case EVP_PKEY_CTRL_GET_MD:
        *static_cast<const EVP_MD **>(p2) = data->md;
        return 1;
    default:
        return -2;
    }
}

template <int MacNid>
int pkey_mac_ctrl_str(EVP_PKEY_CTX *ctx, const char *type, const char *value)
{
    if (value == nullptr)
        return 0;
    if (has_paramset(MacNid) && std::strcmp(type, "paramset") == 0) {
        int nid = OBJ_txt2nid(value);
        if (nid == NID_undef) {
            GOSTerr(PKEY_MAC_CTRL_STR, GOST_R_INVALID_MAC_PARAMS);
            return 0;
        }
        // The control reads the NID through the pointer and stores the value before it returns, so
        // the address of a local is enough.
        return pkey_mac_ctrl<MacNid>(ctx, kCtrlParamset, 0, &nid);
    }
    if (std::strcmp(type, "key") == 0) {
        // The characters themselves are the key bytes, so exactly 32 are needed and a zero byte
        // cannot be expressed. The hexkey setting covers such keys with 64 hex digits.
        if (std::strlen(value) != kMacKeyLength) {
            GOSTerr(PKEY_MAC_CTRL_STR, GOST_R_INVALID_MAC_KEY_LENGTH);
            return 0;
        }
        return pkey_mac_ctrl<MacNid>(ctx, EVP_PKEY_CTRL_SET_MAC_KEY, static_cast<int>(kMacKeyLength),
                                     const_cast<char *>(value));
    }
    if (std::strcmp(type, "hexkey") == 0) {
        long length = 0;
        unsigned char *key = OPENSSL_hexstr2buf(value, &length);
        int ok = 0;
        if (key == nullptr || length != static_cast<long>(kMacKeyLength))
            GOSTerr(PKEY_MAC_CTRL_STR, GOST_R_INVALID_MAC_KEY_LENGTH);
        else
            ok = pkey_mac_ctrl<MacNid>(ctx, EVP_PKEY_CTRL_SET_MAC_KEY, static_cast<int>(kMacKeyLength), key);
        // The decoded key is wiped on every path, including a wrong length. The length is used
        // only when decoding gave a buffer.
        OPENSSL_clear_free(key, key == nullptr ? 0 : static_cast<size_t>(length));
        return ok;
    }
    return -2;
}

// Nothing random is produced: the key set earlier by a control is copied into a new key object
// together with its parameter set. Without such a key the call fails.
template <int MacNid>
int pkey_mac_keygen(EVP_PKEY_CTX *ctx, EVP_PKEY *pkey)
{
    gost_mac_pmeth_data *data = mac_data(ctx);
    if (data == nullptr || !data->key_set) {
        GOSTerr(PKEY_MAC_KEYGEN, GOST_R_MAC_KEY_NOT_SET);
        return 0;
    }
    auto *key = static_cast<gost_mac_key *>(OPENSSL_malloc(sizeof(gost_mac_key)));
    if (key == nullptr)
        return 0;
    key->mac_param_nid = data->mac_param_nid;
    std::memcpy(key->key, data->key, kMacKeyLength);
    if (!EVP_PKEY_assign(pkey, MacNid, key)) {
        // Ownership passes to pkey only on success, so a failed assignment wipes and frees the key
        // here.
        OPENSSL_clear_free(key, sizeof(gost_mac_key));
        return 0;
    }
    return 1;
}

int pkey_mac_signctx_init(EVP_PKEY_CTX *ctx, EVP_MD_CTX *)
{
    if (mac_data(ctx) == nullptr)
        return pkey_mac_init(ctx);
    return 1;
}

// Follows OpenSSL's two-call pattern: with a null mac only the size is reported, and a second call
// with a large enough buffer finishes the digest.
int pkey_mac_signctx(EVP_PKEY_CTX *, unsigned char *mac, size_t *length, EVP_MD_CTX *mctx)
{
    const EVP_MD *md = EVP_MD_CTX_get0_md(mctx);
    if (md == nullptr || length == nullptr)
        return 0;
    int size = 0;
    // A digest flagged as XOF has no fixed output size, so the length in force is asked of the
    // context. Others report theirs directly.
    if ((EVP_MD_get_flags(md) & EVP_MD_FLAG_XOF) != 0) {
        int rc = EVP_MD_CTX_ctrl(mctx, EVP_MD_CTRL_XOF_LEN, 0, &size);
        if (rc <= 0)
            return rc;
    } else {
        size = EVP_MD_get_size(md);
    }
    if (size <= 0)
        return 0;
    // The caller's capacity must be saved before the length is overwritten. With a capacity of 4
    // and a MAC size of 8, the call fails but leaves 8 in the length, so the caller learns what is
    // needed.
    size_t given = *length;
    *length = static_cast<size_t>(size);
    if (mac == nullptr)
        return 1;
    if (given < static_cast<size_t>(size))
        return 0;
    unsigned int written = 0;
    return EVP_DigestFinal_ex(mctx, mac, &written);
}

// The NID is a template argument because the OpenSSL callbacks are plain function pointers: each
// MAC type gets its own control and keygen functions with its NID built in.
template <int MacNid>
EVP_PKEY_METHOD *mac_method(int flags)
{
    EVP_PKEY_METHOD *method = EVP_PKEY_meth_new(MacNid, flags);
    if (method == nullptr)
        return nullptr;
    EVP_PKEY_meth_set_ctrl(method, pkey_mac_ctrl<MacNid>, pkey_mac_ctrl_str<MacNid>);
    EVP_PKEY_meth_set_keygen(method, nullptr, pkey_mac_keygen<MacNid>);
    EVP_PKEY_meth_set_signctx(method, pkey_mac_signctx_init, pkey_mac_signctx);
    EVP_PKEY_meth_set_init(method, pkey_mac_init);
    EVP_PKEY_meth_set_cleanup(method, pkey_mac_cleanup);
    EVP_PKEY_meth_set_copy(method, pkey_mac_copy);
    return method;
}

}  // namespace

int gost_ec_keygen(EC_KEY *ec_key)
{
    // The handle is a local copy, and the generator receives its address.
    kv_eng_key key = kv_eng_ec_key_get_key(ec_key);
    const kv_eng_soft_gost_key_ops *ops = kv_eng_soft_gost_ops_of(key);
    return ops != nullptr && ops->generate(&key);
}

EVP_PKEY_METHOD *kv_eng_pmeth_new(int nid, int flags)
{
    switch (nid) {
    case NID_rsaEncryption:
    case NID_X9_62_id_ecPublicKey:
        return kv_eng_openssl_pmeth_copy(nid, flags);
    case NID_id_GostR3410_2001:
    case NID_id_GostR3410_2012_256:
    case NID_id_GostR3410_2012_512:
        return gost_method(nid, flags);
    case NID_id_Gost28147_89_MAC:
        return mac_method<NID_id_Gost28147_89_MAC>(flags);
    case NID_gost_mac_12:
        return mac_method<NID_gost_mac_12>(flags);
    case NID_magma_mac:
        return mac_method<NID_magma_mac>(flags);
    case NID_kuznyechik_mac:
        return mac_method<NID_kuznyechik_mac>(flags);
    default:
        return nullptr;
    }
}
