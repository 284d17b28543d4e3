#pragma once

#include "Username.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace Managers {

// The local users, the installed sessions and the session used last.
class UserManager {
public:
    virtual ~UserManager() = default;
    virtual QList<Username> users() = 0;
    virtual QStringList sessions() = 0;
    virtual QString lastSession() = 0;
};

}  // namespace Managers
