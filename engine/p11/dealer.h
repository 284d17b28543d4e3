// Dealers: the cryptographic operations of one key family on a token, each run as one sequence
// of PKCS#11 calls under the session lock. A dealer holds a session reference of its own.
#pragma once

#include <cstddef>

#include "key.h"
#include "p11/object.h"
#include "p11/vendor.h"

struct gost_dealer {
    kv_eng_p11_sess *session;
};
struct ecdsa_dealer {
    kv_eng_p11_sess *session;
};
struct rsa_dealer {
    kv_eng_p11_sess *session;
};

// Construction takes a session reference; copy shares the other's session; release drops it.
template <class Dealer>
Dealer p11_dealer_new(kv_eng_p11_sess *session)
{
    kv_eng_p11_sess_up_ref(session);
    return Dealer{session};
}
template <class Dealer>
void p11_dealer_release(Dealer *dealer)
{
    kv_eng_p11_sess_free(dealer->session);
    dealer->session = nullptr;
}

int gost_dealer_random(const gost_dealer &dealer, unsigned char *buffer, size_t length);
// signature NULL asks for the length; the operation never stays active on the session.
int kv_eng_p11_gost_dealer_sign(const gost_dealer &dealer, const p11_gost_private_key &key,
                                const unsigned char *data, size_t data_length, unsigned char *signature,
                                size_t *signature_length);
// An empty secret key (null session) on failure; a derived key is never left on the token then.
p11_secret_key kv_eng_p11_gost_dealer_derive_keg(const gost_dealer &dealer, const p11_gost_private_key &key,
                                                 const kv_eng_peer_info &peer);
p11_secret_key kv_eng_p11_gost_dealer_derive_vko(const gost_dealer &dealer, const p11_gost_private_key &key,
                                                 const kv_eng_peer_info &peer);
// The digest of data on the token into out; out_length is in: its room, out: the digest's length.
int gost_dealer_digest(const gost_dealer &dealer, int digest_nid, const unsigned char *data, size_t data_length,
                       unsigned char *out, size_t *out_length);

int ecdsa_dealer_sign(const ecdsa_dealer &dealer, const p11_ecdsa_private_key &key, const unsigned char *data,
                      size_t data_length, unsigned char *signature, size_t *signature_length);
p11_secret_key ecdsa_dealer_derive(const ecdsa_dealer &dealer, const unsigned char *peer_point, size_t peer_length,
                                   const p11_ecdsa_private_key &key);

int kv_eng_p11_rsa_dealer_sign(const rsa_dealer &dealer, const p11_rsa_private_key &key, const unsigned char *data,
                               size_t data_length, unsigned char *signature, size_t *signature_length,
                               const kv_eng_rsa_padding &padding);
int rsa_dealer_decrypt(const rsa_dealer &dealer, const p11_rsa_private_key &key, const unsigned char *in,
                       size_t in_length, unsigned char *out, size_t *out_length, const kv_eng_rsa_padding &padding);
// The mechanism of a padding record; 0 with "pkcs11_mechanism_invalid" for an unknown padding.
int kv_eng_p11_rsa_dealer_get_mechanism(const kv_eng_rsa_padding &padding, CK_MECHANISM *mechanism);
