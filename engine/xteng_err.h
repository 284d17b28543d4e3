// The engine's OpenSSL error library "XTENG": reasons, reporting, and the maps from
// PKCS#11 and crypt library result codes to reasons.
#pragma once

#include <cstdint>

enum xteng_reason : int {
#define XTENG_REASON(code, name, text) XTENG_R_##name = code,
#include "err_reasons.def"
#undef XTENG_REASON
};

// Function codes only name the reporter at the call site: OpenSSL 3 keeps no function codes.
enum xteng_function : int {
    XTENG_F_NONE = 99,
#define XTENG_FUNCTION(name, text) XTENG_F_##name,
#include "err_functions.def"
#undef XTENG_FUNCTION
};

void ERR_XTENG_error(int function, int reason, const char *file, int line);

int kv_eng_err_load_strings();
void kv_eng_err_unload_strings();
int kv_eng_err_lib_code();

int kv_eng_pkcs11_reason(unsigned long rv);
int kv_eng_crypt_reason(int code);

// Each reporting source defines kv_eng_err_file, its engine-relative path without extension.
#define KV_ENG_ERR(function, reason) ERR_XTENG_error(XTENG_F_##function, (reason), kv_eng_err_file, __LINE__)
#define KV_ENG_ERR_CRYPT(function, code) KV_ENG_ERR(function, kv_eng_crypt_reason(code))
