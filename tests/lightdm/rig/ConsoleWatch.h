#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace LightDmRig {

// Watches the machine's active VT from its construction on: a rig on a person's desktop must
// never move their console, neither while LightDM runs nor when it starts or stops.
class ConsoleWatch {
public:
    explicit ConsoleWatch(std::filesystem::path activeVtFile = "/sys/class/tty/tty0/active");
    ~ConsoleWatch();
    ConsoleWatch(const ConsoleWatch&) = delete;
    ConsoleWatch& operator=(const ConsoleWatch&) = delete;

    // Whether the machine tells its active VT (a machine without VTs, or a container, may not).
    bool available() const { return !first_.empty(); }
    // How the console moved up to now ("tty2 -> tty7 -> tty2"); empty while it stayed where it was.
    std::string moves();

private:
    void look();

    std::filesystem::path file_;
    std::string first_;
    std::mutex mutex_;
    std::string last_;
    std::vector<std::string> moves_;
    std::jthread poller_;
};

}  // namespace LightDmRig
