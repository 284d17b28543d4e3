#pragma once

#include "RigProcess.h"
#include "SystemBus.h"

#include <QSize>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace LightDmRig {

// The PAM service that the rig gives LightDM for user authentication.
inline constexpr const char* pamServiceName = "corvane-rig";
// Every rig directory starts with this, so that a clean-up finds what a killed test left.
inline constexpr const char* rigDirectoryPrefix = "corvane-lightdm-rig.";
inline constexpr const char* testSessionName = "corvane-rig-session";
// LightDM's run directory, at a fixed path: LightDM adds the X authority's path in it to the X
// server's command line unquoted, so the path holds no blank, whatever TMPDIR's does.
inline constexpr const char* runDirectory = "/run/corvane-lightdm-rig";

// Held by every rig for its lifetime and by the clean-up: one LightDM rig runs at a time on a
// machine (they share the run directory and the users), and the clean-up never touches a running
// one. The kernel releases it when a test dies.
class RigLock {
public:
    // At a fixed path, whatever TMPDIR says, so that rigs run with different ones wait too.
    explicit RigLock(const std::filesystem::path& file = "/tmp/corvane-lightdm-rig-lock");
    ~RigLock();
    RigLock(const RigLock&) = delete;
    RigLock& operator=(const RigLock&) = delete;

private:
    int fd_ = -1;
};

// One real LightDM in test mode with its own configuration, a private system bus, Xvfb as the
// X server, the test greeter as its greeter, the scripted PAM module as its user authentication
// and a test session that writes a marker file. LightDM runs in a mount namespace of its own
// (scripts/demo-seat/seat-namespace), where the machine's console devices are /dev/null, the
// host's LightDM settings, locale and session entries are hidden, and the rig's session entries,
// PAM services and product files are bound over the system's: what LightDM and its greeters see
// there is the rig's alone, and the machine's console, display manager and installed product are
// left as they are. Everything it adds is removed, and everything it starts is stopped, when it
// is destroyed.
class SystemFiles;

class Rig {
public:
    // Why LightDM cannot run here at all, if it cannot.
    static std::optional<std::string> unavailableReason();
    // Stops and removes what killed tests left behind (processes, PAM file, users, directories).
    static void cleanLeftovers();

    Rig();
    ~Rig();
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;

    const std::filesystem::path& dir() const { return dir_; }
    // The private system bus, once started.
    std::string busAddress() const { return bus_ ? bus_->address() : std::string(); }
    void addUser(const std::string& name);
    // The greeter LightDM starts instead of the test greeter (no scenario then): the real one.
    void useGreeterProgram(const std::filesystem::path& program);
    // The script of the PAM test module (sections per PAM phase).
    void setPamScript(const std::string& script);
    // A setting of the seat's section ([Seat:*]) of LightDM's configuration, before start.
    void setSeatOption(const std::string& key, const std::string& value);
    // Variables that the seat's greeter wrapper exports to the greeter (before start), as a
    // system's locale reaches a greeter that LightDM starts with a clean environment.
    void setGreeterEnvironment(const std::map<std::string, std::string>& variables);
    // The test greeter's scenario, one line per action or rule.
    void setScenario(const std::string& scenario);
    // The seat's monitors, side by side, the first one primary (before start): Xephyr's screens
    // on an Xvfb of the whole size instead of one 1280x800 Xvfb. A single head can be resized
    // while the seat runs (RigScreen::resize), up to 2560x1600.
    void setScreens(std::vector<QSize> heads);
    std::filesystem::path lastSessionFile() const { return dir_ / "greeter" / "last_user_session"; }
    // Files at the suite's system paths, as LightDM's namespace shows them, for the real greeter.
    SystemFiles& systemFiles();
    // The system path as LightDM's namespace shows it, while LightDM runs.
    std::filesystem::path seenByLightDm(const std::filesystem::path& systemPath) const;
    // The X display that LightDM shows now (a locked session's greeter gets one of its own, which
    // ends at the unlock), empty until it shows one; and the authority file that lets root reach it.
    std::string currentDisplay() const;
    std::filesystem::path displayAuthority(const std::string& display) const
    {
        return std::filesystem::path(runDirectory) / "root" / display;
    }
    // The greeters that LightDM runs now: not a child that a greeter forked (it runs the
    // greeter's program until it execs its own), nor a greeter that ended or is ending.
    std::vector<pid_t> greeterProcesses() const;

    void start();
    // Waits until the greeter wrote the line (exactly).
    bool waitForGreeterLine(const std::string& line, std::chrono::milliseconds limit = 20s);
    std::vector<std::string> greeterOutput() const;
    // The greeter's lines that start with the prefix, without it.
    std::vector<std::string> greeterLines(const std::string& prefix) const;
    std::vector<std::string> pamRecord() const;
    // The line the test session wrote when it started for the user: "PID USER SESSION".
    std::optional<std::string> waitForSession(const std::string& user, std::chrono::milliseconds limit = 20s);
    // LightDM's and the greeter's logs, for failure messages.
    std::string diagnostics() const;
    std::string lightdmLog() const;
    // Whether LightDM's log has a line holding the text, waiting for it within the limit.
    bool waitForLightDmLog(const std::string& text, std::chrono::milliseconds limit = 20s);

private:
    void writeConfiguration();
    void startHostXserver();
    std::string xserverCommand() const;
    void writeGreeterWrapper() const;
    std::filesystem::path writePamServices() const;
    void stopAll();

    RigLock lock_;
    std::filesystem::path dir_;
    std::unique_ptr<SystemBus> bus_;
    std::vector<QSize> heads_;
    std::unique_ptr<RigProcess> hostXserver_;
    std::string hostDisplay_;
    std::unique_ptr<RigProcess> lightdm_;
    std::unique_ptr<SystemFiles> systemFiles_;
    bool testGreeter_ = true;
    std::string seatOptions_;
    std::map<std::string, std::string> greeterEnvironment_;
};

// The processes in the mount namespace that the rig in the directory recorded for LightDM, when
// the record is of this boot and the namespace still shows the rig's bindings: LightDM and all
// that it started.
std::vector<pid_t> processesInRigNamespace(const std::filesystem::path& rigDirectory);
// Stops what the rig in the directory started and still runs: the processes of its LightDM's
// namespace, LightDM first, and those it started outside (their command lines name the directory).
// Nothing else, whatever the ids that the directory's files hold.
void stopStartedProcesses(const std::filesystem::path& rigDirectory);

std::vector<std::string> readLines(const std::filesystem::path& file);
// The value as one word of a shell's command line, kept literal: in single quotes.
std::string shellQuoted(const std::string& value);

}  // namespace LightDmRig
