/*
 * Exercises reading, writing and removing the users description on a token backed by SoftHSM2.
 * Each check has two views: the token class under test, obtained from makeToken, and raw sessions
 * that create or list data objects directly. The object is recognised by its label together with
 * its application, and its value is the compact JSON of the table. Because the raw listing never
 * logs in, finding the value there also proves that the object is public.
 */
#include "SoftHsmToken.h"
#include "ThrownMessage.h"

#include "corvane/Exceptions.h"
#include "kestova/pkcs11/Object.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace Corvane;
using CorvaneTest::thrownMessage;
using CorvaneTest::TokenOnSoftHsm;
using SoftHsm::Fixture;
namespace p11 = kestova::pkcs11;
using p11::AttributeOf;
using p11::AttributeType;

// This table and the next differ in size and content, so a value left over from an earlier write
// cannot pass for the new one.
const TokenUsersDesc kFirst({{"ivan",
                              TokenUsersDesc::DomainDesc{"corp.example"},
                              AuthType::Cert,
                              DisconnectAction::Lock,
                              {0x0a, 0xff}}});
const TokenUsersDesc
    kSecond({{"anna", TokenUsersDesc::HostDesc{"h1"}, AuthType::Passwd, DisconnectAction::None, {0x01, 0x02}},
             {"petr", TokenUsersDesc::HostDesc{"h2"}, AuthType::Cert, DisconnectAction::Lock, {0x03}}});

// SoftHSM2 makes data objects private by default, which is what the explicit public flag of the
// users-description object is tested against.
class UsersDescObject : public TokenOnSoftHsm {
protected:
    // A data object of the test's own making, public and without the value's checks.
    void addDataObject(const std::string& label, const std::string& application, const std::string& value)
    {
        auto session = rawSession();
        session.login(Fixture::kUserPin, p11::UserType::user);
        // The token flag makes the object outlast this session, and the cleared private flag lets
        // sessions without log-in find it.
        session.createObject(p11::AttributeMap(
            AttributeOf<AttributeType::class_>(p11::ObjectClass::data),
            AttributeOf<AttributeType::token>(true), AttributeOf<AttributeType::private_>(false),
            AttributeOf<AttributeType::label>(label), AttributeOf<AttributeType::application>(application),
            AttributeOf<AttributeType::value>(std::vector<std::uint8_t>(value.begin(), value.end()))));
        // PKCS#11 shares the log-in state among an application's sessions with a token, so it is
        // ended here before other sessions look at the object without one.
        session.logout();
    }

    // The values of every data object with that label and application that a session without
    // log-in sees, in the module's order.
    std::vector<std::string> publicValues(const std::string& label = "publicAuthDesc",
                                          const std::string& application = "corvane")
    {
        // No log-in follows, so a private object would be missing from the result.
        auto session = rawSession();
        std::vector<std::string> values;
        // The template matches all three attributes at once, and each match is returned: a
        // duplicate gives two elements and an absent object an empty vector.
        for (const auto& object :
             session.findObjects(p11::AttributeMap(AttributeOf<AttributeType::class_>(p11::ObjectClass::data),
                                                   AttributeOf<AttributeType::label>(label),
                                                   AttributeOf<AttributeType::application>(application)))) {
            const auto read = object.getAttributes({AttributeType::value});
            const auto& value =
                dynamic_cast<const AttributeOf<AttributeType::value>&>(*read.find(AttributeType::value));
            values.emplace_back(value.value().begin(), value.value().end());
        }
        return values;
    }
};

TEST_F(UsersDescObject, ATokenWithoutTheObjectReadsEmptyAndRemovesNothing)
{
    const auto token = makeToken();
    // A missing object means an empty table, not an error, and the removal below must likewise
    // pass without throwing.
    EXPECT_TRUE(token->readUsersDesc().users().empty());
    token->removeUsersDesc();
    EXPECT_TRUE(publicValues().empty());
}

TEST_F(UsersDescObject, WrittenDescriptionIsPublicAndReadsBackFromAFreshSession)
{
    makeToken()->writeUsersDesc(kFirst);
    // Exactly the compact JSON, no terminator, visible to a session that never logged in.
    EXPECT_EQ(publicValues(), std::vector<std::string>{kFirst.serialize()});

    // A second token object does the reading, so nothing remembered by the writer can supply the
    // answer.
    const auto fresh = makeToken();
    EXPECT_EQ(fresh->readUsersDesc().users(), kFirst.users());
    // Reading must not log in as a side effect.
    EXPECT_FALSE(fresh->isUserLoggedIn());
}

TEST_F(UsersDescObject, WritingAgainReplacesTheOneObject)
{
    const auto token = makeToken();
    token->writeUsersDesc(kFirst);
    token->writeUsersDesc(kSecond);
    // Comparing with a one-element vector checks the number of objects as well as the value.
    EXPECT_EQ(publicValues(), std::vector<std::string>{kSecond.serialize()});
    EXPECT_EQ(makeToken()->readUsersDesc().users(), kSecond.users());

    // Writing an empty table keeps an object whose value is an empty JSON array; only
    // removeUsersDesc takes the object away.
    token->writeUsersDesc(TokenUsersDesc());
    EXPECT_EQ(publicValues(), std::vector<std::string>{TokenUsersDesc().serialize()});
    EXPECT_TRUE(token->readUsersDesc().users().empty());
}

TEST_F(UsersDescObject, TwoObjectsAreAmbiguousUntilRemoved)
{
    addDataObject("publicAuthDesc", "corvane", kFirst.serialize());
    addDataObject("publicAuthDesc", "corvane", kSecond.serialize());
    const auto token = makeToken();
    // With two candidates the read refuses to choose, even though each value is valid by itself.
    EXPECT_EQ(thrownMessage<BadTokenContent>([&] { token->readUsersDesc(); }),
              "publicAuthDesc object is ambiguous. There is more than one instance of this object on token");

    // Removal takes all matching objects, which is the way out of the ambiguous state.
    token->removeUsersDesc();
    EXPECT_TRUE(publicValues().empty());
    EXPECT_TRUE(token->readUsersDesc().users().empty());
}

TEST_F(UsersDescObject, ObjectsOfAnotherLabelOrApplicationAreLeftAlone)
{
    // A valid description with two users: if a foreign object were read by mistake, users would
    // appear in the result instead of a parse error.
    const std::string foreign = kSecond.serialize();
    addDataObject("publicAuthDesc", "other", foreign);
    // The longer label would be caught by a prefix match, so it shows that labels are compared
    // whole.
    addDataObject("publicAuthDescX", "corvane", foreign);
    const auto token = makeToken();
    EXPECT_TRUE(token->readUsersDesc().users().empty());

    token->writeUsersDesc(kFirst);
    EXPECT_EQ(token->readUsersDesc().users(), kFirst.users());
    token->removeUsersDesc();
    EXPECT_TRUE(publicValues().empty());
    EXPECT_EQ(publicValues("publicAuthDesc", "other"), std::vector<std::string>{foreign});
    EXPECT_EQ(publicValues("publicAuthDescX", "corvane"), std::vector<std::string>{foreign});
}

TEST_F(UsersDescObject, ADamagedValueIsAConfigurationErrorAndStaysOnTheToken)
{
    // The text breaks off after a member name, so the JSON parser meets the end of input.
    addDataObject("publicAuthDesc", "corvane", "[{\"login\":");
    const auto token = makeToken();
    const std::string text = thrownMessage<ConfigurationError>([&] { token->readUsersDesc(); });
    EXPECT_EQ(text.rfind("Can't parse users description on token:\n", 0), 0u) << text;
    // A failed read leaves the value in place, neither removed nor rewritten.
    EXPECT_EQ(publicValues(), std::vector<std::string>{"[{\"login\":"});
}

} // namespace
