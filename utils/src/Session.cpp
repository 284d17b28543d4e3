#include "utils/Session.h"

#include <boost/regex.hpp>

#include <algorithm>

#include "utils/Commands.h"
#include "utils/Files.h"

namespace {

constexpr const char* kLoginctlCommand = "loginctl session-status | grep -w 'Unit:'";

// Group 1 of the first match, or empty.
std::string firstGroup(const std::string& text, const char* expression)
{
    boost::smatch match;
    if (boost::regex_search(text, match, boost::regex(expression)) && match[1].matched)
        return match[1].str();
    return std::string();
}

// Only such an id may become a file name: no separators, no "..".
bool isPlainToken(const std::string& id)
{
    const auto asciiAlnum = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    return !id.empty() && std::all_of(id.begin(), id.end(), asciiAlnum);
}

}  // namespace

std::string currentSessionId() noexcept
{
    try {
        if (std::string id = getEnv("XDG_SESSION_ID"); !id.empty())
            return id;
        // The greedy ".*" spans lines, so the last scope of that form wins.
        return firstGroup(runCommand(kLoginctlCommand).second, R"(.*session-(\d+)\.scope.*)");
    } catch (...) {
        return std::string();
    }
}

std::string currentSeat() noexcept { return details::currentSeat(kLogindSessionsDirectory); }

namespace details {

std::string currentSeat(const std::filesystem::path& sessionsDirectory) noexcept
{
    try {
        if (std::string seat = getEnv("XDG_SEAT"); !seat.empty())
            return seat;
        const std::string id = currentSessionId();
        if (!isPlainToken(id))
            return std::string();
        return firstGroup(readFileContents(sessionsDirectory / id), R"(^SEAT=(\w+)$)");
    } catch (...) {
        return std::string();
    }
}

}  // namespace details
