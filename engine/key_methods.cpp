#include "key_methods.h"

#include <array>

namespace {

using asn1_factory = EVP_PKEY_ASN1_METHOD *(*)(int nid, const char *pem, const char *info);
using pkey_factory = EVP_PKEY_METHOD *(*)(int nid, int flags);

// One row per key NID, in the order the methods are built. A row is offered once its
// factories exist; the GOST, MAC, RSA and EC key formats bring theirs.
struct key_method_row {
    int nid;
    const char *pem;
    const char *info;
    asn1_factory make_asn1;
    pkey_factory make_pkey;
};

constexpr key_method_row rows[] = {
    {NID_id_GostR3410_2001, "gost2001", "GOST R 34.10-2001", nullptr, nullptr},
    {NID_id_GostR3410_2012_256, "gost2012_256", "GOST R 34.10-2012 with 256 bit modulus", nullptr, nullptr},
    {NID_id_GostR3410_2012_512, "gost2012_512", "GOST R 34.10-2012 with 512 bit modulus", nullptr, nullptr},
    {NID_id_Gost28147_89_MAC, "gost-mac", "GOST 28147-89 MAC", nullptr, nullptr},
    {NID_gost_mac_12, "gost-mac-12", "GOST 28147-89 MAC with 2012 params", nullptr, nullptr},
    {NID_magma_mac, "magma-mac", "GOST 34.13-2018 MAC with GOST 34.12-2018 Magma cipher", nullptr, nullptr},
    {NID_kuznyechik_mac, "kuznyechik-mac", "GOST 34.13-2018 MAC with GOST 34.12-2018 Kuznechik cipher", nullptr,
     nullptr},
    {NID_rsaEncryption, "rsaEncryption", "Default RSA ameth", nullptr, nullptr},
    {NID_X9_62_id_ecPublicKey, "id-ecPublicKey", "Default EC ameth", nullptr, nullptr},
};
constexpr int row_count = sizeof(rows) / sizeof(rows[0]);

// The selectors' NID list, in the order OpenSSL is told them.
constexpr int selector_order[] = {
    NID_rsaEncryption,         NID_X9_62_id_ecPublicKey,   NID_id_GostR3410_2001,
    NID_id_Gost28147_89_MAC,   NID_id_GostR3410_2012_256,  NID_id_GostR3410_2012_512,
    NID_gost_mac_12,           NID_kuznyechik_mac,         NID_magma_mac,
};

std::array<EVP_PKEY_METHOD *, row_count> pkey_methods{};
std::array<EVP_PKEY_ASN1_METHOD *, row_count> asn1_methods{};
int offered_nids[row_count];
int offered_count = -1;

bool offered(const key_method_row &row) { return row.make_asn1 != nullptr && row.make_pkey != nullptr; }

int row_index(int nid)
{
    for (int i = 0; i < row_count; ++i)
        if (rows[i].nid == nid && offered(rows[i]))
            return i;
    return -1;
}

int offered_list(const int **nids)
{
    if (offered_count < 0) {
        offered_count = 0;
        for (int nid : selector_order) {
            int i = 0;
            while (i < row_count && rows[i].nid != nid)
                ++i;
            if (i < row_count && offered(rows[i]))
                offered_nids[offered_count++] = nid;
        }
    }
    *nids = offered_nids;
    return offered_count;
}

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

template <class Method>
int select(const std::array<Method *, row_count> &methods, Method **method, const int **nids, int nid)
{
    if (method == nullptr)
        return offered_list(nids);
    int i = row_index(nid);
    *method = i < 0 ? nullptr : methods[i];
    return i < 0 ? 0 : 1;
}

}  // namespace

int kv_eng_key_methods_bind() { return 1; }

void kv_eng_key_methods_unbind() {}

int kv_eng_key_methods_init()
{
    for (int i = 0; i < row_count; ++i) {
        if (!offered(rows[i]))
            continue;
        asn1_methods[i] = rows[i].make_asn1(rows[i].nid, rows[i].pem, rows[i].info);
        if (asn1_methods[i] == nullptr) {
            free_methods();
            return 0;
        }
    }
    for (int i = 0; i < row_count; ++i) {
        if (!offered(rows[i]))
            continue;
        pkey_methods[i] = rows[i].make_pkey(rows[i].nid, 0);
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
