// Copy-on-write byte buffer: clones share one block until one of them appends.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

struct kv_eng_cow_block {
    std::atomic<uint32_t> references;
    size_t length;
    size_t capacity;
    unsigned char bytes[1];
};

struct kv_eng_cow_buffer_data {
    kv_eng_cow_block *block;
};

struct kv_eng_cow_buffer_ops;

struct kv_eng_cow_buffer {
    const kv_eng_cow_buffer_ops *ops;
    kv_eng_cow_buffer_data *data;
};

struct kv_eng_cow_buffer_ops {
    void (*release)(kv_eng_cow_buffer);
    kv_eng_cow_buffer (*clone)(kv_eng_cow_buffer);
    const unsigned char *(*data)(kv_eng_cow_buffer);
    size_t (*size)(kv_eng_cow_buffer);
    int (*append)(kv_eng_cow_buffer, const void *bytes, size_t count);
};

// A new empty buffer, or a handle with NULL data when allocation fails.
kv_eng_cow_buffer kv_eng_cow_buffer_new();
int kv_eng_cow_buffer_add(kv_eng_cow_buffer buffer, const void *bytes, size_t count);
// Capacity of the buffer's block (0 without one), for tests of the growth rule.
size_t kv_eng_cow_buffer_capacity(kv_eng_cow_buffer buffer);
