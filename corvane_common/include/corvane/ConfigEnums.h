#pragma once

// The per-account choices of the configuration model. Each has an invalid value that stands for
// any JSON value outside its table; reading JSON never fails on them.

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace Corvane {

enum class AuthType : std::uint32_t { Cert = 0, Passwd = 1, Invalid = 2 };
enum class LoginPolicy : std::uint32_t { None = 0, CertOnly = 1, CertAndPass = 2, Invalid = 3 };
enum class DisconnectAction : std::uint32_t { Lock = 0, None = 1, Invalid = 2 };

// The first pair is the fallback in both directions, so the invalid value reads and writes as null.
NLOHMANN_JSON_SERIALIZE_ENUM(AuthType, {
    {AuthType::Invalid, nullptr},
    {AuthType::Cert, "cert"},
    {AuthType::Passwd, "passwd"},
})
NLOHMANN_JSON_SERIALIZE_ENUM(LoginPolicy, {
    {LoginPolicy::Invalid, nullptr},
    {LoginPolicy::None, "none"},
    {LoginPolicy::CertOnly, "certonly"},
    {LoginPolicy::CertAndPass, "certandpass"},
})
NLOHMANN_JSON_SERIALIZE_ENUM(DisconnectAction, {
    {DisconnectAction::Invalid, nullptr},
    {DisconnectAction::Lock, "lock"},
    {DisconnectAction::None, "none"},
})

// Untranslated display texts; "bad (unknown)" for every value outside the table.
std::string_view authTypeToString(AuthType type);
std::string_view loginPolicyToString(LoginPolicy policy);

// Exact, case-sensitive match of a JSON text; anything else throws ConfigurationError.
AuthType authTypeFromString(const std::string& text);
LoginPolicy loginPolicyFromString(const std::string& text);

}  // namespace Corvane
