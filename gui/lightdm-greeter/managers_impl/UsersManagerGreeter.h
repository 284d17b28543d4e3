#pragma once

#include "LastSession.h"
#include "UserManager.h"

#include <filesystem>

typedef struct _LightDMGreeter LightDMGreeter;

namespace Managers {

// The users and sessions that LightDM knows, and the session chosen last.
class UsersManagerGreeter : public UserManager {
public:
    // The greeter connection is not owned; it must outlive this service.
    explicit UsersManagerGreeter(LightDMGreeter* greeter,
                                 std::filesystem::path lastSessionFile = defaultLastSessionFile);

    // None when LightDM's hide-users hint is set.
    QList<Username> users() override;
    QStringList sessions() override;
    // The last-session file's content, else LightDM's default session hint.
    QString lastSession() override;

private:
    LightDMGreeter* greeter_;
    std::filesystem::path lastSessionFile_;
};

}  // namespace Managers
