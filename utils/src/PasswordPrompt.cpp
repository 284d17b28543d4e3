/*
 * Prompts on standard output and reads single words from standard input, with terminal echo off
 * while a password is typed. readPassword holds an EchoOnAtExit, so echo comes back on return and
 * on an exception alike.
 */
#include "utils/PasswordPrompt.h"

#include <termios.h>
#include <unistd.h>

#include <iostream>

namespace {

class EchoOnAtExit {
public:
    EchoOnAtExit() { setEcho(false); }
    ~EchoOnAtExit() { setEcho(true); }
    EchoOnAtExit(const EchoOnAtExit&) = delete;
    EchoOnAtExit& operator=(const EchoOnAtExit&) = delete;
};

}  // namespace

void setEcho(bool on)
{
    termios settings{};
    if (::tcgetattr(STDIN_FILENO, &settings) != 0)
        return;  // not a terminal
    if (on)
        settings.c_lflag |= ECHO;
    else
        settings.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    ::tcsetattr(STDIN_FILENO, TCSANOW, &settings);
}

std::string promptInput(const std::string& prompt)
{
    std::cout << prompt << ": ";
    std::string word;
    std::cin >> word;
    return word;
}

SecureString readPassword(const std::string& prompt)
{
    // Made before the prompt appears, so that characters typed at once are not echoed.
    const EchoOnAtExit echoOff;
    std::cout << prompt << ": ";
    SecureString password;
    std::cin >> password;
    // The user's Enter was not echoed either, so the line is ended here.
    std::cout << std::endl;
    return password;
}

std::optional<SecureString> askNewPassword(const std::string& user)
{
    SecureString first = readPassword("Enter new password for user " + user);
    // Ended or failed input skips the second prompt.
    if (!std::cin)
        return std::nullopt;
    const SecureString second = readPassword("Confirm new password");
    if (!std::cin || first != second)
        return std::nullopt;
    return first;
}
