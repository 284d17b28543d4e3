// The second error library of the engine, "GOST", used by the GOST key-format code.
#pragma once

enum gost_reason : int {
#define GOST_REASON(code, name, text) GOST_R_##name = code,
#include "orig/gost_err_reasons.def"
#undef GOST_REASON
};

enum gost_function : int {
    GOST_F_NONE = 99,
#define GOST_FUNCTION(name) GOST_F_##name,
#include "orig/gost_err_functions.def"
#undef GOST_FUNCTION
};

void ERR_GOST_error(int function, int reason, const char *file, int line);

int kv_eng_gost_err_load_strings();
void kv_eng_gost_err_unload_strings();
int kv_eng_gost_err_lib_code();

#define GOSTerr(function, reason) ERR_GOST_error(GOST_F_##function, (reason), kv_eng_err_file, __LINE__)
