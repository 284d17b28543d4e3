#pragma once

#include "PowerOffManager.h"

namespace Managers {

// Shutdown and restart through LightDM, when LightDM allows them.
class PowerOffManagerGreeter final : public PowerOffManager {
public:
    void shutdown() override;
    void reboot() override;
    // LightDM asks logind: only its "yes" allows the action ("challenge" would want a password
    // that a log-in screen cannot give, "no" is the policy's refusal).
    bool canShutdown() override;
    bool canReboot() override;
};

}  // namespace Managers
