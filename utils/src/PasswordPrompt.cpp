#include "utils/PasswordPrompt.h"

#include <termios.h>
#include <unistd.h>

#include <iostream>
#include <locale>

namespace {

class EchoOnAtExit {
public:
    EchoOnAtExit() { setEcho(false); }
    ~EchoOnAtExit() { setEcho(true); }
    EchoOnAtExit(const EchoOnAtExit&) = delete;
    EchoOnAtExit& operator=(const EchoOnAtExit&) = delete;
};

// Word extraction as operator>> does it, but one character at a time straight into the secure
// string: the standard extractor gathers characters in a stack buffer that nobody wipes.
void readWord(std::istream& in, SecureString& word)
{
    const std::istream::sentry skippedBlanks(in);
    if (!skippedBlanks)
        return;
    const auto& ctype = std::use_facet<std::ctype<char>>(in.getloc());
    std::streambuf* buffer = in.rdbuf();
    for (;;) {
        const auto next = buffer->sgetc();
        if (std::istream::traits_type::eq_int_type(next, std::istream::traits_type::eof())) {
            in.setstate(std::ios::eofbit);
            break;
        }
        const char c = std::istream::traits_type::to_char_type(next);
        if (ctype.is(std::ctype_base::space, c))
            break;
        word.push_back(c);
        buffer->sbumpc();
    }
    if (word.empty())
        in.setstate(std::ios::failbit);
}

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
    const EchoOnAtExit echoOff;
    std::cout << prompt << ": ";
    SecureString password;
    readWord(std::cin, password);
    std::cout << std::endl;
    return password;
}

std::optional<SecureString> askNewPassword(const std::string& user)
{
    SecureString first = readPassword("Enter new password for user " + user);
    if (!std::cin)
        return std::nullopt;
    const SecureString second = readPassword("Confirm new password");
    if (!std::cin || first != second)
        return std::nullopt;
    return first;
}
