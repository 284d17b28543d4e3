#include "corvane/details/ApplicationImpl.h"

#include "corvane/Exceptions.h"
#include "corvane/details/TokenImpl.h"
#include "kestova/pkcs11/Pkcs11.h"
#include "kestova/pkcs11/Slot.h"
#include "kvengine/kv_engine.h"
#include "utils/Translations.h"

#include <openssl/crypto.h>
#include <openssl/engine.h>

#include <utility>

namespace Corvane::details {

namespace {

void initOpenssl()
{
    if (!OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG | OPENSSL_INIT_NO_ATEXIT, nullptr))
        throw OpensslError(translateText("Can't init openssl"));
}

// An engine that was loaded but could not be started is unloaded again: left registered, it
// would make every later start fail at loading.
void startEngine()
{
    if (!kv_eng_load_engine())
        throw OpensslError(translateText("Can't load kvengine"));
    ENGINE* engine = kv_eng_get0_engine();
    if (engine == nullptr)
        throw OpensslError(translateText("Can't get kvengine"));
    if (!ENGINE_init(engine)) {
        kv_eng_unload_engine();
        throw OpensslError(translateText("Can't init kvengine"));
    }
    // A method the engine does not supply stays OpenSSL's own, so the result is not checked.
    ENGINE_set_default(engine, ENGINE_METHOD_ALL & ~ENGINE_METHOD_RAND);
}

void stopEngine()
{
    if (ENGINE* engine = kv_eng_get0_engine()) {
        ENGINE_finish(engine);
        kv_eng_unload_engine();
    }
}

// What globalConfig hands out when the configuration cannot be read.
GlobalConfig defaultGlobalConfig()
{
    GlobalConfig config;
    config.system_gui = false;
    config.domain_type = DomainType::None;
    return config;
}

}  // namespace

ApplicationImpl::ApplicationImpl() : ApplicationImpl(ApplicationFiles{}) {}

ApplicationImpl::ApplicationImpl(ApplicationFiles files) : files_(std::move(files))
{
    initOpenssl();
    startEngine();
}

// The modules go last, with the base part: token objects still held keep theirs loaded.
ApplicationImpl::~ApplicationImpl()
{
    stopEngine();
    OPENSSL_cleanup();
    cachedGlobalConfig_.reset();
}

GlobalConfig ApplicationImpl::loadGlobalConfig()
{
    return Corvane::loadGlobalConfig(files_.globalConfig);
}

GlobalConfig ApplicationImpl::globalConfig()
{
    if (!cachedGlobalConfig_) {
        try {
            cachedGlobalConfig_ = std::make_unique<GlobalConfig>(loadGlobalConfig());
        } catch (const std::exception&) {
            cachedGlobalConfig_ = std::make_unique<GlobalConfig>(defaultGlobalConfig());
        }
    }
    return *cachedGlobalConfig_;
}

LocalUsersDesc ApplicationImpl::loadLocalUsersDesc()
{
    return Corvane::loadLocalUsersDesc(files_.localUsersDesc);
}

std::vector<std::shared_ptr<Token>> ApplicationImpl::tokens()
{
    std::vector<std::shared_ptr<Token>> present;
    for (const auto& module : pkcs11Modules()) {
        for (const auto& slot : module->getSlots(true)) {
            // A token removed since the slot list was read leaves its slot empty.
            if (auto token = slot->getToken())
                present.push_back(std::make_shared<TokenImpl>(module, std::move(token)));
        }
    }
    return present;
}

Application::Modules ApplicationImpl::findPkcs11Modules()
{
    return details::findPkcs11Modules(files_.libraryDirectory);
}

}  // namespace Corvane::details
