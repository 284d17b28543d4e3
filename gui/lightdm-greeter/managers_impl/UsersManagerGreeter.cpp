// LightDM's headers first: GLib names a structure member "signals", which Qt defines as a macro.
#include <lightdm.h>

#include "UsersManagerGreeter.h"

#include "utils/Files.h"

#include "corvane/Logger.h"

namespace Managers {

UsersManagerGreeter::UsersManagerGreeter(LightDMGreeter* greeter, std::filesystem::path lastSessionFile)
    : greeter_(greeter), lastSessionFile_(std::move(lastSessionFile))
{
}

QList<Username> UsersManagerGreeter::users()
{
    QList<Username> users;
    // The administrator asks that the greeter list no account of the machine (Debian's stock
    // configuration does): the login is typed then.
    if (lightdm_greeter_get_hide_users_hint(greeter_))
        return users;
    for (GList* item = lightdm_user_list_get_users(lightdm_user_list_get_instance()); item; item = item->next)
        users.append(Username::fromQString(QString::fromUtf8(lightdm_user_get_name(static_cast<LightDMUser*>(item->data)))));
    return users;
}

QStringList UsersManagerGreeter::sessions()
{
    QStringList keys;
    for (GList* item = lightdm_get_sessions(); item; item = item->next) {
        const QString key = QString::fromUtf8(lightdm_session_get_key(static_cast<LightDMSession*>(item->data)));
        if (!keys.contains(key))
            keys.append(key);
    }
    return keys;
}

QString UsersManagerGreeter::lastSession()
{
    try {
        return QString::fromStdString(readFileContents(lastSessionFile_));
    } catch (...) {
        Corvane::Logger::instance().info("Can't retrieve last saved user session");
        return QString::fromUtf8(lightdm_greeter_get_default_session_hint(greeter_));
    }
}

}  // namespace Managers
