#pragma once

// The process-wide application object: OpenSSL and the GOST engine, the configuration, the
// PKCS#11 modules and the tokens present. This class holds what does not depend on the
// implementation; details::ApplicationImpl is the real one.

#include "corvane/GlobalConfig.h"
#include "corvane/LocalUsersDesc.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestova::pkcs11 {
class Pkcs11;
}

namespace Corvane {

class Token;

class Application {
public:
    using Modules = std::vector<std::shared_ptr<kestova::pkcs11::Pkcs11>>;

    // No locks: the object is made and released on the main thread.
    static bool exists();
    static void create();
    // Creates the object on first use; a failed creation is tried again on the next call.
    static Application* instance();
    static void release();
    // Installs an object of the caller's making in place of the current one (tests use a fake).
    static void setInstance(std::unique_ptr<Application> application);

    // Searches the modules once; the list is kept for the object's life.
    const Modules& pkcs11Modules();
    void printRestartWarning();

    virtual ~Application();
    virtual GlobalConfig loadGlobalConfig() = 0;
    virtual GlobalConfig globalConfig() = 0;
    virtual LocalUsersDesc loadLocalUsersDesc() = 0;
    virtual std::vector<std::shared_ptr<Token>> tokens() = 0;
    virtual std::shared_ptr<Token> tokenById(const std::string& id);
    virtual std::shared_ptr<Token> singleToken();
    virtual Modules findPkcs11Modules() = 0;

protected:
    Application() = default;
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

private:
    struct IdentifiedToken {
        std::string id;
        std::shared_ptr<Token> token;
    };
    // Throws TokenNotPresent when no token with a readable id is present.
    std::vector<IdentifiedToken> identifiedTokens();

    std::optional<Modules> modules_;
    bool restartWarningPrinted_ = false;
};

}  // namespace Corvane
