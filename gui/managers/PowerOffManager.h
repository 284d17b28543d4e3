#pragma once

namespace Managers {

// Shuts the machine down or restarts it, when the system's policy allows it.
class PowerOffManager {
public:
    virtual void shutdown() = 0;
    virtual void reboot() = 0;
    // Whether the action would run now, without asking anyone for more rights; asked afresh
    // each time, since another user's session or the policy can change the answer.
    virtual bool canShutdown() = 0;
    virtual bool canReboot() = 0;

protected:
    // Owners destroy the implementation through its own type, never through this interface.
    ~PowerOffManager() = default;
};

}  // namespace Managers
