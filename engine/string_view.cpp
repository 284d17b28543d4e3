/*
 * Provides the operations of a non-owning byte view and the functions that build one. Each builder
 * attaches the address of the one constant table view_ops, so a caller reaches an operation
 * through the view's ops pointer and passes the view again as argument. No bytes are copied, so
 * their owner must outlive the view and anything cut from it.
 */
#include "string_view.h"

#include <cstring>

namespace {

int sv_equals(kv_eng_string_view a, kv_eng_string_view b)
{
    // memcmp may not be given a null view, even of length 0.
    return a.view.size == b.view.size && (a.view.size == 0 || std::memcmp(a.view.data, b.view.data, a.view.size) == 0);
}

int sv_starts_with(kv_eng_string_view a, kv_eng_string_view prefix)
{
    return a.view.size >= prefix.view.size
        && (prefix.view.size == 0 || std::memcmp(a.view.data, prefix.view.data, prefix.view.size) == 0);
}

int sv_starts_with_text(kv_eng_string_view a, const char *prefix)
{
    return sv_starts_with(a, kv_eng_string_view_from_text(prefix));
}

// The result counts from the view's first byte, not from start; -1 means not found.
long sv_find(kv_eng_string_view a, char c, size_t start)
{
    for (size_t i = start; i < a.view.size; ++i)
        if (a.view.data[i] == c)
            return static_cast<long>(i);
    return -1;
}

kv_eng_string_view sv_substr(kv_eng_string_view a, size_t position, size_t count)
{
    // position must not exceed the size, or the unsigned subtraction wraps. With size 5, position
    // 3 and count 10, rest is 2 and the result has 2 bytes.
    size_t rest = a.view.size - position;
    return kv_eng_string_view_from_data(a.view.data + position, count < rest ? count : rest);
}

int sv_empty(kv_eng_string_view a) { return a.view.size == 0; }
size_t sv_size(kv_eng_string_view a) { return a.view.size; }
const char *sv_data(kv_eng_string_view a) { return a.view.data; }
char sv_front(kv_eng_string_view a) { return a.view.data[0]; }
char sv_at(kv_eng_string_view a, size_t position) { return a.view.data[position]; }

void sv_remove_prefix(kv_eng_string_view *a, size_t count)
{
    a->view.data += count;
    a->view.size -= count;
}

constexpr kv_eng_string_view_ops view_ops = {
    sv_equals, sv_starts_with, sv_starts_with_text, sv_find, sv_substr, sv_empty,
    sv_size,   sv_data,        sv_front,            sv_at,   sv_remove_prefix,
};

}  // namespace

kv_eng_string_view kv_eng_string_view_from_data(const char *data, size_t size) { return {&view_ops, {data, size}}; }

kv_eng_string_view kv_eng_string_view_from_text(const char *text)
{
    return kv_eng_string_view_from_data(text, std::strlen(text));
}

kv_eng_string_view kv_eng_string_view_from_padded(const unsigned char *field, size_t width)
{
    // A field of nothing but blanks ends as an empty view.
    while (width > 0 && field[width - 1] == ' ')
        --width;
    return kv_eng_string_view_from_data(reinterpret_cast<const char *>(field), width);
}
