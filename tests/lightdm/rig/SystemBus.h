#pragma once

#include "RigProcess.h"

#include <filesystem>
#include <memory>
#include <string>

namespace LightDmRig {

// A private D-Bus system bus (its own dbus-daemon and socket) that lets every user connect and
// own every name; programs reach it through DBUS_SYSTEM_BUS_ADDRESS.
class SystemBus {
public:
    explicit SystemBus(const std::filesystem::path& dir);

    const std::string& address() const { return address_; }
    pid_t pid() const { return daemon_->pid(); }

    // python3-dbusmock's logind template on this bus, logging the calls it gets to the file;
    // parameters are the template's (a Python dictionary text such as {"CanPowerOff": "no"}).
    // One started before is stopped first.
    pid_t startFakeLogind(const std::filesystem::path& callLog, const std::string& parameters = "{}");

    // A monitor of the method calls on this bus (dbus-monitor's profile lines, one per call, with
    // member name), written to the file from the moment this returns.
    void startCallMonitor(const std::filesystem::path& log);
    // Whether the monitor has written every call made on the bus before this one (within a
    // time-out): a call of the rig's own, made last, shows in its file.
    bool callMonitorCaughtUp();

private:
    bool nameHasOwner(const std::string& name) const;
    std::string busCall(const std::string& method, const std::string& argument = {}) const;

    std::filesystem::path dir_;
    std::string address_;
    std::unique_ptr<RigProcess> daemon_;
    std::unique_ptr<RigProcess> logind_;
    std::unique_ptr<RigProcess> monitor_;
    std::filesystem::path monitorLog_;
};

}  // namespace LightDmRig
