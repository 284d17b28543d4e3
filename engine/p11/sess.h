// The engine side of the shared PKCS#11 session: one wrapper per session-level function that
// calls it with the stored session handle and turns a return code other than CKR_OK into the
// XTENG reason of that code (1 on CKR_OK, else 0). Wrappers take no lock: callers hold the
// session lock around each whole sequence of calls.
#pragma once

#include "kvengine/kv_engine_p11.h"

#define KV_P11_MORE_PARAMETERS(...) __VA_OPT__(, ) __VA_ARGS__
#define KV_P11_WRAPPER(name, function, reporter, parameters, arguments) \
    int kv_eng_p11_sess_##name(kv_eng_p11_sess *session KV_P11_MORE_PARAMETERS parameters);
#include "p11/sess_functions.def"
#undef KV_P11_WRAPPER

// 1 when a module handed back a usable handle with success; 0 (CK_INVALID_HANDLE) names no session
// or object, so it fails with "wrong_data_from_token" recorded for `function`.
int kv_eng_p11_handle_given(int function, CK_ULONG handle);
