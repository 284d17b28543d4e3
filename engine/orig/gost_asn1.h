// ASN.1 types of the GOST key and cipher parameters and of the two key-transport formats,
// and the context records of the GOST and MAC key methods.
#pragma once

#include <openssl/asn1t.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    ASN1_OCTET_STRING *encrypted_key;
    ASN1_OCTET_STRING *imit;
} GOST_KEY_INFO;
DECLARE_ASN1_FUNCTIONS(GOST_KEY_INFO)

typedef struct {
    ASN1_OBJECT *cipher;
    X509_PUBKEY *ephem_key;
    ASN1_OCTET_STRING *eph_iv;
} GOST_KEY_AGREEMENT_INFO;
DECLARE_ASN1_FUNCTIONS(GOST_KEY_AGREEMENT_INFO)

typedef struct {
    GOST_KEY_INFO *key_info;
    GOST_KEY_AGREEMENT_INFO *key_agreement_info;
} GOST_KEY_TRANSPORT;
DECLARE_ASN1_FUNCTIONS(GOST_KEY_TRANSPORT)

typedef struct {
    ASN1_OBJECT *key_params;
    ASN1_OBJECT *hash_alg;
    ASN1_OBJECT *cipher_params;
} GOST_KEY_PARAMS;
DECLARE_ASN1_FUNCTIONS(GOST_KEY_PARAMS)

typedef struct {
    ASN1_OCTET_STRING *iv;
    ASN1_OBJECT *enc_param_set;
} GOST_CIPHER_PARAMS;
DECLARE_ASN1_FUNCTIONS(GOST_CIPHER_PARAMS)

typedef struct {
    ASN1_OCTET_STRING *ukm;
} GOST2015_CIPHER_PARAMS;
DECLARE_ASN1_FUNCTIONS(GOST2015_CIPHER_PARAMS)

typedef struct {
    GOST_KEY_TRANSPORT *gkt;
} GOST_CLIENT_KEY_EXCHANGE_PARAMS;
DECLARE_ASN1_FUNCTIONS(GOST_CLIENT_KEY_EXCHANGE_PARAMS)

typedef struct {
    ASN1_OCTET_STRING *masked_priv_key;
    ASN1_OCTET_STRING *public_key;
} MASKED_GOST_KEY;
DECLARE_ASN1_FUNCTIONS(MASKED_GOST_KEY)

typedef struct {
    ASN1_OCTET_STRING *psexp;
    X509_PUBKEY *ephem_key;
    ASN1_OCTET_STRING *ukm;
} PSKeyTransport_gost;
DECLARE_ASN1_FUNCTIONS(PSKeyTransport_gost)

// Context data of the GOST public-key methods.
struct gost_pmeth_data {
    int sign_param_nid;
    EVP_MD *md;
    unsigned char *shared_ukm;
    size_t shared_ukm_size;
    int peer_key_used;
    int cipher_nid; /* NID_id_Gost28147_89 unless set */
};

// Context data of the MAC public-key methods.
struct gost_mac_pmeth_data {
    short int key_set;
    short unsigned int mac_size;
    int mac_param_nid;
    EVP_MD *md;
    unsigned char key[32];
};

// The key object of a MAC EVP_PKEY.
struct gost_mac_key {
    int mac_param_nid;
    unsigned char key[32];
};

#ifdef __cplusplus
}
#endif
