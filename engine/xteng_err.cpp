/*
 * Gives the engine its own OpenSSL error library and turns PKCS#11 and crypt library codes into
 * its reasons. The library number is drawn from OpenSSL on first use and then kept; raising an
 * error and loading or unloading the texts all use it, so a raised code finds its text. The two
 * code lookups read constant tables and fall back to an unknown-error reason outside them.
 */
#include "xteng_err.h"

#include <array>

#include <openssl/err.h>

namespace {

// Not const, because OpenSSL writes the library number into the codes when it loads the table.
ERR_STRING_DATA reason_strings[] = {
#define XTENG_REASON(code, name, text) {code, text},
#include "err_reasons.def"
#undef XTENG_REASON
    {0, nullptr},
};

ERR_STRING_DATA function_strings[] = {
#define XTENG_FUNCTION(name, text) {0, text},
#include "err_functions.def"
#undef XTENG_FUNCTION
    {0, nullptr},
};

int lib_code = 0;
bool strings_loaded = false;

// Index = CK_RV 0..0x200; unnamed entries default to "pkcs11_unknown_error".
constexpr unsigned kPkcs11TableSize = 0x201;
constexpr std::array<int, kPkcs11TableSize> make_pkcs11_table()
{
    // Evaluated at compile time, so an entry of err_pkcs11.def above 0x200 stops the build instead
    // of writing past the table.
    std::array<int, kPkcs11TableSize> table{};
    for (auto &reason : table)
        reason = XTENG_R_PKCS11_UNKNOWN_ERROR;
#define XTENG_PKCS11(code, reason) table[code] = XTENG_R_##reason;
#include "err_pkcs11.def"
#undef XTENG_PKCS11
    return table;
}
constexpr auto pkcs11_table = make_pkcs11_table();

// Crypt library codes 1..17 in order.
constexpr int crypt_table[] = {
    XTENG_R_CRYPT_NOT_INITIALIZED,  XTENG_R_CRYPT_HAS_BEEN_ALREADY_INITIALIZED,
    ERR_R_PASSED_INVALID_ARGUMENT,  XTENG_R_RNG_ERROR,
    XTENG_R_CRYPT_BAD_ALG,          ERR_R_MALLOC_FAILURE,
    XTENG_R_CRYPT_INVALID_LENGTH,   ERR_R_FATAL,
    XTENG_R_CRYPT_UNSUPPORTED_ALG,  XTENG_R_CRYPT_INVALID_KEY,
    XTENG_R_CRYPT_INVALID_SIGNATURE, XTENG_R_CRYPT_INVALID_PARAMSET,
    XTENG_R_CRYPT_NOT_PADDED,       XTENG_R_CRYPT_UNSUPPORTED_MODE,
    XTENG_R_CRYPT_OVERLAPPED_DATA,  XTENG_R_CRYPT_RNG_NOT_INITIALIZED,
    XTENG_R_CRYPT_INTERNAL,
};

}  // namespace

int kv_eng_err_lib_code()
{
    if (lib_code == 0)
        lib_code = ERR_get_next_error_library();
    return lib_code;
}

void ERR_XTENG_error(int /*function*/, int reason, const char *file, int line)
{
    int lib = kv_eng_err_lib_code();
    // ERR_new opens the record that the next two calls fill in, so it has to come first.
    ERR_new();
    ERR_set_debug(file, line, "ERR_XTENG_error");
    ERR_set_error(lib, reason, nullptr);
}

int kv_eng_err_load_strings()
{
    int lib = kv_eng_err_lib_code();
    if (!strings_loaded) {
        strings_loaded = true;
        ERR_load_strings(lib, function_strings);
        ERR_load_strings(lib, reason_strings);
    }
    return 1;
}

void kv_eng_err_unload_strings()
{
    // Loaded strings imply that lib_code is already set, so it can be read directly.
    if (strings_loaded) {
        ERR_unload_strings(lib_code, function_strings);
        ERR_unload_strings(lib_code, reason_strings);
        strings_loaded = false;
    }
}

int kv_eng_pkcs11_reason(unsigned long rv)
{
    return rv < kPkcs11TableSize ? pkcs11_table[rv] : XTENG_R_PKCS11_UNKNOWN_ERROR;
}

int kv_eng_crypt_reason(int code)
{
    constexpr int count = sizeof(crypt_table) / sizeof(crypt_table[0]);
    // Codes count from 1: code 1 reads index 0, 17 reads index 16, and 0, 18 or a negative code
    // gives the unknown reason.
    return code >= 1 && code <= count ? crypt_table[code - 1] : XTENG_R_CRYPT_UNKNOWN_ERROR;
}
