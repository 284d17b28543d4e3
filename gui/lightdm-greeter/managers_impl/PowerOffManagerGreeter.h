#pragma once

#include "PowerOffManager.h"

namespace Managers {

// Shutdown and restart through LightDM, when LightDM allows them.
class PowerOffManagerGreeter final : public PowerOffManager {
public:
    void shutdown() override;
    void reboot() override;
};

}  // namespace Managers
