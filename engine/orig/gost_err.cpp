/*
 * Keeps a second OpenSSL error library whose number is obtained at run time on first use, so
 * errors can be raised before any strings are loaded. Loading and unloading register and drop the
 * text tables at most once per cycle, while the library number stays the same for the life of the
 * process.
 */
#include "orig/gost_err.h"

#include <openssl/err.h>

namespace {

ERR_STRING_DATA reason_strings[] = {
#define GOST_REASON(code, name, text) {code, text},
#include "orig/gost_err_reasons.def"
#undef GOST_REASON
    {0, nullptr},
};

ERR_STRING_DATA function_strings[] = {
#define GOST_FUNCTION(name) {0, #name},
#include "orig/gost_err_functions.def"
#undef GOST_FUNCTION
    {0, nullptr},
};

int lib_code = 0;
bool strings_loaded = false;

}  // namespace

int kv_eng_gost_err_lib_code()
{
    if (lib_code == 0)
        lib_code = ERR_get_next_error_library();
    return lib_code;
}

// The function code is dropped: the record carries the caller's file and line under one fixed
// function name.
void ERR_GOST_error(int /*function*/, int reason, const char *file, int line)
{
    int lib = kv_eng_gost_err_lib_code();
    ERR_new();
    ERR_set_debug(file, line, "ERR_GOST_error");
    ERR_set_error(lib, reason, nullptr);
}

int kv_eng_gost_err_load_strings()
{
    int lib = kv_eng_gost_err_lib_code();
    if (!strings_loaded) {
        strings_loaded = true;
        ERR_load_strings(lib, function_strings);
        ERR_load_strings(lib, reason_strings);
    }
    return 1;
}

void kv_eng_gost_err_unload_strings()
{
    if (strings_loaded) {
        ERR_unload_strings(lib_code, function_strings);
        ERR_unload_strings(lib_code, reason_strings);
        strings_loaded = false;
    }
}
