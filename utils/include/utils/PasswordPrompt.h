#pragma once

// Console prompts of the suite's command-line tools, on the standard streams and terminal.

#include <optional>
#include <string>

#include "utils/SecureString.h"

// Switches the terminal echo of standard input; nothing happens when it is not a terminal.
void setEcho(bool on);

// Writes "<prompt>: " and reads one word with echo as it is.
std::string promptInput(const std::string& prompt);

// Writes "<prompt>: " and reads one word with echo off; echo is on afterwards in any case.
// End of input leaves it empty and std::cin failed.
SecureString readPassword(const std::string& prompt);

// Asks twice; the password when both entries agree, else empty. End of input or a failed read
// is never taken for an agreed (empty) password.
std::optional<SecureString> askNewPassword(const std::string& user);
