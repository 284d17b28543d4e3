#pragma once

// The token work that the screens run on Qt's global thread pool. Each task takes everything it
// needs as arguments (taken on the main thread) and captures every failure in its result, which
// the main thread dispatches.

#include "utils/SecureString.h"

#include <exception>
#include <memory>
#include <optional>
#include <string>

namespace Corvane {
class Token;
}

namespace Widgets {

struct PinCheckResult {
    std::exception_ptr error;  // empty: the token took the PIN (or there was no token to ask)
    // After a refused PIN, the attempts the token still allows, when it tells them.
    std::optional<unsigned long> attemptsLeft;
};

// The PIN check before PAM is involved: logs out of the token, logs in as user with the PIN and
// logs out again, holding the token's task lock throughout. Without a token id (a password
// log-in) there is nothing to check.
PinCheckResult verifyTokenPin(const std::optional<std::string>& tokenId, const SecureString& pin);

// What an unblock attempt changed in the token's state, for the token monitor's description.
enum class TokenStateChange { None, UserPinUnblocked, AdminPinBlocked };

struct UnblockResult {
    std::exception_ptr error;  // empty on success
    bool adminPinBlocked = false;
    TokenStateChange change = TokenStateChange::None;
};

// Sets a new user PIN with the administrator PIN and unblocks the user PIN the way the token's
// model allows, holding the token's task lock. The administrator log-in always ends before this
// returns. describedId is the id of the token description the screen shows; the state change
// applies only when it is the token's own.
UnblockResult unblockUserPin(const std::shared_ptr<Corvane::Token>& token, const SecureString& adminPin,
                             const SecureString& newPin, const std::string& describedId);

}  // namespace Widgets
