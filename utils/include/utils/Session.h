#pragma once

// The systemd-logind session the process runs in and its seat. Never fail: empty when unknown.

#include <filesystem>
#include <string>

inline const std::filesystem::path kLogindSessionsDirectory{"/run/systemd/sessions/"};

// XDG_SESSION_ID as it stands, else the number of the last "session-N.scope" unit of loginctl.
std::string currentSessionId() noexcept;

// XDG_SEAT as it stands, else the SEAT= line of the current session's logind file.
std::string currentSeat() noexcept;

namespace details {
std::string currentSeat(const std::filesystem::path& sessionsDirectory) noexcept;
}  // namespace details
