#pragma once

#include <optional>
#include <string>

namespace Corvane {

// The translated warning for a certificate with the given whole days left (-1: expired), or no
// value when it is 30 days or more away.
std::optional<std::string> certificateExpiryWarning(int days);

}  // namespace Corvane
