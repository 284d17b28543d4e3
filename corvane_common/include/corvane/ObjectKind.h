#pragma once

#include <cstdint>

namespace Corvane {

// The kinds of an account's objects that a token counts by the account's id; any other value
// counts every object the session can see.
enum class ObjectKind : std::int32_t {
    Certificate = 0,
    PublicKey = 1,
    PrivateKey = 2,
    StrongPassword = 3,
};

}  // namespace Corvane
