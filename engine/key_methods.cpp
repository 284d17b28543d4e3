/*
 * Builds, stores and looks up the methods through which OpenSSL reaches the engine's key types.
 * Bind and unbind handle the RSA and EC key methods, while init and finish fill and empty two
 * arrays of ASN.1 and public-key methods. Both selectors share one template that either lists the
 * supported NIDs or picks an array slot. A NID's position in the row table is also its index in
 * both arrays.
 */
#include "key_methods.h"

#include <array>

#include "ec/key_method.h"
#include "orig/gost_ameth.h"
#include "orig/gost_pmeth.h"

namespace {

// One row per key NID, in the order the methods are built.
struct key_method_row {
    int nid;
    const char *pem;
    const char *info;
};

constexpr key_method_row rows[] = {
    {NID_id_GostR3410_2001, "gost2001", "GOST R 34.10-2001"},
    {NID_id_GostR3410_2012_256, "gost2012_256", "GOST R 34.10-2012 with 256 bit modulus"},
    {NID_id_GostR3410_2012_512, "gost2012_512", "GOST R 34.10-2012 with 512 bit modulus"},
    {NID_id_Gost28147_89_MAC, "gost-mac", "GOST 28147-89 MAC"},
    {NID_gost_mac_12, "gost-mac-12", "GOST 28147-89 MAC with 2012 params"},
    {NID_magma_mac, "magma-mac", "GOST 34.13-2018 MAC with GOST 34.12-2018 Magma cipher"},
    {NID_kuznyechik_mac, "kuznyechik-mac", "GOST 34.13-2018 MAC with GOST 34.12-2018 Kuznechik cipher"},
    {NID_rsaEncryption, "rsaEncryption", "Default RSA ameth"},
    {NID_X9_62_id_ecPublicKey, "id-ecPublicKey", "Default EC ameth"},
};
constexpr int row_count = sizeof(rows) / sizeof(rows[0]);

// The selectors' NID list, in the order OpenSSL is told them.
const int selector_order[] = {
    NID_rsaEncryption,         NID_X9_62_id_ecPublicKey,   NID_id_GostR3410_2001,
    NID_id_Gost28147_89_MAC,   NID_id_GostR3410_2012_256,  NID_id_GostR3410_2012_512,
    NID_gost_mac_12,           NID_kuznyechik_mac,         NID_magma_mac,
};
// Compares only the lengths: a new key type needs an entry in both lists, and a mismatched NID
// would go unnoticed here.
static_assert(sizeof(selector_order) / sizeof(selector_order[0]) == row_count);

std::array<EVP_PKEY_METHOD *, row_count> pkey_methods{};
std::array<EVP_PKEY_ASN1_METHOD *, row_count> asn1_methods{};

int row_index(int nid)
{
    for (int i = 0; i < row_count; ++i)
        if (rows[i].nid == nid)
            return i;
    return -1;
}

// Copes with half-built arrays, since both OpenSSL free functions accept null. Clearing the slots
// keeps a second call, or a selector, from reaching freed methods.
void free_methods()
{
    for (auto &m : pkey_methods) {
        EVP_PKEY_meth_free(m);
        m = nullptr;
    }
    for (auto &m : asn1_methods) {
        EVP_PKEY_asn1_free(m);
        m = nullptr;
    }
}

// A null method pointer is OpenSSL's request for the NID list, answered with its length, here 9;
// otherwise nid chooses one method.
template <class Method>
int select(const std::array<Method *, row_count> &methods, Method **method, const int **nids, int nid)
{
    if (method == nullptr) {
        *nids = selector_order;
        return row_count;
    }
    // Searched by NID because the two orders differ: NID_rsaEncryption is first in selector_order
    // but has index 7 in rows.
    int i = row_index(nid);
    *method = i < 0 ? nullptr : methods[i];
    return i < 0 ? 0 : 1;
}

}  // namespace

int kv_eng_key_methods_bind()
{
    if (!kv_eng_rsa_method_new())
        return 0;
    if (!kv_eng_ec_key_method_new()) {
        // Roll back the RSA method, so a failed bind leaves nothing to unbind.
        kv_eng_rsa_method_free();
        return 0;
    }
    return 1;
}

void kv_eng_key_methods_unbind()
{
    kv_eng_ec_key_method_free();
    kv_eng_rsa_method_free();
}

// Overwrites the slots without freeing them, so a finish has to come between two inits. A failure
// in either loop frees both arrays.
int kv_eng_key_methods_init()
{
    for (int i = 0; i < row_count; ++i) {
        asn1_methods[i] = kv_eng_ameth_new(rows[i].nid, rows[i].pem, rows[i].info);
        if (asn1_methods[i] == nullptr) {
            free_methods();
            return 0;
        }
    }
    for (int i = 0; i < row_count; ++i) {
        pkey_methods[i] = kv_eng_pmeth_new(rows[i].nid, 0);
        if (pkey_methods[i] == nullptr) {
            free_methods();
            return 0;
        }
    }
    return 1;
}

void kv_eng_key_methods_finish() { free_methods(); }

int kv_eng_pkey_meths(ENGINE *, EVP_PKEY_METHOD **method, const int **nids, int nid)
{
    return select(pkey_methods, method, nids, nid);
}

int kv_eng_pkey_asn1_meths(ENGINE *, EVP_PKEY_ASN1_METHOD **method, const int **nids, int nid)
{
    return select(asn1_methods, method, nids, nid);
}
