// Key interfaces: every key the engine hands to OpenSSL carries a table of operations and its
// own data, bound to the OpenSSL EC_KEY or RSA object through ex_data. Callers never look at
// the kind of key; they fetch the bound interface and call its operations.
#pragma once

#include <cstddef>

#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

struct crypt_ec_key;
struct kv_eng_key_ops;

// {operation table, key data}; a key whose data is null is no key.
struct kv_eng_key {
    const kv_eng_key_ops *ops;
    void *data;
};

// The family a table belongs to; derived tables (token keys) keep their parent's family, so
// that code calling a family's own slots can refuse an interface of another family.
enum class kv_eng_key_family { base, ecdsa, gost, soft_gost, rsa };

// Peer information of a key agreement: the peer's public key string and the UKM.
struct kv_eng_peer_info {
    unsigned char peer_key[128];
    size_t peer_key_length;
    unsigned char ukm[32];
    size_t ukm_length;
};

struct kv_eng_key_ops {
    kv_eng_key_family family;
    void (*release)(const kv_eng_key *self);
    int (*get_algorithm_nid)(const kv_eng_key *self);
    // aux: RSA padding record, address of an ECDSA_SIG* for ECDSA keys, nothing for GOST keys.
    int (*sign)(const kv_eng_key *self, const unsigned char *tbs, size_t tbs_length, unsigned char *signature,
                size_t *signature_length, void *aux);
    int (*verify)(const kv_eng_key *self, const unsigned char *tbs, size_t tbs_length, const unsigned char *signature,
                  size_t signature_length);
    // Key transport: ctx holds the recipient key (and optionally the sender's long-term key as peer).
    int (*encrypt)(const kv_eng_key *self, EVP_PKEY_CTX *ctx, unsigned char *out, size_t *out_length,
                   const unsigned char *cek, size_t cek_length, EVP_PKEY *sender);
    int (*invalidate)(const kv_eng_key *self);
};

struct kv_eng_ecdsa_key_ops : kv_eng_key_ops {
    int (*get_curve_nid)(const kv_eng_key *self);
    // ECDH in the form of EC_KEY_METHOD's compute_key.
    int (*derive)(const kv_eng_key *self, unsigned char **secret, size_t *secret_length, const EC_POINT *peer,
                  const EC_KEY *key);
    // Token keys only: an interface for the copy of the EC_KEY.
    kv_eng_key (*dup)(const kv_eng_key *self, EC_KEY *destination);
};

struct kv_eng_gost_key_ops : kv_eng_key_ops {
    int (*derive_keg)(const kv_eng_key *self, const kv_eng_peer_info *peer, unsigned char *out, size_t out_length);
    int (*derive_vko)(const kv_eng_key *self, const kv_eng_peer_info *peer, unsigned char *out, size_t out_length);
    int (*decrypt)(const kv_eng_key *self, EVP_PKEY_CTX *ctx, unsigned char *out, size_t *out_length,
                   const unsigned char *in, size_t in_length);
    int (*derive)(const kv_eng_key *self, EVP_PKEY_CTX *ctx, unsigned char *out, size_t *out_length);
};

struct kv_eng_soft_gost_key_ops : kv_eng_gost_key_ops {
    int (*generate)(const kv_eng_key *self);
    int (*set_pub_key)(const kv_eng_key *self, const unsigned char *string, size_t length);
    int (*set_priv_key)(const kv_eng_key *self, const BIGNUM *priv);
};

// RSA padding record: the auxiliary argument of an RSA key's sign and decrypt.
struct kv_eng_rsa_padding {
    int padding;
    void *oaep_params;  // CK_RSA_PKCS_OAEP_PARAMS* or null
    void *pss_params;   // CK_RSA_PKCS_PSS_PARAMS* or null
};

struct kv_eng_rsa_key_ops : kv_eng_key_ops {
    // Token keys only.
    int (*decrypt)(const kv_eng_key *self, unsigned char *out, size_t *out_length, const unsigned char *in,
                   size_t in_length, const kv_eng_rsa_padding *padding);
};

struct kv_eng_ecdsa_key_data {
    EC_KEY *ec_key;  // not owned
    int algorithm_nid;
    int curve_nid;
};

struct kv_eng_gost_key_data {
    EC_KEY *ec_key;  // not owned
    crypt_ec_key *crypt_key;
    int algorithm_nid;
};

struct kv_eng_rsa_key_data {
    RSA *rsa;  // not owned
    int algorithm_nid;
};

// Tables, each built once on first request; null when the global lock fails.
const kv_eng_key_ops *kv_eng_key_ops_get();
const kv_eng_ecdsa_key_ops *kv_eng_ecdsa_key_ops_get();
const kv_eng_gost_key_ops *kv_eng_gost_key_ops_get();
const kv_eng_rsa_key_ops *kv_eng_rsa_key_ops_get();

// Fill routines, for derived tables that start from their parent's entries.
void kv_eng_key_ops_fill(kv_eng_key_ops *ops);
void kv_eng_ecdsa_key_ops_fill(kv_eng_ecdsa_key_ops *ops);
void kv_eng_gost_key_ops_fill(kv_eng_gost_key_ops *ops);
void kv_eng_rsa_key_ops_fill(kv_eng_rsa_key_ops *ops);

// {base table, null}: what a lookup yields for an object without an interface.
kv_eng_key kv_eng_base_key();
bool kv_eng_key_is_null(const kv_eng_key &key);
// The family of an interface (base for no key).
kv_eng_key_family kv_eng_key_family_of(const kv_eng_key &key);

kv_eng_key kv_eng_ecdsa_key_new(EC_KEY *ec_key, int algorithm_nid, int curve_nid);
int kv_eng_ecdsa_key_init(kv_eng_key *key, EC_KEY *ec_key, int algorithm_nid, int curve_nid);
// Sets the EC_KEY's public key from a DER OCTET STRING holding an uncompressed point.
int kv_eng_ecdsa_key_set_pub_key(const kv_eng_key *key, const unsigned char *der, size_t length);

// GOST keys: the table decides the family (the GOST table or a derived one).
int kv_eng_gost_key_init(kv_eng_key *key, EC_KEY *ec_key, int algorithm_nid, int paramset_nid);
kv_eng_key kv_eng_gost_key_new(EC_KEY *ec_key, int algorithm_nid, int paramset_nid);
int kv_eng_gost_key_set_pub_key(const kv_eng_key *key, const unsigned char *string, size_t length);
// Release of the GOST family: rebinds the base key, frees the crypt key object and the data.
void kv_eng_gost_key_release(const kv_eng_key *key);

kv_eng_key kv_eng_rsa_key_new(RSA *rsa, int algorithm_nid);
// Stores the RSA and the NID in key->data and binds key (whose table decides the family) to rsa.
int kv_eng_rsa_key_init(kv_eng_key *key, RSA *rsa, int algorithm_nid);

// Binding to OpenSSL objects.
int kv_eng_ec_key_set_key(EC_KEY *ec_key, const kv_eng_key_ops *ops, void *data);
int kv_eng_rsa_set_key(RSA *rsa, const kv_eng_key_ops *ops, void *data);
kv_eng_key kv_eng_ec_key_get_key(const EC_KEY *ec_key);
kv_eng_key kv_eng_rsa_get_key(const RSA *rsa);
EC_KEY *kv_eng_ec_key_new_with_method();
RSA *kv_eng_rsa_new_with_method();
// Assigns ec_key to *pkey as type nid when this engine supplies the ASN.1 method of nid.
int kv_eng_assign_ec_key(EVP_PKEY **pkey, EC_KEY **ec_key, int nid);

// The ex_data index pairs, allocated when the RSA and EC key methods are built.
int kv_eng_key_ex_indices_alloc();
