/*
 * Runs signing, decryption, digests, random generation and key derivation on a PKCS#11 token
 * through a dealer's session. Signing and decryption choose a mechanism and pass an init and a run
 * function to run_sequence, which holds the session lock over both calls and ends an operation
 * that a length query or a failure may have left active. The derivations take the lock themselves,
 * build parameters and a template, and go through derive to hand_back, which releases the lock and
 * wraps the new handle in a secret key object.
 */
#include "p11/dealer.h"

#include <cstring>

#include <openssl/crypto.h>
#include <openssl/err.h>

#include "crypto/ids.h"
#include "p11/sess.h"
#include "xteng_err.h"

static const char *const kv_eng_err_file = "engine/p11/dealer";

namespace {

// Finishing buffers beyond this length are not believed: no key of ours has such outputs.
constexpr CK_ULONG kScratchMax = 16 * 1024;

using init_fn = int (*)(kv_eng_p11_sess *, CK_MECHANISM_PTR, CK_OBJECT_HANDLE);
using run_fn = int (*)(kv_eng_p11_sess *, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR);

// Tells a too small buffer from other failures by the newest queued error, so it has to be asked
// before another call can queue one. Reason numbers are unique only within one library, hence the
// library is compared too; code 0 means an empty queue.
bool last_error_is_buffer_too_small()
{
    unsigned long code = ERR_peek_last_error();
    return code != 0 && ERR_GET_LIB(code) == kv_eng_err_lib_code()
           && ERR_GET_REASON(code) == XTENG_R_PKCS11_BUFFER_TOO_SMALL;
}

// A length query or a too small buffer leaves the operation active on the module. Modules refuse
// a finishing call without buffers (CKR_ARGUMENTS_BAD) and keep the operation, so the operation
// is run to its end into a scratch buffer of the reported length, which is wiped; nothing of this
// call stays in the error queue.
void finish_operation(kv_eng_p11_sess *session, run_fn run, const unsigned char *in, size_t in_length,
                      CK_ULONG reported)
{
    // A reported length of 0 gives no buffer to finish with, and one above 16384 is refused before
    // it can decide the size of an allocation.
    if (reported == 0 || reported > kScratchMax)
        return;
    auto *scratch = static_cast<unsigned char *>(OPENSSL_malloc(reported));
    if (scratch == nullptr)
        return;
    CK_ULONG length = reported;
    ERR_set_mark();
    // The whole input is passed again, because the operation still waits for its data. The result
    // is ignored, as this output is thrown away.
    run(session, const_cast<CK_BYTE_PTR>(in), static_cast<CK_ULONG>(in_length), scratch, &length);
    ERR_pop_to_mark();
    // The wipe covers the allocated size and not length, which run may have changed. The scratch
    // can hold a complete signature or decrypted text.
    OPENSSL_clear_free(scratch, reported);
}

// Init and operation as one sequence under the session lock; out NULL asks for the length.
int run_sequence(kv_eng_p11_sess *session, init_fn init, run_fn run, CK_MECHANISM *mechanism, CK_OBJECT_HANDLE key,
                 const unsigned char *in, size_t in_length, unsigned char *out, size_t *out_length)
{
    if (!kv_eng_p11_sess_lock(session))
        return 0;
    int rc = 0;
    if (init(session, mechanism, key)) {
        // capacity keeps the caller's room, because run overwrites length with the module's
        // answer. In a length query *out_length is not read, so the caller need not set it.
        const CK_ULONG capacity = out == nullptr ? 0 : static_cast<CK_ULONG>(*out_length);
        CK_ULONG length = capacity;
        rc = run(session, const_cast<CK_BYTE_PTR>(in), static_cast<CK_ULONG>(in_length), out, &length);
        // Taken before finish_operation works on the error queue. Example: with room for 32 bytes
        // and a module that reports 64, run fails, too_small is true, a 64-byte scratch ends the
        // operation, and *out_length becomes 64 while the result stays 0. After any other failure
        // length is not relied on and the scratch gets the caller's capacity; for a length query
        // that is 0, which skips the finishing.
        const bool too_small = !rc && last_error_is_buffer_too_small();
        // Besides a size query and a too small buffer (where PKCS#11 keeps the operation), some
        // modules keep it after other failures too; finishing a terminated one only fails quietly.
        if (!rc || out == nullptr)
            finish_operation(session, run, in, in_length, rc || too_small ? length : capacity);
        // A module that claims success with more bytes than it had room for counts as failed.
        // *out_length keeps the caller's value, so nobody is led to read past the end of out.
        if (rc && out != nullptr && length > capacity) {
            KV_ENG_ERR(KV_ENG_P11_SESS_SIGN, XTENG_R_WRONG_DATA_FROM_TOKEN);
            rc = 0;
        } else if (rc || too_small) {
            *out_length = static_cast<size_t>(length);
        }
    }
    // The unlock follows success and failure alike, and when it fails, even a completed operation
    // is reported as failed.
    if (!kv_eng_p11_sess_unlock(session))
        return 0;
    return rc;
}

// Attribute values shared by the derivation templates below. CK_ATTRIBUTE takes a plain void
// pointer, so they are not const, but they have to keep these values for every later derivation.
CK_BBOOL ck_false = CK_FALSE;
CK_BBOOL ck_true = CK_TRUE;
CK_OBJECT_CLASS secret_class = CKO_SECRET_KEY;
CK_KEY_TYPE gost28147_type = CKK_GOST28147;
CK_KEY_TYPE keg_type = kv_eng_ckk_keg;
CK_KEY_TYPE generic_type = CKK_GENERIC_SECRET;

// The derived key's handle as a secret key object; the session lock is held and released here.
// A key that cannot be handed back is destroyed on the token.
p11_secret_key hand_back(kv_eng_p11_sess *session, int derived, CK_OBJECT_HANDLE handle)
{
    p11_secret_key secret{};
    // The key takes a session reference of its own while the lock is still held, so it does not
    // depend on the dealer's reference afterwards.
    if (derived && kv_eng_p11_handle_given(XTENG_F_KV_ENG_P11_SESS_DERIVE_KEY, handle))
        p11_object_init(&secret, session, handle);
    // The caller gets an empty key when the unlock fails, and the handle would be lost with the
    // object still on the token. It is therefore destroyed first, and the reference dropped after
    // that.
    if (!kv_eng_p11_sess_unlock(session)) {
        if (!p11_object_is_empty(secret)) {
            kv_eng_p11_sess_destroy_object(session, handle);
            p11_object_release(&secret);
        }
        return {};
    }
    return secret;
}

// Must be entered with the session lock held; hand_back releases it, also when the derivation
// failed. The mechanism's parameters and the template are borrowed and have to stay alive during
// the call.
p11_secret_key derive(kv_eng_p11_sess *session, CK_MECHANISM *mechanism, CK_OBJECT_HANDLE base,
                      CK_ATTRIBUTE *templ, CK_ULONG count)
{
    CK_OBJECT_HANDLE handle = CK_INVALID_HANDLE;
    int derived = kv_eng_p11_sess_derive_key(session, mechanism, base, templ, count, &handle);
    return hand_back(session, derived, handle);
}

// Writes the low 32 bits, least significant byte first: 258 (0x102) becomes 02 01 00 00.
void put_le32(unsigned char *to, size_t value)
{
    for (int i = 0; i < 4; ++i)
        to[i] = static_cast<unsigned char>(value >> (8 * i));
}

}  // namespace

int gost_dealer_random(const gost_dealer &dealer, unsigned char *buffer, size_t length)
{
    if (!kv_eng_p11_sess_lock(dealer.session))
        return 0;
    int ok = kv_eng_p11_sess_generate_random(dealer.session, buffer, static_cast<CK_ULONG>(length));
    // The unlock stands to the left of && so that a failed generation cannot skip it.
    return kv_eng_p11_sess_unlock(dealer.session) && ok;
}

int kv_eng_p11_gost_dealer_sign(const gost_dealer &dealer, const p11_gost_private_key &key,
                                const unsigned char *data, size_t data_length, unsigned char *signature,
                                size_t *signature_length)
{
    // The key is checked before the lock is taken, so this return has nothing to undo.
    if (!kv_eng_is_gost_key_type(key.algorithm_nid)) {
        KV_ENG_ERR(KV_ENG_P11_GOST_DEALER_SIGN, XTENG_R_WRONG_KEY);
        return 0;
    }
    // Keys of the 512-bit algorithm have a mechanism of their own; the other types that pass the
    // check share CKM_GOSTR3410.
    CK_MECHANISM mechanism{key.algorithm_nid == NID_id_GostR3410_2012_512 ? kv_eng_ckm_gostr3410_512 : CKM_GOSTR3410,
                           nullptr, 0};
    return run_sequence(dealer.session, kv_eng_p11_sess_sign_init, kv_eng_p11_sess_sign, &mechanism, key.handle, data,
                        data_length, signature, signature_length);
}

p11_secret_key kv_eng_p11_gost_dealer_derive_keg(const gost_dealer &dealer, const p11_gost_private_key &key,
                                                 const kv_eng_peer_info &peer)
{
    if (!kv_eng_p11_sess_lock(dealer.session))
        return {};
    // The lock is already held, so a refusal has to release it here; past this check, derive takes
    // over that duty. Only the two 2012 algorithms pass, and a 2001 key gets an empty result.
    if (key.algorithm_nid != NID_id_GostR3410_2012_256 && key.algorithm_nid != NID_id_GostR3410_2012_512) {
        KV_ENG_ERR(KV_ENG_P11_GOST_DEALER_DERIVE_KEG, XTENG_R_WRONG_KEY);
        kv_eng_p11_sess_unlock(dealer.session);
        return {};
    }
    // The UKM travels as the shared data and the peer's key as the public data of the standard
    // ECDH structure. Both point into memory of peer, which has to outlive the derive call.
    CK_ECDH1_DERIVE_PARAMS params{CKD_NULL, peer.ukm_length, const_cast<unsigned char *>(peer.ukm),
                                  peer.peer_key_length, const_cast<unsigned char *>(peer.peer_key)};
    CK_MECHANISM mechanism{kv_eng_ckm_gost_keg, &params, sizeof(params)};
    // CKA_TOKEN false makes the result a session object, which the token does not store
    // permanently.
    CK_ATTRIBUTE templ[] = {{CKA_CLASS, &secret_class, sizeof(secret_class)},
                            {CKA_KEY_TYPE, &keg_type, sizeof(keg_type)},
                            {CKA_TOKEN, &ck_false, sizeof(ck_false)}};
    return derive(dealer.session, &mechanism, key.handle, templ, 3);
}

// One derivation with two parameter layouts: 2001 keys take a structure of pointers, 2012 keys one
// packed byte string. Both ask for a GOST 28147 session key with the same template. The lock taken
// at the start is released by derive or, before derive is reached, by the early return itself.
p11_secret_key kv_eng_p11_gost_dealer_derive_vko(const gost_dealer &dealer, const p11_gost_private_key &key,
                                                 const kv_eng_peer_info &peer)
{
    if (!kv_eng_p11_sess_lock(dealer.session))
        return {};
    CK_ATTRIBUTE templ[] = {{CKA_CLASS, &secret_class, sizeof(secret_class)},
                            {CKA_KEY_TYPE, &gost28147_type, sizeof(gost28147_type)},
                            {CKA_TOKEN, &ck_false, sizeof(ck_false)}};
    if (key.algorithm_nid == NID_id_GostR3410_2001) {
        kv_eng_gostr3410_derive_params params{CKD_NULL, const_cast<unsigned char *>(peer.peer_key),
                                              peer.peer_key_length, const_cast<unsigned char *>(peer.ukm),
                                              peer.ukm_length};
        // The mechanism points at params, which lives only in this block, so derive is called
        // inside it.
        CK_MECHANISM mechanism{CKM_GOSTR3410_DERIVE, &params, sizeof(params)};
        return derive(dealer.session, &mechanism, key.handle, templ, 3);
    }
    if (key.algorithm_nid != NID_id_GostR3410_2012_256 && key.algorithm_nid != NID_id_GostR3410_2012_512) {
        KV_ENG_ERR(KV_ENG_P11_GOST_DEALER_DERIVE_VKO, XTENG_R_WRONG_KEY);
        kv_eng_p11_sess_unlock(dealer.session);
        return {};
    }
    // {1, peer key length, peer key, UKM length, UKM}, the lengths 32-bit little-endian.
    const size_t length = 12 + peer.peer_key_length + peer.ukm_length;
    auto *string = static_cast<unsigned char *>(OPENSSL_malloc(length));
    if (string == nullptr) {
        KV_ENG_ERR(KV_ENG_P11_GOST_DEALER_DERIVE_VKO, ERR_R_MALLOC_FAILURE);
        kv_eng_p11_sess_unlock(dealer.session);
        return {};
    }
    // The three 32-bit fields make up the 12 fixed bytes. With a 64-byte peer key and an 8-byte
    // UKM the string is 84 bytes long: the key fills bytes 8 to 71, the UKM length starts at 72
    // and the UKM at 76.
    put_le32(string, 1);
    put_le32(string + 4, peer.peer_key_length);
    std::memcpy(string + 8, peer.peer_key, peer.peer_key_length);
    put_le32(string + 8 + peer.peer_key_length, peer.ukm_length);
    std::memcpy(string + 12 + peer.peer_key_length, peer.ukm, peer.ukm_length);
    CK_MECHANISM mechanism{kv_eng_ckm_gostr3410_2012_derive, string, static_cast<CK_ULONG>(length)};
    // The mechanism points into string, so the string is freed only after derive has returned.
    p11_secret_key secret = derive(dealer.session, &mechanism, key.handle, templ, 3);
    OPENSSL_free(string);
    return secret;
}

int gost_dealer_digest(const gost_dealer &dealer, int digest_nid, const unsigned char *data, size_t data_length,
                       unsigned char *out, size_t *out_length)
{
    // The 256-bit 2012 mechanism is the fallback: a nid other than the two tested here selects it
    // without an error.
    CK_MECHANISM mechanism{digest_nid == NID_id_GostR3411_94              ? CKM_GOSTR3411
                           : digest_nid == NID_id_GostR3411_2012_512 ? kv_eng_ckm_gostr3411_2012_512
                                                                      : kv_eng_ckm_gostr3411_2012_256,
                           nullptr, 0};
    if (!kv_eng_p11_sess_lock(dealer.session))
        return 0;
    CK_ULONG length = static_cast<CK_ULONG>(*out_length);
    int ok = kv_eng_p11_sess_digest_init(dealer.session, &mechanism)
             && kv_eng_p11_sess_digest(dealer.session, const_cast<CK_BYTE_PTR>(data),
                                       static_cast<CK_ULONG>(data_length), out, &length);
    // length is the token's answer. One above the room given is refused, and *out_length then
    // keeps its old value, so the caller does not read beyond out.
    if (ok && length > *out_length) {
        KV_ENG_ERR(KV_ENG_P11_SESS_DIGEST, XTENG_R_WRONG_DATA_FROM_TOKEN);
        ok = 0;
    }
    if (ok)
        *out_length = static_cast<size_t>(length);
    return kv_eng_p11_sess_unlock(dealer.session) && ok;
}

int ecdsa_dealer_sign(const ecdsa_dealer &dealer, const p11_ecdsa_private_key &key, const unsigned char *data,
                      size_t data_length, unsigned char *signature, size_t *signature_length)
{
    // CKM_ECDSA does not hash its input, so data is the digest and not the message. The signature
    // is r and s side by side, not a DER structure.
    CK_MECHANISM mechanism{CKM_ECDSA, nullptr, 0};
    return run_sequence(dealer.session, kv_eng_p11_sess_sign_init, kv_eng_p11_sess_sign, &mechanism, key.handle, data,
                        data_length, signature, signature_length);
}

p11_secret_key ecdsa_dealer_derive(const ecdsa_dealer &dealer, const unsigned char *peer_point, size_t peer_length,
                                   const p11_ecdsa_private_key &key)
{
    if (!kv_eng_p11_sess_lock(dealer.session))
        return {};
    // CKD_NULL with no shared data means that no key derivation function is applied: the new key's
    // value comes straight from the ECDH shared secret.
    CK_ECDH1_DERIVE_PARAMS params{CKD_NULL, 0, nullptr, static_cast<unsigned long>(peer_length),
                                  const_cast<unsigned char *>(peer_point)};
    CK_MECHANISM mechanism{CKM_ECDH1_DERIVE, &params, sizeof(params)};
    // The key is extractable and not sensitive because a token otherwise refuses to reveal
    // CKA_VALUE, the attribute that p11_secret_key_value reads.
    CK_ATTRIBUTE templ[] = {{CKA_CLASS, &secret_class, sizeof(secret_class)},
                            {CKA_TOKEN, &ck_false, sizeof(ck_false)},
                            {CKA_PRIVATE, &ck_true, sizeof(ck_true)},
                            {CKA_KEY_TYPE, &generic_type, sizeof(generic_type)},
                            {CKA_EXTRACTABLE, &ck_true, sizeof(ck_true)},
                            {CKA_SENSITIVE, &ck_false, sizeof(ck_false)}};
    return derive(dealer.session, &mechanism, key.handle, templ, 6);
}

// The OAEP and PSS mechanisms point at the parameter records that padding refers to, without a
// copy, so those records have to outlive the use of mechanism. The other two paddings keep the
// NULL parameter and zero length of the initial reset.
int kv_eng_p11_rsa_dealer_get_mechanism(const kv_eng_rsa_padding &padding, CK_MECHANISM *mechanism)
{
    *mechanism = {};
    // Without its parameters (PSS with no digest) a module would read them from address 0.
    if ((padding.padding == RSA_PKCS1_OAEP_PADDING && padding.oaep_params == nullptr)
        || (padding.padding == RSA_PKCS1_PSS_PADDING && padding.pss_params == nullptr)) {
        KV_ENG_ERR(KV_ENG_P11_RSA_DEALER_GET_MECHANISM, XTENG_R_PKCS11_MECHANISM_PARAM_INVALID);
        return 0;
    }
    switch (padding.padding) {
    case RSA_PKCS1_PADDING:
        mechanism->mechanism = CKM_RSA_PKCS;
        return 1;
    case RSA_NO_PADDING:
        mechanism->mechanism = CKM_RSA_X_509;
        return 1;
    case RSA_PKCS1_OAEP_PADDING:
        *mechanism = {CKM_RSA_PKCS_OAEP, padding.oaep_params, sizeof(CK_RSA_PKCS_OAEP_PARAMS)};
        return 1;
    case RSA_PKCS1_PSS_PADDING:
        *mechanism = {CKM_RSA_PKCS_PSS, padding.pss_params, sizeof(CK_RSA_PKCS_PSS_PARAMS)};
        return 1;
    default:
        KV_ENG_ERR(KV_ENG_P11_RSA_DEALER_GET_MECHANISM, XTENG_R_PKCS11_MECHANISM_INVALID);
        return 0;
    }
}

int kv_eng_p11_rsa_dealer_sign(const rsa_dealer &dealer, const p11_rsa_private_key &key, const unsigned char *data,
                               size_t data_length, unsigned char *signature, size_t *signature_length,
                               const kv_eng_rsa_padding &padding)
{
    CK_MECHANISM mechanism;
    if (key.algorithm_nid != NID_rsaEncryption) {
        KV_ENG_ERR(KV_ENG_P11_RSA_DEALER_SIGN, XTENG_R_WRONG_KEY);
        return 0;
    }
    // Key and padding are both settled before run_sequence, so a refusal leaves the token and the
    // lock untouched.
    if (!kv_eng_p11_rsa_dealer_get_mechanism(padding, &mechanism))
        return 0;
    return run_sequence(dealer.session, kv_eng_p11_sess_sign_init, kv_eng_p11_sess_sign, &mechanism, key.handle, data,
                        data_length, signature, signature_length);
}

int rsa_dealer_decrypt(const rsa_dealer &dealer, const p11_rsa_private_key &key, const unsigned char *in,
                       size_t in_length, unsigned char *out, size_t *out_length, const kv_eng_rsa_padding &padding)
{
    CK_MECHANISM mechanism;
    if (key.algorithm_nid != NID_rsaEncryption) {
        KV_ENG_ERR(KV_ENG_HARD_RSA_KEY_DECRYPT, XTENG_R_WRONG_KEY);
        return 0;
    }
    if (!kv_eng_p11_rsa_dealer_get_mechanism(padding, &mechanism))
        return 0;
    // The same sequence as for signing, with the decrypt pair. *out_length shrinks to the size of
    // the text: room for 256 bytes and a 32-byte result give 32. A length query may report more
    // than the text finally takes, so the length that counts is the one from the call that filled
    // out.
    return run_sequence(dealer.session, kv_eng_p11_sess_decrypt_init, kv_eng_p11_sess_decrypt, &mechanism,
                        key.handle, in, in_length, out, out_length);
}
