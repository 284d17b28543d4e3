// Entry points of the loadable module kvengine.so for OpenSSL's dynamic engine.
#include <cstring>

#include <openssl/crypto.h>
#include <openssl/engine.h>

#include "engine.h"
#include "xteng_err.h"

static const char *const kv_eng_err_file = "engine/dynamic";

extern "C" {

int bind_engine(ENGINE *e, const char *id, const dynamic_fns *fns)
{
    // A different libcrypto state means this module must use the loader's allocator.
    if (ENGINE_get_static_state() != fns->static_state) {
        CRYPTO_set_mem_functions(fns->mem_fns.malloc_fn, fns->mem_fns.realloc_fn, fns->mem_fns.free_fn);
        OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
    }
    if (id != nullptr && std::strcmp(id, kv_eng_engine_id) != 0) {
        KV_ENG_ERR(ENGINE_BIND, XTENG_R_WRONG_ENGINE_ID);
        return 0;
    }
    if (kv_eng_engine_exists()) {
        KV_ENG_ERR(ENGINE_BIND, XTENG_R_ENGINE_HAS_BEEN_ALREADY_CREATED);
        return 0;
    }
    return ENGINE_set_id(e, kv_eng_engine_id) && kv_eng_bind(e, true);
}

unsigned long v_check(unsigned long version)
{
    return version >= OSSL_DYNAMIC_VERSION ? OSSL_DYNAMIC_VERSION : 0;
}

}  // extern "C"
