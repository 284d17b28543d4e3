// Read-only view of bytes owned elsewhere.
#pragma once

#include <cstddef>

// Pairs a pointer and a length with a table of function pointers, so that plain structs offer
// method-like calls such as v.ops->size(v). The bytes need no terminating zero and must stay alive
// as long as the view.
struct kv_eng_string_view_data {
    const char *data;
    size_t size;
};

struct kv_eng_string_view_ops;

struct kv_eng_string_view {
    const kv_eng_string_view_ops *ops;
    kv_eng_string_view_data view;
};

// string_view.cpp fills this table by position, so a member added or moved here needs the same
// change there. remove_prefix takes a pointer because it changes the caller's view.
struct kv_eng_string_view_ops {
    int (*equals)(kv_eng_string_view, kv_eng_string_view other);
    int (*starts_with)(kv_eng_string_view, kv_eng_string_view prefix);
    int (*starts_with_text)(kv_eng_string_view, const char *prefix);
    long (*find)(kv_eng_string_view, char c, size_t start);
    kv_eng_string_view (*substr)(kv_eng_string_view, size_t position, size_t count);
    int (*empty)(kv_eng_string_view);
    size_t (*size)(kv_eng_string_view);
    const char *(*data)(kv_eng_string_view);
    char (*front)(kv_eng_string_view);
    char (*at)(kv_eng_string_view, size_t position);
    void (*remove_prefix)(kv_eng_string_view *, size_t count);
};

kv_eng_string_view kv_eng_string_view_from_text(const char *text);
kv_eng_string_view kv_eng_string_view_from_data(const char *data, size_t size);
// A fixed-width, blank-padded field (CK_TOKEN_INFO labels) without its trailing blanks.
kv_eng_string_view kv_eng_string_view_from_padded(const unsigned char *field, size_t width);
