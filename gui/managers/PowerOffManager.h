#pragma once

namespace Managers {

// Shuts the machine down or restarts it.
class PowerOffManager {
public:
    virtual void shutdown() = 0;
    virtual void reboot() = 0;

protected:
    // Owners destroy the implementation through its own type, never through this interface.
    ~PowerOffManager() = default;
};

}  // namespace Managers
