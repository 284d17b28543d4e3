// "pkcs11:" URIs (RFC 7512 subset) that name token keys and the random-number token.
#pragma once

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

}  // namespace kv_eng_uri
