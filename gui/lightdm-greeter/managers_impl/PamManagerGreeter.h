#pragma once

#include "LastSession.h"
#include "PamManager.h"

#include <filesystem>

typedef struct _LightDMGreeter LightDMGreeter;

namespace Managers {

// The PAM conversation through LightDM's greeter library.
class PamManagerGreeter : public PamManager {
    Q_OBJECT

public:
    // The greeter connection is not owned; it must outlive this bridge.
    explicit PamManagerGreeter(LightDMGreeter* greeter,
                               std::filesystem::path lastSessionFile = defaultLastSessionFile);
    ~PamManagerGreeter() override;

    void respond(const QString& answer) override;
    void startAuthentication() override;
    void cancelAuthentication() override;
    void cancelAuthtokChange() override;
    void setSessionHint(const QString& session) override;
    void startSession() override;

    bool isLoggedIn();
    void onAuthComplete();

    // LightDM's signals; the user data is the bridge.
    static void onShowPrompt(LightDMGreeter* greeter, const char* text, int type, void* bridge);
    static void onShowMessage(LightDMGreeter* greeter, const char* text, int type, void* bridge);
    static void onAuthenticationComplete(LightDMGreeter* greeter, void* bridge);

private:
    // After a failure inside a callback: no conversation may be left waiting for an answer.
    void failRunningConversation() noexcept;

    QString session_;
    LightDMGreeter* greeter_;
    bool inProgress_ = false;
    std::filesystem::path lastSessionFile_;
};

}  // namespace Managers
