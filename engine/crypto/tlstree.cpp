#include "crypto/tlstree.h"

const crypt_tlstree_masks *kv_eng_tlstree_masks(unsigned cipher_id)
{
    // RFC 9189, section 8.1: the C1, C2, C3 of the MAGMA and KUZNYECHIK cipher suites.
    static const crypt_tlstree_masks magma = {0xFFFFFFC000000000ULL, 0xFFFFFFFFFE000000ULL, 0xFFFFFFFFFFFFF000ULL};
    static const crypt_tlstree_masks kuznyechik = {0xFFFFFFFF00000000ULL, 0xFFFFFFFFFFF80000ULL,
                                                   0xFFFFFFFFFFFFFFC0ULL};
    return cipher_id == CRYPT_ALG_MAGMA ? &magma : &kuznyechik;
}
