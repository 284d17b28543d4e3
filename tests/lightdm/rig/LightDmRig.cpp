#include "LightDmRig.h"

#include "ProcessTable.h"
#include "RigUsers.h"
#include "SystemFiles.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <pwd.h>
#include <unistd.h>

namespace LightDmRig {

namespace fs = std::filesystem;

namespace {

// LightDM reads the rig's PAM service from a copy of the system's services bound over them in
// its namespace. A service line is split at blanks, which a checkout's or a temporary
// directory's path may hold: the line names the module's copy where that namespace shows it.
const fs::path pamDirectory = "/etc/pam.d";
const fs::path pamModuleCopy = pamDirectory / "pam_corvane_test.so";
// The greeter offers the sessions it finds here, LightDM's own sessions directory aside.
const fs::path sessionEntriesDirectory = "/usr/share/xsessions";

void writeFile(const fs::path& path, const std::string& content, fs::perms mode = fs::perms(0644))
{
    std::ofstream(path) << content;
    fs::permissions(path, mode);
}

std::string readFile(const fs::path& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A module argument that may hold blanks, as libpam reads one: in brackets, a closing bracket
// escaped.
std::string pamArgument(const std::string& argument)
{
    std::string text = "[";
    for (const char c : argument)
        text += c == ']' ? std::string("\\]") : std::string(1, c);
    return text + "]";
}

bool onPath(const std::string& program)
{
    return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

// Xvfb takes neither the VT options nor -seat that LightDM passes to an X server. Each server's
// VT and display are listed, one line each, for Rig::currentDisplay. @QDIR@ is the rig's
// directory as one word of the shell.
const char* const xserverWrapper = R"rig(#!/bin/sh
skip=
vt=
display=
for arg; do
    shift
    if [ -n "$skip" ]; then skip=; continue; fi
    case "$arg" in
        vt[0-9]*) vt=${arg#vt} ;;
        -novtswitch) ;;
        -seat) skip=1 ;;
        :[0-9]*) display=$arg; set -- "$@" "$arg" ;;
        *) set -- "$@" "$arg" ;;
    esac
done
echo "$vt $display" >> @QDIR@/displays
@XSERVER@
)rig";

const char* const sessionScript = R"rig(#!/bin/sh
echo "$$ $(id -un) $DESKTOP_SESSION" > @QDIR@/session/"$(id -un)"
exec sleep 60
)rig";

// LightDM looks the X server's command's first word up as it stands, up to the first blank, and
// splits the rest as a shell would: the wrapper's path is an argument of the shell. The wrappers
// of greeters and sessions are taken whole.
const char* const lightdmConfig = R"rig([LightDM]
run-directory=@RUN@
cache-directory=@DIR@/cache
log-directory=@DIR@/log
greeters-directory=@DIR@/greeters
sessions-directory=@DIR@/sessions
user-authority-in-system-dir=true
minimum-display-number=20
[Seat:*]
xserver-command=/bin/sh @QDIR@/xserver.sh
greeter-session=corvane-rig-greeter
greeter-wrapper=@DIR@/greeter-wrapper.sh
user-session=@SESSION@
session-wrapper=@DIR@/session-wrapper.sh
pam-service=@PAM@
)rig";

// A desktop entry's Exec value: each argument in double quotes, '"', '`', '$' and '\\' escaped
// with a backslash and '%' doubled, as the Desktop Entry spec has it; then the key file's own
// escape of each backslash.
std::string execLine(const std::vector<fs::path>& arguments)
{
    std::string line;
    for (const fs::path& argument : arguments) {
        line += line.empty() ? "\"" : " \"";
        for (const char c : argument.string()) {
            if (std::strchr("\"`$\\", c))
                line += '\\';
            line += c == '%' ? std::string("%%") : std::string(1, c);
        }
        line += '"';
    }
    std::string escaped;
    for (const char c : line)
        escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
    return escaped;
}

std::string fill(std::string text, const fs::path& dir)
{
    const std::pair<std::string, std::string> fields[] = {
        {"@DIR@", dir.string()}, {"@QDIR@", shellQuoted(dir.string())}, {"@SESSION@", testSessionName},
        {"@PAM@", pamServiceName}, {"@RUN@", runDirectory}};
    for (const auto& [key, value] : fields)
        for (auto at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size()))
            text.replace(at, key.size(), value);
    return text;
}

fs::path makeRigDirectory()
{
    std::string pattern = (fs::temp_directory_path() / (std::string(rigDirectoryPrefix) + "XXXXXX")).string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    fs::permissions(pattern, fs::perms(0755));  // the greeter runs as the lightdm user
    return pattern;
}

void chownToUser(const fs::path& path, const char* user)
{
    const passwd* entry = getpwnam(user);
    if (!entry || chown(path.c_str(), entry->pw_uid, entry->pw_gid) != 0)
        throw std::runtime_error("cannot hand " + path.string() + " to " + user);
}

fs::path homeOf(const char* user)
{
    const passwd* entry = getpwnam(user);
    return entry && entry->pw_dir ? fs::path(entry->pw_dir) : fs::path();
}

pid_t firstNumber(const std::string& text)
{
    try {
        return static_cast<pid_t>(std::stol(text));
    } catch (...) {
        return -1;
    }
}

// The display that an X server started with -displayfd 1 wrote to its log: a line of digits
// among its messages.
std::string reportedDisplay(const fs::path& log)
{
    for (const std::string& line : readLines(log))
        if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos)
            return ":" + line;
    return {};
}

// Whether the process's command line names the rig's directory, as those of the processes that
// the rig starts outside LightDM's namespace do. An ended process (a zombie too) has an empty one.
bool commandLineNames(pid_t pid, const fs::path& dir)
{
    std::string commandLine = readFile(fs::path("/proc") / std::to_string(pid) / "cmdline");
    std::replace(commandLine.begin(), commandLine.end(), '\0', ' ');
    return commandLine.find(dir.string()) != std::string::npos;
}

// Whether the process's mount namespace shows the rig's session entries over the system's: a
// namespace with the id of the rig's, once that one ended, is another's (ids are given again).
bool showsRigSessions(pid_t pid, const fs::path& dir)
{
    // "ID PARENT MAJOR:MINOR ROOT MOUNT-POINT ...": ROOT is the bound directory's path in its
    // file system, which ends in the rig directory's name (without blanks) and "sessions".
    const std::string root = "/" + dir.filename().string() + "/sessions";
    std::ifstream mounts(fs::path("/proc") / std::to_string(pid) / "mountinfo");
    for (std::string line; std::getline(mounts, line);) {
        std::istringstream fields(line);
        std::string id, parent, device, mountRoot, mountPoint;
        if (fields >> id >> parent >> device >> mountRoot >> mountPoint && mountPoint == sessionEntriesDirectory &&
            mountRoot.ends_with(root))
            return true;
    }
    return false;
}

// A demo seat may use a mount point that a killed rig made; it is removed once no seat runs.
void removeMountPoints(const fs::path& manifest)
{
    if (!fs::exists(manifest))
        return;
    const RigLock seatsStopped(systemPathsLockFile);
    SystemFiles::removeListed(manifest);
}

}  // namespace

std::vector<pid_t> processesInRigNamespace(const fs::path& dir)
{
    std::istringstream record(readFile(dir / "namespace"));
    std::string boot, mountNamespace, thisBoot;
    std::istringstream(readFile("/proc/sys/kernel/random/boot_id")) >> thisBoot;
    if (!(record >> boot >> mountNamespace) || boot != thisBoot)
        return {};
    std::vector<pid_t> found;
    for (const pid_t pid : processesInMountNamespace(mountNamespace))
        if (showsRigSessions(pid, dir))
            found.push_back(pid);
    return found;
}

void stopStartedProcesses(const fs::path& dir)
{
    // LightDM first, which ends what it started itself.
    const pid_t lightdm = firstNumber(readFile(dir / "pids" / "lightdm"));
    const std::vector<pid_t> inNamespace = processesInRigNamespace(dir);
    if (std::find(inNamespace.begin(), inNamespace.end(), lightdm) != inNamespace.end())
        stopForeignProcess(lightdm);
    for (const pid_t pid : processesInRigNamespace(dir))
        stopForeignProcess(pid);
    for (const char* outside : {"system-bus", "host-xserver"})
        if (const pid_t pid = firstNumber(readFile(dir / "pids" / outside)); pid > 1 && commandLineNames(pid, dir))
            stopForeignProcess(pid);
}

std::string shellQuoted(const std::string& value)
{
    std::string quoted = "'";
    for (char c : value)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

std::vector<std::string> readLines(const fs::path& file)
{
    std::vector<std::string> lines;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::optional<std::string> Rig::unavailableReason()
{
    if (geteuid() != 0)
        return "LightDM's test mode with a PAM service and test users needs root";
    for (const char* program : {"lightdm", "Xvfb", "dbus-daemon", "dbus-send", "useradd"})
        if (!onPath(program))
            return std::string(program) + " is not installed";
    if (!getpwnam("lightdm"))
        return "the lightdm user does not exist";
    return std::nullopt;
}

RigLock::RigLock(const fs::path& file)
{
    fd_ = open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0)
        throw std::runtime_error("cannot open " + file.string());
    // Another engineer's or build tree's rig may be running: wait for it, within the test's time.
    if (!waitUntil([this] { return flock(fd_, LOCK_EX | LOCK_NB) == 0; }, 90s)) {
        close(fd_);
        throw std::runtime_error("another LightDM rig kept running for too long");
    }
}

RigLock::~RigLock() { close(fd_); }

void Rig::cleanLeftovers()
{
    const RigLock lock;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(fs::temp_directory_path(), ignored)) {
        if (entry.path().filename().string().rfind(rigDirectoryPrefix, 0) != 0)
            continue;
        stopStartedProcesses(entry.path());
        removeMountPoints(entry.path() / "mount-points");
        fs::remove_all(entry.path(), ignored);
    }
    removeRigUsers();
    fs::remove_all(runDirectory, ignored);
}

Rig::Rig() : dir_(makeRigDirectory())
{
    for (const char* sub : {"pids", "cache", "log", "greeters", "sessions", "greeter", "session", "lightdm-home"})
        fs::create_directory(dir_ / sub);
    // What a killed rig left there is not this one's.
    fs::remove_all(runDirectory);
    fs::create_directory(runDirectory);
    fs::permissions(dir_ / "session", fs::perms(01777));  // each test user writes its marker
    for (const char* sub : {"greeter", "lightdm-home"})
        chownToUser(dir_ / sub, "lightdm");
    fs::copy_file(CORVANE_TEST_GREETER, dir_ / "corvane-test-greeter");
    fs::permissions(dir_ / "corvane-test-greeter", fs::perms(0755));
}

Rig::~Rig()
{
    stopAll();
    systemFiles_.reset();
    removeRigUsers();
    std::error_code ignored;
    fs::remove_all(runDirectory, ignored);
    fs::remove_all(dir_, ignored);
}

void Rig::addUser(const std::string& name) { addRigUser(name); }

SystemFiles& Rig::systemFiles()
{
    if (!systemFiles_)
        systemFiles_ = std::make_unique<SystemFiles>(dir_ / "root", dir_ / "mount-points");
    return *systemFiles_;
}

void Rig::useGreeterProgram(const fs::path& program)
{
    fs::copy_file(program, dir_ / "corvane-greeter");
    fs::permissions(dir_ / "corvane-greeter", fs::perms(0755));
    testGreeter_ = false;
}

void Rig::setPamScript(const std::string& script) { writeFile(dir_ / "pam.script", script); }

void Rig::setScenario(const std::string& scenario)
{
    writeFile(dir_ / "scenario", "last-session-file " + lastSessionFile().string() + "\n" + scenario);
}

void Rig::setSeatOption(const std::string& key, const std::string& value)
{
    seatOptions_ += key + "=" + value + "\n";
}

void Rig::setGreeterEnvironment(const std::map<std::string, std::string>& variables)
{
    greeterEnvironment_ = variables;
}

void Rig::writeGreeterWrapper() const
{
    // The bus address holds a '%' wherever the bus's path holds a blank, which a desktop entry's
    // Exec line would take for a field code: the wrapper gives it to the greeter instead.
    std::map<std::string, std::string> variables = greeterEnvironment_;
    variables["DBUS_SYSTEM_BUS_ADDRESS"] = bus_->address();
    // The greeter's locale is the case's alone, never the one of the terminal the suite runs in.
    std::string wrapper = "#!/bin/sh\nunset LANG LANGUAGE LC_ALL LC_CTYPE LC_NUMERIC LC_TIME LC_COLLATE LC_MONETARY "
                          "LC_MESSAGES LC_PAPER LC_NAME LC_ADDRESS LC_TELEPHONE LC_MEASUREMENT LC_IDENTIFICATION\n";
    for (const auto& [name, value] : variables)
        wrapper += "export " + name + "=" + shellQuoted(value) + "\n";
    writeFile(dir_ / "greeter-wrapper.sh", wrapper + "exec \"$@\"\n", fs::perms(0755));
}

void Rig::writeConfiguration()
{
    // The seat's section is the configuration's last.
    writeFile(dir_ / "lightdm.conf", fill(lightdmConfig, dir_) + seatOptions_);
    std::string wrapper = fill(xserverWrapper, dir_);
    wrapper.replace(wrapper.find("@XSERVER@"), std::string("@XSERVER@").size(), xserverCommand());
    writeFile(dir_ / "xserver.sh", wrapper, fs::perms(0755));
    writeFile(dir_ / "session.sh", fill(sessionScript, dir_), fs::perms(0755));
    // LightDM hands the wrapper the session's Exec line whole, quoted as a desktop entry quotes,
    // which the shell reads alike.
    writeFile(dir_ / "session-wrapper.sh", "#!/bin/sh\neval \"exec $1\"\n", fs::perms(0755));
    writeGreeterWrapper();
    const std::vector<fs::path> greeter = testGreeter_ ? std::vector<fs::path>{dir_ / "corvane-test-greeter",
                                                                               dir_ / "scenario", dir_ / "greeter" / "output"}
                                                       : std::vector<fs::path>{dir_ / "corvane-greeter"};
    writeFile(dir_ / "greeters" / "corvane-rig-greeter.desktop",
              "[Desktop Entry]\nName=Corvane rig greeter\nType=Application\nExec=" + execLine(greeter) + "\n");
    // The real greeter offers these too: they are the namespace's /usr/share/xsessions.
    writeFile(dir_ / "sessions" / (std::string(testSessionName) + ".desktop"),
              "[Desktop Entry]\nName=Corvane rig session\nType=Application\nExec=" + execLine({dir_ / "session.sh"}) +
                  "\n");
}

// The system's services (the greeter's own among them) with the rig's beside them.
fs::path Rig::writePamServices() const
{
    const fs::path services = dir_ / "pam.d";
    fs::copy(pamDirectory, services, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    fs::copy_file(CORVANE_PAM_TEST_MODULE, services / pamModuleCopy.filename());
    const std::string arguments = " " + pamModuleCopy.string() + " " +
                                  pamArgument("script=" + (dir_ / "pam.script").string()) + " " +
                                  pamArgument("record=" + (dir_ / "pam.record").string()) + "\n";
    std::string service;
    for (const char* phase : {"auth", "account", "password", "session"})
        service += std::string(phase) + " required" + arguments;
    writeFile(services / pamServiceName, service);
    return services;
}

void Rig::setScreens(std::vector<QSize> heads) { heads_ = std::move(heads); }

// Xephyr's screens joined by Xinerama are the monitors Qt sees; with RandR on, it would see one.
std::string Rig::xserverCommand() const
{
    if (heads_.empty())
        return "exec Xvfb \"$@\" -screen 0 1280x800x24";
    std::string command = "DISPLAY=" + hostDisplay_ + " exec Xephyr \"$@\"";
    command += heads_.size() == 1 ? " -resizeable" : " +xinerama -extension RANDR";
    for (const QSize& head : heads_)
        command += " -screen " + std::to_string(head.width()) + "x" + std::to_string(head.height());
    return command;
}

void Rig::startHostXserver()
{
    int width = 0;
    int height = 0;
    for (const QSize& head : heads_) {
        width += head.width();
        height = std::max(height, head.height());
    }
    if (heads_.size() == 1) {  // room to grow
        width = std::max(width, 2560);
        height = std::max(height, 1600);
    }
    // Xvfb takes a free display number itself, the check and the taking being one step, and
    // writes it once it accepts clients: a socket file may be another server's, or not listening yet.
    const fs::path log = dir_ / "host-xserver.log";
    const std::string size = std::to_string(width) + "x" + std::to_string(height) + "x24";
    // Its frame buffer in a file of the rig's directory: its command line names the directory, which
    // tells the clean-up that it is the rig's.
    hostXserver_ = std::make_unique<RigProcess>(
        std::vector<std::string>{"Xvfb", "-displayfd", "1", "-screen", "0", size, "-nolisten", "tcp", "-fbdir",
                                 dir_.string()},
        std::map<std::string, std::string>{}, log);
    writeFile(dir_ / "pids" / "host-xserver", std::to_string(hostXserver_->pid()));
    if (!waitUntil([&] { return !(hostDisplay_ = reportedDisplay(log)).empty(); }, 10s))
        throw std::runtime_error("the rig's host X server did not start: " + readFile(log));
}

void Rig::start()
{
    if (!heads_.empty())
        startHostXserver();
    bus_ = std::make_unique<SystemBus>(dir_);
    writeFile(dir_ / "pids" / "system-bus", std::to_string(bus_->pid()));
    writeConfiguration();
    std::vector<Bind> binds{{dir_ / "sessions", sessionEntriesDirectory}, {writePamServices(), pamDirectory}};
    // What the greeters write to their home (a session bus's address, for one) stays the rig's.
    if (const fs::path home = homeOf("lightdm"); fs::is_directory(home))
        binds.push_back({dir_ / "lightdm-home", home});
    if (systemFiles_)
        for (const Bind& bind : systemFiles_->binds())
            binds.push_back(bind);
    std::vector<std::string> command{CORVANE_SEAT_NAMESPACE};
    for (const Bind& bind : binds)
        command.insert(command.end(), {"--bind", bind.source.string(), bind.target.string()});
    // Where LightDM runs there is no console: it reads back the VT it activated (console-vt.c).
    command.insert(command.end(), {"--record", (dir_ / "namespace").string(), "--", "env",
                                   std::string("LD_PRELOAD=") + CORVANE_CONSOLE_VT, "lightdm", "--test-mode", "--debug",
                                   "-c", (dir_ / "lightdm.conf").string(), "--pid-file", (dir_ / "lightdm.pid").string()});
    lightdm_ = std::make_unique<RigProcess>(
        command, std::map<std::string, std::string>{{"DBUS_SYSTEM_BUS_ADDRESS", bus_->address()}}, dir_ / "lightdm.out");
    writeFile(dir_ / "pids" / "lightdm", std::to_string(lightdm_->pid()));
}

fs::path Rig::seenByLightDm(const fs::path& systemPath) const
{
    return fs::path("/proc") / std::to_string(lightdm_ ? lightdm_->pid() : 0) / "root" / systemPath.relative_path();
}

void Rig::stopAll()
{
    if (lightdm_)
        lightdm_->stop();
    bus_.reset();
    stopStartedProcesses(dir_);
    // After the X servers that it hosts.
    hostXserver_.reset();
}

bool Rig::waitForGreeterLine(const std::string& line, std::chrono::milliseconds limit)
{
    const auto written = [&] {
        const std::vector<std::string> lines = greeterOutput();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    };
    // A LightDM that has ended writes nothing more.
    waitUntil([&] { return written() || (lightdm_ && !lightdm_->running()); }, limit);
    return written();
}

std::vector<std::string> Rig::greeterOutput() const { return readLines(dir_ / "greeter" / "output"); }

std::vector<std::string> Rig::greeterLines(const std::string& prefix) const
{
    std::vector<std::string> lines;
    for (const std::string& line : greeterOutput())
        if (line.rfind(prefix, 0) == 0)
            lines.push_back(line.substr(prefix.size()));
    return lines;
}

std::vector<std::string> Rig::pamRecord() const { return readLines(dir_ / "pam.record"); }

std::optional<std::string> Rig::waitForSession(const std::string& user, std::chrono::milliseconds limit)
{
    const fs::path marker = dir_ / "session" / user;
    if (!waitUntil([&] { return !readFile(marker).empty(); }, limit))
        return std::nullopt;
    std::string line = readFile(marker);
    while (!line.empty() && line.back() == '\n')
        line.pop_back();
    return line;
}

// LightDM logs the VT of the display it shows once that display's X server is ready. A display
// started last is not always the one shown: a lock screen's ends at the unlock, the session's
// staying. Of a VT used again after its display ended, the display listed last is the one on it.
std::string Rig::currentDisplay() const
{
    const std::string log = lightdmLog();
    const std::string marker = "Activating VT ";
    const auto at = log.rfind(marker);
    if (at == std::string::npos)
        return {};
    const auto vtAt = at + marker.size();
    const std::string vt = log.substr(vtAt, log.find('\n', vtAt) - vtAt);
    std::string display;
    for (const std::string& line : readLines(dir_ / "displays")) {
        std::istringstream fields(line);
        std::string lineVt, lineDisplay;
        if (fields >> lineVt >> lineDisplay && lineVt == vt)
            display = lineDisplay;
    }
    return display;
}

std::vector<pid_t> Rig::greeterProcesses() const
{
    if (!lightdm_)
        return {};
    // LightDM runs each greeter in a session child of its own.
    const fs::path program = dir_ / (testGreeter_ ? "corvane-test-greeter" : "corvane-greeter");
    return grandchildrenRunning(lightdm_->pid(), program.string());
}

std::string Rig::lightdmLog() const { return readFile(dir_ / "lightdm.out"); }

bool Rig::waitForLightDmLog(const std::string& text, std::chrono::milliseconds limit)
{
    return waitUntil([&] { return lightdmLog().find(text) != std::string::npos; }, limit);
}

std::string Rig::diagnostics() const
{
    std::string text = "--- lightdm.out\n" + readFile(dir_ / "lightdm.out");
    // LightDM moves a greeter's log aside (".old") when the next greeter starts: both are kept.
    std::vector<fs::path> logs;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(dir_ / "log", ignored))
        logs.push_back(entry.path());
    std::sort(logs.begin(), logs.end());
    for (const fs::path& log : logs)
        text += "--- " + log.filename().string() + "\n" + readFile(log);
    return text + "--- greeter output\n" + readFile(dir_ / "greeter" / "output") + "--- pam record\n" +
           readFile(dir_ / "pam.record");
}

}  // namespace LightDmRig
