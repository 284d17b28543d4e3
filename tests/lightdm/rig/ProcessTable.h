#pragma once

#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace LightDmRig {

// A process as /proc shows it at one moment.
struct ProcessEntry {
    pid_t pid = 0;
    pid_t parent = 0;
    // The first word of its command line; empty once the process has given up its memory.
    std::string program;
    // A zombie, or on its way to being one (exiting, or writing its core): it runs no more of its
    // program, though its command line may still be there.
    bool ending = false;
};

// The process's entry; none when there is no such process.
std::optional<ProcessEntry> readProcess(pid_t pid);

// Whether the process exists and is not ending.
bool stillRunning(pid_t pid);

// The grandchildren of the ancestor that run the program and are not ending. Not among them: a
// child that such a process forked, which runs the program's image until it execs its own, and
// a process that ended or is ending, whose entry may stay for a while.
std::vector<pid_t> grandchildrenRunning(pid_t ancestor, const std::string& program);

// The mount namespace the process is in, as /proc names it ("mnt:[4026532301]"); empty when
// there is no such process or it has ended.
std::string mountNamespaceOf(pid_t pid);

// The processes in the mount namespace, by /proc's name of it.
std::vector<pid_t> processesInMountNamespace(const std::string& mountNamespace);

}  // namespace LightDmRig
