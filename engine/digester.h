// Digester: the per-EVP_MD_CTX hash object kept in the context's md_data.
#pragma once

#include <cstddef>

struct kv_eng_digester_ops;

struct kv_eng_digester {
    const kv_eng_digester_ops *ops;
    void *data;
};

struct kv_eng_digester_ops {
    void (*release)(kv_eng_digester *);
    kv_eng_digester (*dup)(kv_eng_digester *);  // null data on failure
    int (*update)(kv_eng_digester *, const void *data, size_t length);
    int (*final)(kv_eng_digester *, unsigned char *out, size_t length);
    int (*add1_p11_sess)(kv_eng_digester *, void *session);  // token digesters only
};

// The base table: release frees the data; the other slots are for derived digesters.
const kv_eng_digester_ops *kv_eng_digester_base_ops();
void kv_eng_digester_fill_base(kv_eng_digester_ops *ops);
// The base digester {base table, null}: no digester.
kv_eng_digester kv_eng_digester_none();
// A base digester with a zero-byte data block.
kv_eng_digester kv_eng_digester_new();
