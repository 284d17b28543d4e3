/*
 * Implements owned byte strings as a small handle: an operation table shared by both kinds, and a
 * record that carries the allocation function of its kind. The constructors differ in the function
 * they hand to make; release and resize go back through the stored one, so a buffer returns to the
 * heap it came from. Each buffer holds length + 1 bytes, the last a NUL. Handles are passed by
 * value, and copies share one record.
 */
#include "owned_string.h"

#include <cstring>

#include <openssl/crypto.h>

namespace {

void str_release(kv_eng_string s)
{
    // A handle from a failed construction may be released; the other operations dereference data
    // and need a successful one.
    if (s.data == nullptr)
        return;
    // The size counts the terminator, because the secure kind wipes exactly as many bytes as it is
    // told.
    s.data->alloc(s.data->buffer, s.data->length + 1, 0);
    OPENSSL_free(s.data);
}

size_t str_size(kv_eng_string s) { return s.data->length; }
const char *str_data(kv_eng_string s) { return s.data->buffer; }

kv_eng_string_view str_view(kv_eng_string s)
{
    return kv_eng_string_view_from_data(s.data->buffer, s.data->length);
}

int str_resize(kv_eng_string s, size_t new_length)
{
    // The record changes only after the allocation succeeds, so a failed resize keeps the old
    // string. Growing from 3 to 8 asks for 9 bytes and leaves positions 4 to 7 unset.
    char *buffer = s.data->alloc(s.data->buffer, s.data->length + 1, new_length + 1);
    if (buffer == nullptr)
        return 0;
    buffer[new_length] = '\0';
    s.data->buffer = buffer;
    s.data->length = new_length;
    return 1;
}

void str_set(kv_eng_string s, size_t position, char byte) { s.data->buffer[position] = byte; }

constexpr kv_eng_string_ops string_ops = {str_release, str_size, str_data, str_view, str_resize, str_set};

kv_eng_string make(kv_eng_string_alloc alloc, size_t length)
{
    auto *data = static_cast<kv_eng_string_data *>(OPENSSL_zalloc(sizeof(kv_eng_string_data)));
    if (data == nullptr)
        return {&string_ops, nullptr};
    data->alloc = alloc;
    data->buffer = alloc(nullptr, 0, length + 1);
    if (data->buffer == nullptr) {
        OPENSSL_free(data);
        return {&string_ops, nullptr};
    }
    data->buffer[length] = '\0';
    data->length = length;
    return {&string_ops, data};
}

kv_eng_string make_from(kv_eng_string_alloc alloc, kv_eng_string_view view)
{
    kv_eng_string s = make(alloc, view.view.size);
    if (s.data != nullptr && view.view.size > 0)
        std::memcpy(s.data->buffer, view.view.data, view.view.size);
    return s;
}

}  // namespace

char *kv_eng_string_realloc(char *old_buffer, size_t, size_t new_size)
{
    return static_cast<char *>(OPENSSL_realloc(old_buffer, new_size));
}

char *kv_eng_secure_string_realloc(char *old_buffer, size_t old_size, size_t new_size)
{
    char *buffer = nullptr;
    if (new_size > 0) {
        buffer = static_cast<char *>(OPENSSL_secure_malloc(new_size));
        // The old buffer has not been touched yet, so it stays valid for the caller on failure, as
        // with realloc.
        if (buffer == nullptr)
            return nullptr;
        if (old_buffer != nullptr)
            std::memcpy(buffer, old_buffer, old_size < new_size ? old_size : new_size);
    }
    if (old_buffer != nullptr) {
        OPENSSL_cleanse(old_buffer, old_size);
        OPENSSL_secure_free(old_buffer);
    }
    return buffer;
}

kv_eng_string kv_eng_string_new(size_t length) { return make(kv_eng_string_realloc, length); }
kv_eng_string kv_eng_string_from_view(kv_eng_string_view view) { return make_from(kv_eng_string_realloc, view); }
kv_eng_string kv_eng_string_from_text(const char *text)
{
    return kv_eng_string_from_view(kv_eng_string_view_from_text(text));
}
kv_eng_string kv_eng_secure_string_new(size_t length) { return make(kv_eng_secure_string_realloc, length); }
kv_eng_string kv_eng_secure_string_from_view(kv_eng_string_view view)
{
    return make_from(kv_eng_secure_string_realloc, view);
}
