#include "corvane/Application.h"

#include "corvane/Exceptions.h"
#include "corvane/Token.h"
#include "utils/Translations.h"

#include <iostream>

namespace Corvane {
namespace {

// Owned through this pointer and deleted only by release or setInstance.
Application* instancePointer = nullptr;

}  // namespace

bool Application::exists() { return instancePointer != nullptr; }

Application* Application::instance()
{
    if (!exists())
        create();
    return instancePointer;
}

void Application::release()
{
    delete instancePointer;
    instancePointer = nullptr;
}

void Application::setInstance(std::unique_ptr<Application> application)
{
    release();
    instancePointer = application.release();
}

Application::~Application() = default;

const Application::Modules& Application::pkcs11Modules()
{
    if (!modules_)
        modules_ = findPkcs11Modules();
    return *modules_;
}

void Application::printRestartWarning()
{
    if (restartWarningPrinted_)
        return;
    std::cerr << translateText("WARNING: Restart PC to apply all changes") << std::endl;
    restartWarningPrinted_ = true;
}

std::shared_ptr<Token> Application::tokenById(const std::string& id)
{
    const auto present = tokens();
    if (present.empty())
        throw TokenNotPresent(translateText("No tokens found"));
    for (const auto& token : present) {
        if (token->tokenId() == id)
            return token;
    }
    throw TokenNotPresent(translateText("Token with given token-id not found"));
}

std::shared_ptr<Token> Application::singleToken()
{
    const auto present = tokens();
    if (present.empty())
        throw TokenNotPresent(translateText("No tokens found"));
    if (present.size() == 1)
        return present.front();
    std::string text = "More than one token inserted. Please, specify in command token identifier.\n"
                       "Select one of these token IDs:";
    for (std::size_t i = 0; i < present.size(); ++i)
        text += "\nToken #" + std::to_string(i + 1) + ": " + present[i]->tokenId();
    throw TokenAmbiguity(text);
}

}  // namespace Corvane
