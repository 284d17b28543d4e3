/*
 * Converts authentication types and login policies to display text, and parses text back into
 * them. The display phrases live in the switches, while parsing relies on the enums' JSON mapping,
 * so a new enumerator needs both.
 */
#include "corvane/ConfigEnums.h"

#include "corvane/Exceptions.h"
#include "utils/Translations.h"

namespace Corvane {

namespace {
constexpr std::string_view kUnknown = "bad (unknown)";
}

// The view refers to static text, so it stays valid after the call.
std::string_view authTypeToString(AuthType type)
{
    switch (type) {
    case AuthType::Cert:
        return "certificate";
    case AuthType::Passwd:
        return "strong password";
    // Invalid has no case of its own and ends here, giving text instead of an exception.
    default:
        return kUnknown;
    }
}

std::string_view loginPolicyToString(LoginPolicy policy)
{
    switch (policy) {
    case LoginPolicy::None:
        return "no policy";
    case LoginPolicy::CertOnly:
        return "certificate only auth";
    case LoginPolicy::CertAndPass:
        return "certificate and password auth";
    default:
        return kUnknown;
    }
}

AuthType authTypeFromString(const std::string& text)
{
    // The JSON table is the one list of valid texts; only its invalid value is refused.
    if (const auto type = nlohmann::json(text).get<AuthType>(); type != AuthType::Invalid)
        return type;
    throw ConfigurationError(translateText("Bad auth type provided: ") + text);
}

LoginPolicy loginPolicyFromString(const std::string& text)
{
    // Text that the mapping turns into Invalid falls through to the exception.
    if (const auto policy = nlohmann::json(text).get<LoginPolicy>(); policy != LoginPolicy::Invalid)
        return policy;
    throw ConfigurationError(translateText("Bad login policy provided: ") + text);
}

}  // namespace Corvane
