#pragma once

#include "corvane/Application.h"
#include "corvane/details/ModuleSearch.h"

#include <filesystem>
#include <memory>

namespace Corvane::details {

// Where the application object finds its files; the defaults are the system paths.
struct ApplicationFiles {
    std::filesystem::path libraryDirectory = kPkcs11LibraryDirectory;
    GlobalConfigFiles globalConfig;
    std::filesystem::path localUsersDesc = kLocalUsersDescPath;
};

// The application object: starts OpenSSL (without its configuration file and exit handler)
// and the GOST engine as OpenSSL's default for everything but random numbers; releasing it
// unloads the engine and cleans OpenSSL up for the rest of the process.
class ApplicationImpl : public Application {
public:
    // Each start-up failure throws OpensslError; an engine already loaded is unloaded again.
    ApplicationImpl();
    explicit ApplicationImpl(ApplicationFiles files);
    ~ApplicationImpl() override;

    GlobalConfig loadGlobalConfig() override;
    // Loaded once; a configuration that cannot be loaded gives the default record for good.
    GlobalConfig globalConfig() override;
    LocalUsersDesc loadLocalUsersDesc() override;
    // New token objects for the tokens present in the modules, in module and slot order.
    std::vector<std::shared_ptr<Token>> tokens() override;
    Modules findPkcs11Modules() override;

private:
    ApplicationFiles files_;
    std::unique_ptr<GlobalConfig> cachedGlobalConfig_;
};

}  // namespace Corvane::details
