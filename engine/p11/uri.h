// "pkcs11:" URIs (RFC 7512 subset) that name token keys and the random-number token.
#pragma once

#include <cstddef>

#include <p11-kit/pkcs11.h>

#include "string_view.h"

namespace kv_eng_uri {

enum attribute_type : int {
    MANUFACTURER = 1,
    SERIAL = 2,
    MODEL = 3,
    TOKEN = 4,
    ID = 5,
    OBJECT = 6,
    PIN_VALUE = 7,
    PIN_SOURCE = 8,
};

// The value views decoded bytes that live only during the callback; a PIN_VALUE value
// lives in secure memory that is wiped as soon as the callback returns.
struct attribute {
    attribute_type type;
    kv_eng_string_view value;
};

// Returns 1 to go on, anything below 1 to stop parsing with that result.
using callback = int (*)(const attribute &attr, void *context);

// 1 when every attribute was handed over and accepted; 0 with "wrong_uri" on a syntax error
// (an attribute given twice included); else the first callback result below 1.
int parse(callback on_attribute, void *context, kv_eng_string_view uri);

// A token in a slot, and the tokens present.
struct device {
    CK_SLOT_ID slot;
    CK_TOKEN_INFO info;
};
struct device_list {
    device *devices;
    size_t count;
};

// 1 when the token's field of a token attribute (1-4), without its trailing blanks, equals the
// value byte for byte; 0 when not; -1 with "unsupported_attr_type" for another attribute.
int match_token(const device &token, const attribute &attr);
// Keeps, in their order, the devices that match; 0 (the list not to be used again) on an error.
int filter_devices(device_list *list, const attribute &attr);

}  // namespace kv_eng_uri
