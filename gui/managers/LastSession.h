#pragma once

namespace Managers {

// The session name last chosen in the greeter, UTF-8 without a line end; the PAM bridge writes
// it, the users service reads it back.
inline constexpr const char* defaultLastSessionFile = "/var/corvane/last_user_session";

}  // namespace Managers
