#include <lightdm.h>

#include "PowerOffManagerGreeter.h"

#include "corvane/Logger.h"

namespace Managers {

namespace {

// Asks LightDM for the power action when it is allowed; an error is only logged.
void runPowerAction(gboolean (*allowed)(), gboolean (*action)(GError**))
{
    if (!allowed())
        return;
    GError* error = nullptr;
    if (!action(&error) && error) {
        CORVANE_DEBUG(error->message);
        g_error_free(error);
    }
}

}  // namespace

void PowerOffManagerGreeter::shutdown() { runPowerAction(&lightdm_get_can_shutdown, &lightdm_shutdown); }

void PowerOffManagerGreeter::reboot() { runPowerAction(&lightdm_get_can_restart, &lightdm_restart); }

bool PowerOffManagerGreeter::canShutdown() { return lightdm_get_can_shutdown(); }

bool PowerOffManagerGreeter::canReboot() { return lightdm_get_can_restart(); }

}  // namespace Managers
