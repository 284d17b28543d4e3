#pragma once

// Shell commands through popen. The command line goes to the shell exactly as given: callers
// quote any text from outside the program, or pass only values they have checked.

#include <string>
#include <utility>

// {raw pclose status, everything the command wrote to its standard output, NUL bytes included}.
// Standard error is not captured. Throws std::runtime_error "popen() failed!".
std::pair<int, std::string> runCommand(const std::string& command);

// Feeds the input (up to its first NUL) to the command's standard input; returns the pclose status.
// A command that does not read its input never kills the caller through SIGPIPE.
int runCommandWithInput(const std::string& command, const std::string& input);
