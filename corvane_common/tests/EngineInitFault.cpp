#include "EngineInitFault.h"

#include <openssl/engine.h>

#include <dlfcn.h>

namespace {

bool failNext = false;

}  // namespace

void CorvaneTest::failNextEngineInit()
{
    failNext = true;
}

// The executable's definition takes precedence over libcrypto's for every caller linked into it.
extern "C" int ENGINE_init(ENGINE* engine)
{
    if (failNext) {
        failNext = false;
        return 0;
    }
    using Init = int (*)(ENGINE*);
    static const auto libcryptoInit = reinterpret_cast<Init>(dlsym(RTLD_NEXT, "ENGINE_init"));
    return libcryptoInit(engine);
}
