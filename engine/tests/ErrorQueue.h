// Helpers for reading OpenSSL's error queue in tests.
#pragma once

#include <string>

#include <openssl/err.h>

namespace EngineTest {

// Reason text of the oldest queued error ("" when it has none, "<empty>" with no error); clears the queue.
inline std::string takeReason()
{
    unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0)
        return "<empty>";
    const char *text = ERR_reason_error_string(code);
    return text == nullptr ? "" : text;
}

}  // namespace EngineTest
