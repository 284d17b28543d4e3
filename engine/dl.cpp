/*
 * Wraps dlopen, dlsym and dlclose so that each failure lands on the OpenSSL error queue.
 */
#include "dl.h"

#include <dlfcn.h>

#include <openssl/err.h>

#include "xteng_err.h"

static const char *const kv_eng_err_file = "engine/dl";

void *kv_eng_dl_open(const char *path)
{
    // RTLD_NOW makes an unresolved function fail here rather than at its first call.
    void *handle = dlopen(path, RTLD_NOW);
    if (handle == nullptr) {
        // Read at once, since a later dl call can overwrite or clear the message.
        const char *message = dlerror();
        KV_ENG_ERR(KV_ENG_DL_OPEN, XTENG_R_COULD_NOT_LOAD_LIBRARY);
        if (message != nullptr)
            ERR_add_error_data(1, message);  // the loader's own words: missing file, missing symbol...
    }
    return handle;
}

void *kv_eng_dl_sym(void *handle, const char *name)
{
    void *address = dlsym(handle, name);
    if (address == nullptr)
        KV_ENG_ERR(KV_ENG_DL_SYM, XTENG_R_COULD_NOT_FIND_SYMBOL_IN_LIBRARY);
    return address;
}

int kv_eng_dl_close(void *handle)
{
    if (dlclose(handle) == 0)
        return 1;
    KV_ENG_ERR(KV_ENG_DL_CLOSE, XTENG_R_COULD_NOT_UNLOAD_LIBRARY);
    return 0;
}
