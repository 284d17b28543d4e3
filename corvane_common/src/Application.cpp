#include "corvane/Application.h"

#include "corvane/Exceptions.h"
#include "corvane/Logger.h"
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

// The tokens present with the ids that can be read, in list order. A token whose id cannot
// be read (such as an uninitialised one with a blank serial) matches no id, so it is left out
// instead of failing the look-up for every token.
std::vector<Application::IdentifiedToken> Application::identifiedTokens()
{
    std::vector<IdentifiedToken> identified;
    for (auto& token : tokens()) {
        try {
            std::string id = token->tokenId();
            identified.push_back({std::move(id), std::move(token)});
        } catch (const std::exception& failure) {
            CORVANE_DEBUG(std::string("Token id cannot be read: ") + failure.what());
        }
    }
    if (identified.empty())
        throw TokenNotPresent(translateText("No tokens found"));
    return identified;
}

std::shared_ptr<Token> Application::tokenById(const std::string& id)
{
    for (auto& token : identifiedTokens()) {
        if (token.id == id)
            return std::move(token.token);
    }
    throw TokenNotPresent(translateText("Token with given token-id not found"));
}

std::shared_ptr<Token> Application::singleToken()
{
    auto present = identifiedTokens();
    if (present.size() == 1)
        return std::move(present.front().token);
    std::string text = "More than one token inserted. Please, specify in command token identifier.\n"
                       "Select one of these token IDs:";
    for (std::size_t i = 0; i < present.size(); ++i)
        text += "\nToken #" + std::to_string(i + 1) + ": " + present[i].id;
    throw TokenAmbiguity(text);
}

}  // namespace Corvane
