// Owned, NUL-terminated byte strings: `string` on OpenSSL's heap and `secure_string`
// (PINs) on OpenSSL's secure heap, wiped whenever a buffer is given back.
#pragma once

#include <cstddef>

#include "string_view.h"

// (old buffer, old size, new size) -> new buffer; new size 0 releases and returns NULL.
using kv_eng_string_alloc = char *(*)(char *old_buffer, size_t old_size, size_t new_size);

struct kv_eng_string_data {
    kv_eng_string_alloc alloc;
    char *buffer;
    size_t length;
};

struct kv_eng_string_ops;

struct kv_eng_string {
    const kv_eng_string_ops *ops;
    kv_eng_string_data *data;
};

struct kv_eng_string_ops {
    void (*release)(kv_eng_string);
    size_t (*size)(kv_eng_string);
    const char *(*data)(kv_eng_string);
    kv_eng_string_view (*view)(kv_eng_string);
    int (*resize)(kv_eng_string, size_t new_length);
    void (*set)(kv_eng_string, size_t position, char byte);
};

// Constructors return a handle with NULL data when allocation fails.
kv_eng_string kv_eng_string_new(size_t length);
kv_eng_string kv_eng_string_from_view(kv_eng_string_view view);
kv_eng_string kv_eng_string_from_text(const char *text);
kv_eng_string kv_eng_secure_string_new(size_t length);
kv_eng_string kv_eng_secure_string_from_view(kv_eng_string_view view);

// The allocation functions of the two kinds, exposed for tests of the wiping.
char *kv_eng_string_realloc(char *old_buffer, size_t old_size, size_t new_size);
char *kv_eng_secure_string_realloc(char *old_buffer, size_t old_size, size_t new_size);
