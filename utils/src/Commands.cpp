#include "utils/Commands.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <stdexcept>

#include "SigpipeBlock.h"

namespace {

FILE* openCommand(const std::string& command, const char* mode)
{
    FILE* stream = ::popen(command.c_str(), mode);
    if (!stream)
        throw std::runtime_error("popen() failed!");
    return stream;
}

}  // namespace

std::pair<int, std::string> runCommand(const std::string& command)
{
    FILE* stream = openCommand(command, "r");
    std::string output;
    char buffer[4096];
    // Plain reads of the descriptor keep NUL bytes, which line-oriented reading would cut.
    for (;;) {
        const ssize_t n = ::read(::fileno(stream), buffer, sizeof buffer);
        if (n > 0)
            output.append(buffer, static_cast<std::size_t>(n));
        else if (n == 0 || errno != EINTR)
            break;
    }
    return {::pclose(stream), std::move(output)};
}

int runCommandWithInput(const std::string& command, const std::string& input)
{
    FILE* stream = openCommand(command, "w");
    // Blocked only after popen, so that the command itself keeps the default SIGPIPE.
    SigpipeBlock sigpipeBlocked;
    std::fputs(input.c_str(), stream);
    return ::pclose(stream);
}
