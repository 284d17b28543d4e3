/*
 * Checks how the configuration enums are turned into JSON, read back from it, shown to the user
 * and parsed from plain strings. The two ways of reading differ on bad input: JSON conversion
 * quietly gives Invalid, while the fromString functions throw ConfigurationError with the rejected
 * text at the end. The last test loads the Russian messages and expects the same errors with their
 * fixed part translated.
 */
#include "corvane/ConfigEnums.h"

#include <gtest/gtest.h>

#include "corvane/Exceptions.h"
#include "utils/Translations.h"

using namespace Corvane;
using nlohmann::json;

namespace {

// Names the target enum explicitly, so one JSON value can be read as several enums in turn.
template <typename E>
E fromJson(const json& value)
{
    return value.get<E>();
}

// Gives the message of a ConfigurationError, or "no error" when the action returns, so a missing
// throw shows up as a text mismatch. An exception of another type passes through and fails the
// test.
std::string configurationErrorText(const std::function<void()>& action)
{
    try {
        action();
    } catch (const ConfigurationError& error) {
        return error.what();
    }
    return "no error";
}

}  // namespace

TEST(ConfigEnumsJson, everyValueRoundTripsAndInvalidIsNull)
{
    EXPECT_EQ(json(AuthType::Cert), "cert");
    EXPECT_EQ(json(AuthType::Passwd), "passwd");
    EXPECT_EQ(json(AuthType::Invalid), nullptr);
    EXPECT_EQ(json(LoginPolicy::None), "none");
    EXPECT_EQ(json(LoginPolicy::CertOnly), "certonly");
    EXPECT_EQ(json(LoginPolicy::CertAndPass), "certandpass");
    EXPECT_EQ(json(LoginPolicy::Invalid), nullptr);
    EXPECT_EQ(json(DisconnectAction::Lock), "lock");
    EXPECT_EQ(json(DisconnectAction::None), "none");
    EXPECT_EQ(json(DisconnectAction::Invalid), nullptr);
    // A number that matches no enumerator is written as null, just like Invalid.
    EXPECT_EQ(json(static_cast<AuthType>(7)), nullptr);

    // Invalid survives the round trip because it is written as null and null reads back as
    // Invalid.
    for (auto v : {AuthType::Cert, AuthType::Passwd, AuthType::Invalid})
        EXPECT_EQ(fromJson<AuthType>(json(v)), v);
    for (auto v : {LoginPolicy::None, LoginPolicy::CertOnly, LoginPolicy::CertAndPass, LoginPolicy::Invalid})
        EXPECT_EQ(fromJson<LoginPolicy>(json(v)), v);
    for (auto v : {DisconnectAction::Lock, DisconnectAction::None, DisconnectAction::Invalid})
        EXPECT_EQ(fromJson<DisconnectAction>(json(v)), v);
}

TEST(ConfigEnumsJson, anythingOutsideTheTableReadsAsInvalid)
{
    // Near misses in case and spacing, and values of other JSON types. The numbers 0 and 1 are
    // here because an enum's underlying value must not be accepted in place of its text.
    const json outside[] = {"CERT", "cert ", 0, 1, true, json::array(), json::object(), "", "unknown"};
    for (const json& value : outside) {
        // Adds the JSON value to a failure message, which would otherwise not tell which pass of
        // the loop failed.
        SCOPED_TRACE(value.dump());
        EXPECT_EQ(fromJson<AuthType>(value), AuthType::Invalid);
        EXPECT_EQ(fromJson<LoginPolicy>(value), LoginPolicy::Invalid);
        EXPECT_EQ(fromJson<DisconnectAction>(value), DisconnectAction::Invalid);
    }
    // Both enums use the text "none", but for different underlying values, 0 and 1, so the text
    // has to be looked up in the table of the enum being read.
    EXPECT_EQ(fromJson<LoginPolicy>("none"), LoginPolicy::None);
    EXPECT_EQ(fromJson<DisconnectAction>("none"), DisconnectAction::None);
    EXPECT_EQ(static_cast<int>(LoginPolicy::None), 0);
    EXPECT_EQ(static_cast<int>(DisconnectAction::None), 1);
}

TEST(ConfigEnumsText, displayTexts)
{
    // These are texts for people and differ from the JSON ones: Cert is "certificate" here but
    // "cert" in JSON. Invalid and numbers outside the enum share one text.
    EXPECT_EQ(authTypeToString(AuthType::Cert), "certificate");
    EXPECT_EQ(authTypeToString(AuthType::Passwd), "strong password");
    EXPECT_EQ(authTypeToString(AuthType::Invalid), "bad (unknown)");
    EXPECT_EQ(authTypeToString(static_cast<AuthType>(7)), "bad (unknown)");
    EXPECT_EQ(loginPolicyToString(LoginPolicy::None), "no policy");
    EXPECT_EQ(loginPolicyToString(LoginPolicy::CertOnly), "certificate only auth");
    EXPECT_EQ(loginPolicyToString(LoginPolicy::CertAndPass), "certificate and password auth");
    EXPECT_EQ(loginPolicyToString(LoginPolicy::Invalid), "bad (unknown)");
}

TEST(ConfigEnumsText, fromStringAcceptsOnlyExactJsonTexts)
{
    EXPECT_EQ(authTypeFromString("cert"), AuthType::Cert);
    EXPECT_EQ(authTypeFromString("passwd"), AuthType::Passwd);
    EXPECT_EQ(loginPolicyFromString("none"), LoginPolicy::None);
    EXPECT_EQ(loginPolicyFromString("certonly"), LoginPolicy::CertOnly);
    EXPECT_EQ(loginPolicyFromString("certandpass"), LoginPolicy::CertAndPass);

    // An empty string is an error too, and leaves the message ending right after the colon and
    // space.
    EXPECT_EQ(configurationErrorText([] { authTypeFromString(""); }), "Bad auth type provided: ");
    // The word "null" is no way to ask for Invalid, although a JSON null reads as it.
    EXPECT_EQ(configurationErrorText([] { authTypeFromString("null"); }), "Bad auth type provided: null");
    // Differs from the accepted "certonly" only in the capital O.
    EXPECT_EQ(configurationErrorText([] { loginPolicyFromString("certOnly"); }),
              "Bad login policy provided: certOnly");
}

TEST(ConfigEnumsText, fixedPartOfTheErrorIsTranslated)
{
    initTranslations("ru_RU.UTF-8", CORVANE_TEST_MESSAGES_DIR);
    // The rejected value is added as it was given, so "Bad" stays untranslated after the Russian
    // text.
    EXPECT_EQ(configurationErrorText([] { loginPolicyFromString("Bad"); }), "Указана неверная политика входа: Bad");
    EXPECT_EQ(configurationErrorText([] { authTypeFromString("x"); }), "Указан неверный тип аутентификации: x");
}
