#include "SystemBus.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace LightDmRig {

namespace {

const char* const busConfig = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>@ADDRESS@</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
)";

std::string readText(const std::filesystem::path& file)
{
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A value in a D-Bus address: bytes outside [-0-9A-Za-z_/.\\*] as %xx, as the bus itself prints
// them (a blank in a temporary directory's path would end the address).
std::string escapedAddressValue(const std::string& value)
{
    static const char digits[] = "0123456789abcdef";
    std::string escaped;
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) || std::strchr("-_/.\\*", c))
            escaped += c;
        else
            escaped += {'%', digits[byte >> 4], digits[byte & 0xf]};
    }
    return escaped;
}

}  // namespace

SystemBus::SystemBus(const std::filesystem::path& dir) : dir_(dir)
{
    const std::filesystem::path socket = dir / "system_bus_socket";
    address_ = "unix:path=" + escapedAddressValue(socket.string());
    // The escaped address holds no character that XML would take for markup.
    std::string config = busConfig;
    config.replace(config.find("@ADDRESS@"), 9, address_);
    std::ofstream(dir / "system-bus.conf") << config;
    // The daemon prints its address once it listens; its socket file is there a moment before
    // (bound, not yet listening), when a client is refused.
    const std::filesystem::path log = dir / "system-bus.log";
    daemon_ = std::make_unique<RigProcess>(
        std::vector<std::string>{"dbus-daemon", "--nofork", "--nopidfile", "--print-address=1",
                                 "--config-file=" + (dir / "system-bus.conf").string()},
        std::map<std::string, std::string>{}, log);
    if (!waitUntil([&] { return readText(log).find(address_ + ",") != std::string::npos; }, 5s))
        throw std::runtime_error("the private system bus did not start: " + readText(log));
}

pid_t SystemBus::startFakeLogind(const std::filesystem::path& callLog, const std::string& parameters)
{
    // One logind at a time: the next one's answers must not come from the last.
    if (logind_) {
        logind_.reset();
        if (!waitUntil([&] { return !nameHasOwner("org.freedesktop.login1"); }, 10s))
            throw std::runtime_error("the last fake logind did not leave the private bus");
    }
    logind_ = std::make_unique<RigProcess>(
        std::vector<std::string>{"/usr/bin/python3", "-m", "dbusmock", "--system", "--template", "logind", "-l",
                                 callLog.string(), "-p", parameters},
        std::map<std::string, std::string>{{"DBUS_SYSTEM_BUS_ADDRESS", address_}}, dir_ / "fake-logind.log");
    if (!waitUntil([&] { return nameHasOwner("org.freedesktop.login1"); }, 10s))
        throw std::runtime_error("the fake logind did not appear on the private bus");
    return logind_->pid();
}

void SystemBus::startCallMonitor(const std::filesystem::path& log)
{
    monitor_ = std::make_unique<RigProcess>(
        std::vector<std::string>{"dbus-monitor", "--address", address_, "--profile", "type='method_call'"},
        std::map<std::string, std::string>{}, log);
    // Its first line tells that it has become a monitor.
    if (!waitUntil([&] { return std::filesystem::exists(log) && std::filesystem::file_size(log) > 0; }, 10s))
        throw std::runtime_error("the bus monitor did not start");
    monitorLog_ = log;
}

bool SystemBus::callMonitorCaughtUp()
{
    // The bus hands the monitor each call in the order it routed them.
    busCall("org.freedesktop.DBus.Peer.Ping");
    return waitUntil([&] { return readText(monitorLog_).find("\tPing") != std::string::npos; }, 10s);
}

bool SystemBus::nameHasOwner(const std::string& name) const
{
    const std::string reply = busCall("org.freedesktop.DBus.NameHasOwner", "string:" + name);
    return reply.find("boolean true") != std::string::npos;
}

// A method of the bus itself, called with dbus-send; its printed reply.
std::string SystemBus::busCall(const std::string& method, const std::string& argument) const
{
    const std::string command = "dbus-send --bus='" + address_ +
                                "' --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus " +
                                method + " " + argument + " 2>/dev/null";
    std::FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return {};
    std::string reply;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe))
        reply += buffer;
    pclose(pipe);
    return reply;
}

}  // namespace LightDmRig
