/*
 * Implements a reference-counted, copy-on-write byte buffer. A handle owns a small data record,
 * which points at a block holding the bytes, length, capacity and reference count; a null block
 * means empty. Cloning makes a new record on the same block. Adding bytes first goes through
 * make_room, which leaves the record with an unshared block that is large enough. Releasing a
 * handle drops one reference, and the last one frees the block.
 */
#include "cow_buffer.h"

#include <cstring>
#include <new>

#include <openssl/crypto.h>
#include <openssl/err.h>

#include "xteng_err.h"

static const char *const kv_eng_err_file = "engine/cow_buffer";

namespace {

constexpr size_t kHeader = offsetof(kv_eng_cow_block, bytes);
// The largest block an allocation can give (sizes up to PTRDIFF_MAX), header included.
constexpr size_t kMaxCapacity = PTRDIFF_MAX - kHeader;

// Doubles up to `needed` (at most kMaxCapacity), never past the largest block.
size_t grown_capacity(size_t capacity, size_t needed)
{
    // The clamp keeps the doubling from wrapping, and a zero start would never end: from 16, a
    // need of 100 gives 32, 64, then 128.
    while (capacity < needed)
        capacity = capacity > kMaxCapacity / 2 ? kMaxCapacity : capacity * 2;
    return capacity;
}

kv_eng_cow_block *new_block(size_t needed)
{
    size_t capacity = grown_capacity(16, needed);
    void *memory = OPENSSL_malloc(kHeader + capacity);
    if (memory == nullptr) {
        KV_ENG_ERR(KV_ENG_COW_BUFFER_ADD, ERR_R_MALLOC_FAILURE);
        return nullptr;
    }
    auto *block = static_cast<kv_eng_cow_block *>(memory);
    // OPENSSL_malloc returns raw memory, so the atomic counter is constructed in place; its 1
    // stands for the caller.
    new (&block->references) std::atomic<uint32_t>(1);
    block->length = 0;
    block->capacity = capacity;
    return block;
}

void drop_block(kv_eng_cow_block *block)
{
    // fetch_sub returns the old count, so 1 marks the last owner; acquire-release ordering
    // completes the other owners' accesses before the free.
    if (block != nullptr && block->references.fetch_sub(1, std::memory_order_acq_rel) == 1)
        OPENSSL_free(block);
}

void cow_release(kv_eng_cow_buffer b)
{
    if (b.data == nullptr)
        return;
    drop_block(b.data->block);
    OPENSSL_free(b.data);
}

kv_eng_cow_buffer cow_clone(kv_eng_cow_buffer b)
{
    kv_eng_cow_buffer copy = kv_eng_cow_buffer_new();
    if (copy.data != nullptr && b.data->block != nullptr) {
        // Relaxed is enough because the source handle already keeps the block alive.
        b.data->block->references.fetch_add(1, std::memory_order_relaxed);
        copy.data->block = b.data->block;
    }
    return copy;
}

const unsigned char *cow_data(kv_eng_cow_buffer b) { return b.data->block ? b.data->block->bytes : nullptr; }
size_t cow_size(kv_eng_cow_buffer b) { return b.data->block ? b.data->block->length : 0; }

constexpr kv_eng_cow_buffer_ops cow_ops = {cow_release, cow_clone, cow_data, cow_size, kv_eng_cow_buffer_add};

// Makes the block unshared with room for `needed` bytes; false (buffer unchanged) on failure.
bool make_room(kv_eng_cow_buffer_data *data, size_t needed)
{
    kv_eng_cow_block *block = data->block;
    if (block == nullptr || block->references.load(std::memory_order_acquire) != 1) {
        kv_eng_cow_block *fresh = new_block(needed);
        if (fresh == nullptr)
            return false;
        if (block != nullptr) {
            // Copy before dropping: the other owners may have let go meanwhile, and then the drop
            // frees the old block.
            std::memcpy(fresh->bytes, block->bytes, block->length);
            fresh->length = block->length;
            drop_block(block);
        }
        data->block = fresh;
        return true;
    }
    if (block->capacity >= needed)
        return true;
    size_t capacity = grown_capacity(block->capacity, needed);
    // On failure the old block stays valid and the record still points at it.
    auto *grown = static_cast<kv_eng_cow_block *>(OPENSSL_realloc(block, kHeader + capacity));
    if (grown == nullptr) {
        KV_ENG_ERR(KV_ENG_COW_BUFFER_ADD, ERR_R_MALLOC_FAILURE);
        return false;
    }
    grown->capacity = capacity;
    data->block = grown;
    return true;
}

}  // namespace

kv_eng_cow_buffer kv_eng_cow_buffer_new()
{
    auto *data = static_cast<kv_eng_cow_buffer_data *>(OPENSSL_zalloc(sizeof(kv_eng_cow_buffer_data)));
    if (data == nullptr)
        KV_ENG_ERR(KV_ENG_COW_BUFFER_ADD, ERR_R_MALLOC_FAILURE);
    return {&cow_ops, data};
}

int kv_eng_cow_buffer_add(kv_eng_cow_buffer buffer, const void *bytes, size_t count)
{
    size_t length = cow_size(buffer);
    // Subtracting avoids the wrap that length + count could have; length never exceeds
    // kMaxCapacity.
    if (count > kMaxCapacity - length) {
        KV_ENG_ERR(KV_ENG_COW_BUFFER_ADD, ERR_R_PASSED_INVALID_ARGUMENT);
        return 0;
    }
    if (!make_room(buffer.data, length + count))
        return 0;
    if (count > 0)
        std::memcpy(buffer.data->block->bytes + length, bytes, count);
    buffer.data->block->length = length + count;
    return 1;
}

size_t kv_eng_cow_buffer_capacity(kv_eng_cow_buffer buffer)
{
    return buffer.data->block ? buffer.data->block->capacity : 0;
}
