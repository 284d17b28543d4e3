#pragma once

// One program started directly (no shell) under given user and group ids, with its standard
// input, output and error on pipes, for a conversation: read lines, wait for a prompt, answer.

#include <sys/types.h>

#include <string>
#include <vector>

class ChildProcess {
public:
    // Throws std::runtime_error "Can't create pipe" or "Can't fork". Failures inside the child
    // (ids, groups, exec) end it with exit code 1 and a text on its standard error.
    // When uid is not the caller's, the supplementary groups are reset: to the account's groups
    // with setGroups, else to gid alone.
    ChildProcess(const std::string& program, const std::vector<std::string>& arguments, uid_t uid, gid_t gid,
                 bool setGroups);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;  // owns the child and its descriptors
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Closes the child's input and waits; exit code, or 1 when a signal ended the child.
    int wait();
    // Reaps the child without blocking if it has ended.
    bool isFinished();
    // Sends SIGINT while the child has not been reaped; afterwards does nothing.
    void interrupt();

    // A write to a child that no longer reads fails quietly.
    void writeInput(const std::string& text);
    // One chunk of output (bytes as read, NULs kept); empty at end of output.
    std::string readOutput();
    // One line without its line feed; what is left at end of output, possibly empty.
    std::string readLine();
    // Output up to a chunk whose trimmed text ends in ':', in lower case; empty at end of output.
    std::string waitForPrompt();
    // All of standard error up to its end.
    std::string readErrors();

private:
    int reap(int options);
    static int exitCode(int status);

    int input_ = -1;
    int output_ = -1;
    int errors_ = -1;
    pid_t pid_ = -1;
    bool finished_ = false;
    int status_ = 0;
    std::string pending_;
};
