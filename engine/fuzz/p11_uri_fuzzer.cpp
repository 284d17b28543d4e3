// Parses untrusted "pkcs11:" URIs (command-line key names, engine control strings).
#include <cstddef>
#include <cstdint>

#include <openssl/err.h>

#include "p11/uri.h"

namespace {

// Reads every decoded byte, so a view past its buffer shows up under the address sanitizer.
int touch_value(const kv_eng_uri::attribute &attr, void *context)
{
    auto *sum = static_cast<unsigned *>(context);
    for (size_t i = 0; i < attr.value.view.size; ++i)
        *sum += static_cast<unsigned char>(attr.value.view.data[i]);
    return 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    unsigned sum = 0;
    kv_eng_uri::parse(touch_value, &sum,
                      kv_eng_string_view_from_data(reinterpret_cast<const char *>(data), size));
    ERR_clear_error();
    return 0;
}
