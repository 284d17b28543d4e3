/*
 * Splits a "pkcs11:" URI into attributes, decodes each value and hands it to a callback, and
 * narrows a token list by one such attribute. Parsing walks a view over the caller's text from
 * left to right, first through the path part and then, after "?", through the query part. Values
 * are decoded one at a time and released before the next is read, so a callback that needs one
 * later has to copy it.
 */
#include "p11/uri.h"

#include <cstring>

#include "owned_string.h"
#include "xteng_err.h"

static const char *const kv_eng_err_file = "engine/p11/uri";

namespace kv_eng_uri {
namespace {

enum class uri_part { path, query };

struct attribute_row {
    attribute_type type;
    const char *prefix;
    uri_part part;
};

// A row matches only in its own part, so "pin-value=" before the "?" is refused. Each prefix
// includes the "=", which keeps a longer unknown name from matching a shorter known one.
constexpr attribute_row attribute_table[] = {
    {MANUFACTURER, "manufacturer=", uri_part::path},
    {SERIAL, "serial=", uri_part::path},
    {MODEL, "model=", uri_part::path},
    {TOKEN, "token=", uri_part::path},
    {ID, "id=", uri_part::path},
    {OBJECT, "object=", uri_part::path},
    {PIN_VALUE, "pin-value=", uri_part::query},
    {PIN_SOURCE, "pin-source=", uri_part::query},
};

int wrong_uri()
{
    KV_ENG_ERR(PARSE, XTENG_R_WRONG_URI);
    return 0;
}

const attribute_row *find_row(uri_part part, kv_eng_string_view rest)
{
    for (const attribute_row &row : attribute_table)
        if (row.part == part && rest.ops->starts_with_text(rest, row.prefix))
            return &row;
    return nullptr;
}

int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// The separators differ by part: in the query only "&" ends a value, so a ";" or "?" there belongs
// to the value, while in the path "&" does.
size_t value_end(uri_part part, kv_eng_string_view rest)
{
    const size_t size = rest.ops->size(rest);
    for (size_t i = 0; i < size; ++i) {
        const char c = rest.ops->at(rest, i);
        if (part == uri_part::query ? c == '&' : (c == ';' || c == '?'))
            return i;
    }
    return size;
}

// True when every "%" of the value is followed, inside the value, by two hexadecimal digits.
bool escapes_well_formed(kv_eng_string_view raw)
{
    const size_t size = raw.ops->size(raw);
    for (size_t i = 0; i < size; ++i) {
        if (raw.ops->at(raw, i) != '%')
            continue;
        // For "%4" the size is 2 and i + 2 is 2, so it is refused before a read past the end;
        // "%41" has size 3 and passes.
        if (i + 2 >= size || hex_digit(raw.ops->at(raw, i + 1)) < 0 || hex_digit(raw.ops->at(raw, i + 2)) < 0)
            return false;
        i += 2;
    }
    return true;
}

// Decodes %-escapes into a new string (a secure one for secrets); an empty handle on failure,
// with "wrong_uri" recorded for a malformed escape. The escapes are checked before anything is
// written, so the output never outgrows the length computed from the count of "%".
kv_eng_string percent_decode(kv_eng_string_view raw, bool secret)
{
    const size_t size = raw.ops->size(raw);
    size_t escapes = 0;
    for (size_t i = 0; i < size; ++i)
        escapes += raw.ops->at(raw, i) == '%';
    // Both tests must pass before the subtraction below: each escape then takes three characters
    // and yields one byte, so "a%20b" needs 5 - 2 = 3 bytes.
    if (size < 3 * escapes || !escapes_well_formed(raw)) {
        wrong_uri();
        return {};
    }
    kv_eng_string decoded = secret ? kv_eng_secure_string_new(size - 2 * escapes) : kv_eng_string_new(size - 2 * escapes);
    if (decoded.data == nullptr)
        return decoded;
    size_t out = 0;
    for (size_t i = 0; i < size; ++i) {
        char c = raw.ops->at(raw, i);
        if (c == '%') {
            // "%2F" gives 16 * 2 + 15 = 47, the character "/".
            c = static_cast<char>(16 * hex_digit(raw.ops->at(raw, i + 1)) + hex_digit(raw.ops->at(raw, i + 2)));
            i += 2;
        }
        decoded.ops->set(decoded, out++, c);
    }
    return decoded;
}

}  // namespace

int parse(callback on_attribute, void *context, kv_eng_string_view uri)
{
    if (!uri.ops->starts_with_text(uri, "pkcs11:"))
        return wrong_uri();
    kv_eng_string_view rest = uri;
    rest.ops->remove_prefix(&rest, 7);
    if (rest.ops->empty(rest))
        return 1;
    uri_part part = uri_part::path;
    unsigned seen = 0;
    for (;;) {
        // An empty rest matches no row, so a trailing separator as in "pkcs11:token=A;" is an
        // error, and so is a query without a path attribute before it.
        const attribute_row *row = find_row(part, rest);
        if (row == nullptr)
            return wrong_uri();
        // Two values for one attribute leave it open which one was meant: refuse the URI.
        const unsigned bit = 1u << row->type;
        if (seen & bit)
            return wrong_uri();
        seen |= bit;
        rest.ops->remove_prefix(&rest, std::strlen(row->prefix));

        const size_t end = value_end(part, rest);
        kv_eng_string decoded = percent_decode(rest.ops->substr(rest, 0, end), row->type == PIN_VALUE);
        if (decoded.data == nullptr)
            return 0;
        rest.ops->remove_prefix(&rest, end);

        const int result = on_attribute(attribute{row->type, decoded.ops->view(decoded)}, context);
        // Released before the result is looked at, so a callback that stops the parse leaks
        // nothing.
        decoded.ops->release(decoded);
        if (result < 1)
            return result;

        if (rest.ops->empty(rest))
            return 1;
        // The rest starts with the separator that ended the value. "?" can end only a path value,
        // so the switch to the query happens at most once.
        if (rest.ops->front(rest) == '?')
            part = uri_part::query;
        rest.ops->remove_prefix(&rest, 1);
    }
}

int match_token(const device &token, const attribute &attr)
{
    const CK_TOKEN_INFO &info = token.info;
    kv_eng_string_view field;
    switch (attr.type) {
    case MANUFACTURER:
        // Token info fields have a fixed width, are padded with blanks and carry no terminating
        // zero, so the length has to come from sizeof.
        field = kv_eng_string_view_from_padded(info.manufacturerID, sizeof(info.manufacturerID));
        break;
    case SERIAL:
        field = kv_eng_string_view_from_padded(info.serialNumber, sizeof(info.serialNumber));
        break;
    case MODEL:
        field = kv_eng_string_view_from_padded(info.model, sizeof(info.model));
        break;
    case TOKEN:
        field = kv_eng_string_view_from_padded(info.label, sizeof(info.label));
        break;
    default:
        KV_ENG_ERR(MATCH_TOKEN, XTENG_R_UNSUPPORTED_ATTR_TYPE);
        return -1;
    }
    return field.ops->equals(field, attr.value);
}

int filter_devices(device_list *list, const attribute &attr)
{
    // Compacts in place: kept is at most i, so no unread entry is overwritten. If entries 0 and 2
    // of three match, entry 2 moves to index 1 and count becomes 2. An error returns with count
    // unchanged and entries perhaps already moved.
    size_t kept = 0;
    for (size_t i = 0; i < list->count; ++i) {
        const int match = match_token(list->devices[i], attr);
        if (match < 0)
            return 0;
        if (match == 1)
            list->devices[kept++] = list->devices[i];
    }
    list->count = kept;
    return 1;
}

}  // namespace kv_eng_uri
