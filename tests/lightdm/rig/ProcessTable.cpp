#include "ProcessTable.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace LightDmRig {

namespace fs = std::filesystem;

namespace {

// The kernel's marks of a task that has begun to exit and of one that writes its core: PF_EXITING
// and PF_DUMPCORE of linux/sched.h, whose values have not changed since 2.6.
constexpr unsigned long exitingFlag = 0x4;
constexpr unsigned long dumpingCoreFlag = 0x200;

// A zombie (Z) or a task being reaped (X) has ended, whatever its flags say.
bool endingState(const std::string& state) { return state == "Z" || state == "X"; }

std::string readFile(const fs::path& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

pid_t pidNamed(const std::string& name)
{
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
        return 0;
    return static_cast<pid_t>(std::stol(name));
}

}  // namespace

std::optional<ProcessEntry> readProcess(pid_t pid)
{
    const fs::path dir = fs::path("/proc") / std::to_string(pid);
    // "PID (NAME) STATE PARENT GROUP SESSION TTY TTY-GROUP FLAGS ...": the name may hold spaces
    // and parentheses, the fields after its last parenthesis do not.
    const std::string stat = readFile(dir / "stat");
    const auto nameEnd = stat.rfind(')');
    if (nameEnd == std::string::npos)
        return std::nullopt;
    std::istringstream fields(stat.substr(nameEnd + 1));
    std::string state, group, session, terminal, terminalGroup;
    ProcessEntry entry;
    unsigned long flags = 0;
    if (!(fields >> state >> entry.parent >> group >> session >> terminal >> terminalGroup >> flags))
        return std::nullopt;
    entry.pid = pid;
    const std::string commandLine = readFile(dir / "cmdline");
    entry.program = commandLine.substr(0, commandLine.find('\0'));
    entry.ending = endingState(state) || (flags & (exitingFlag | dumpingCoreFlag)) != 0;
    return entry;
}

bool stillRunning(pid_t pid)
{
    const std::optional<ProcessEntry> entry = readProcess(pid);
    return entry && !entry->ending;
}

namespace {

std::vector<pid_t> allProcesses()
{
    std::vector<pid_t> pids;
    std::error_code ignored;
    for (const auto& dir : fs::directory_iterator("/proc", ignored))
        if (const pid_t pid = pidNamed(dir.path().filename().string()))
            pids.push_back(pid);
    return pids;
}

}  // namespace

std::vector<pid_t> grandchildrenRunning(pid_t ancestor, const std::string& program)
{
    std::map<pid_t, ProcessEntry> table;
    for (const pid_t pid : allProcesses())
        if (std::optional<ProcessEntry> entry = readProcess(pid))
            table.emplace(pid, std::move(*entry));
    std::vector<pid_t> found;
    for (const auto& [pid, entry] : table) {
        const auto parent = table.find(entry.parent);
        if (entry.program == program && !entry.ending && parent != table.end() &&
            parent->second.parent == ancestor)
            found.push_back(pid);
    }
    return found;
}

std::string mountNamespaceOf(pid_t pid)
{
    std::error_code failed;
    const fs::path link = fs::read_symlink(fs::path("/proc") / std::to_string(pid) / "ns" / "mnt", failed);
    return failed ? std::string() : link.string();
}

std::vector<pid_t> processesInMountNamespace(const std::string& mountNamespace)
{
    std::vector<pid_t> found;
    for (const pid_t pid : allProcesses())
        if (!mountNamespace.empty() && mountNamespaceOf(pid) == mountNamespace)
            found.push_back(pid);
    return found;
}

}  // namespace LightDmRig
