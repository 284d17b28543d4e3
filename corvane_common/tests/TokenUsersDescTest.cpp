/*
 * Checks the table of token users from three sides: its JSON text form, its in-memory operations,
 * and the choice of login names that apply to one host. Parse cases compare whole record vectors
 * or whole error texts, so record order and wording are both pinned. The two record builders fill
 * in fixed fields, which is why the JSON literals keep repeating the same action and object id.
 * The fixture at the end adds a temporary directory and an installed fake application, so that the
 * host id and the local users come from real files.
 */
#include "FakeApplication.h"
#include "ThrownMessage.h"
#include "corvane/Exceptions.h"
#include "corvane/TokenUsersDesc.h"
#include "testsupport/TempDir.h"
#include "utils/Files.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <locale>

namespace {

using namespace Corvane;
using CorvaneTest::thrownMessage;
using Domain = TokenUsersDesc::DomainDesc;
using Host = TokenUsersDesc::HostDesc;

// Ends with a newline, so the detail starts on a line of its own. Failures raised by add or
// serialize carry the same kind of detail without this prefix.
const std::string kHeader = "Can't parse users description on token:\n";

TokenUserDesc domainUser(std::string login, std::string domain, AuthType auth = AuthType::Cert)
{
    // The two bytes match "0aff" in the JSON literals, and Lock matches "lock", so a parsed record
    // can be compared with this one as a whole.
    return {std::move(login), Domain{std::move(domain)}, auth, DisconnectAction::Lock, {0x0a, 0xff}};
}

TokenUserDesc hostUser(std::string login, std::string hostId, AuthType auth = AuthType::Passwd)
{
    // Counterpart in JSON: "object_id":"01" and "disconnect_action":"none". The defaults differ
    // from those of domainUser in each field, so a mixed-up record shows in a comparison.
    return {std::move(login), Host{std::move(hostId)}, auth, DisconnectAction::None, {0x01}};
}

std::string parseError(const std::string& text)
{
    return thrownMessage<ConfigurationError>([&] { TokenUsersDesc::parse(text); });
}

TEST(TokenUsersDescParse, ReadsRecordsFromArraysObjectsAndNull)
{
    struct Case {
        const char* text;
        std::vector<TokenUserDesc> expected;
    };
    // Hex digits are read in either case: "0AFF" and "0aff" both give the bytes 0x0a, 0xff. The
    // extra member "x" is ignored, and null and {} count as an empty table just as [] does.
    const Case cases[] = {
        {"[]", {}},
        {"null", {}},
        {"{}", {}},
        {R"([{"login":"ivan","domain":"corp.example","auth_type":"cert","disconnect_action":"lock","object_id":"0AFF"}])",
         {domainUser("ivan", "corp.example")}},
        {R"([{"login":"anna","host_id":"h1","auth_type":"passwd","disconnect_action":"none","object_id":"01","x":1}])",
         {hostUser("anna", "h1")}},
        // Object members are taken in ascending order of their names, which are ignored.
        {R"({"b":{"login":"anna","host_id":"h1","auth_type":"passwd","disconnect_action":"none","object_id":"01"},
             "a":{"login":"ivan","domain":"corp.example","auth_type":"cert","disconnect_action":"lock","object_id":"0aff"}})",
         {domainUser("ivan", "corp.example"), hostUser("anna", "h1")}},
        // Both user types: the domain wins.
        {R"([{"login":"ivan","domain":"corp.example","host_id":"h1","auth_type":"cert","disconnect_action":"lock","object_id":"0aff"}])",
         {domainUser("ivan", "corp.example")}},
        // Host accounts compare byte for byte, so logins differing in case are two records.
        {R"([{"login":"anna","host_id":"h1","auth_type":"passwd","disconnect_action":"none","object_id":"01"},
             {"login":"ANNA","host_id":"h1","auth_type":"passwd","disconnect_action":"none","object_id":"01"}])",
         {hostUser("anna", "h1"), hostUser("ANNA", "h1")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Comparing vectors checks order too: in the object case "a" (ivan) must come before "b"
        // (anna), although "b" is written first.
        EXPECT_EQ(TokenUsersDesc::parse(c.text).users(), c.expected);
    }
}

// An unknown action is tolerated, unlike an unknown auth type, which makes the whole text fail.
// Only a missing disconnect_action member is an error, as the failure cases below show.
TEST(TokenUsersDescParse, KeepsAnUnknownDisconnectActionAsInvalid)
{
    // Each value is a complete JSON token with its own quotes where it needs them, so null and 0
    // go in as non-strings. "LOCK" shows that the names are matched with regard to case.
    for (const char* action : {R"("later")", "null", "0", R"("LOCK")"}) {
        SCOPED_TRACE(action);
        const auto table = TokenUsersDesc::parse(std::string(R"([{"login":"a","host_id":"h","auth_type":"cert",)") +
                                                 R"("object_id":"","disconnect_action":)" + action + "}]");
        // Stops here if the record was dropped, because the next line indexes element 0.
        ASSERT_EQ(table.users().size(), 1u);
        EXPECT_EQ(table.users()[0].disconnectAction, DisconnectAction::Invalid);
        // Invalid is written as null, which parse reads as Invalid again, so the record survives
        // another round trip. The original word, such as "later", is lost.
        EXPECT_EQ(table.serialize(),
                  R"([{"auth_type":"cert","disconnect_action":null,"host_id":"h","login":"a","object_id":""}])");
    }
}

// Full texts are compared, including those of nlohmann::json, so a library release that rewords
// its messages makes this test fail without any change in the parser.
TEST(TokenUsersDescParse, ReportsEveryFailureUnderItsHeader)
{
    struct Case {
        const char* text;
        std::string detail;
    };
    // Absent, mistyped and unacceptable values give different texts: without auth_type the library
    // reports 403, with 0 it reports 302, and "certificate" gets the parser's own message. In the
    // last case Ivan/Corp and iVAN/cORP fold to one key, and the message quotes the login of the
    // second record, the one refused.
    const Case cases[] = {
        {"", "[json.exception.parse_error.101] parse error at line 1, column 1: syntax error while parsing value - "
             "unexpected end of input; expected '[', '{', or a literal"},
        {"/**/[]", "[json.exception.parse_error.101] parse error at line 1, column 1: syntax error while parsing "
                   "value - invalid literal; last read: '/'"},
        {R"("text")", "[json.exception.type_error.304] cannot use at() with string"},
        {"[5]", "[json.exception.type_error.304] cannot use at() with number"},
        {R"([{"domain":"d"}])", "[json.exception.out_of_range.403] key 'login' not found"},
        {R"([{"login":7,"domain":"d"}])", "[json.exception.type_error.302] type must be string, but is number"},
        {R"([{"login":"ivan","auth_type":"cert","disconnect_action":"lock","object_id":"01"}])",
         "Unknown user type (domain or local) for: ivan"},
        {R"([{"login":"a","domain":null,"auth_type":"cert","disconnect_action":"lock","object_id":"01"}])",
         "[json.exception.type_error.302] type must be string, but is null"},
        {R"([{"login":"a","host_id":"h","disconnect_action":"lock","object_id":"01"}])",
         "[json.exception.out_of_range.403] key 'auth_type' not found"},
        {R"([{"login":"a","host_id":"h","auth_type":"cert","object_id":"01"}])",
         "[json.exception.out_of_range.403] key 'disconnect_action' not found"},
        // The object id is read before the auth type is judged.
        {R"([{"login":"a","host_id":"h","auth_type":"bad","disconnect_action":"lock"}])",
         "[json.exception.out_of_range.403] key 'object_id' not found"},
        {R"([{"login":"a","host_id":"h","auth_type":"certificate","disconnect_action":"lock","object_id":"01"}])",
         "Bad auth type provided: certificate"},
        {R"([{"login":"a","host_id":"h","auth_type":0,"disconnect_action":"lock","object_id":"01"}])",
         "[json.exception.type_error.302] type must be string, but is number"},
        {R"([{"login":"a","host_id":"h","auth_type":"CERT","disconnect_action":"lock","object_id":"01"}])",
         "Bad auth type provided: CERT"},
        {R"([{"login":"Ivan","domain":"Corp","auth_type":"cert","disconnect_action":"lock","object_id":"01"},
             {"login":"iVAN","domain":"cORP","auth_type":"cert","disconnect_action":"lock","object_id":"02"}])",
         "Record for user: \"iVAN\" already exists"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parseError(c.text), kHeader + c.detail);
    }
}

TEST(TokenUsersDescParse, RejectsObjectIdsThatAreNotHexadecimal)
{
    // Three ways to be wrong: an odd number of digits, a bad digit after a good one, and no good
    // digit at all.
    for (const char* id : {"abc", "0g", "zz"}) {
        SCOPED_TRACE(id);
        const std::string message = parseError(std::string(R"([{"login":"a","host_id":"h","auth_type":"cert",)") +
                                                R"("disconnect_action":"lock","object_id":")" + id + "\"}]");
        // A reverse search limited to position 0 is a starts-with test. The detail after the
        // header is left open here, unlike in the cases above.
        EXPECT_EQ(message.rfind(kHeader, 0), 0u);
    }
}

TEST(TokenUsersDescSerialize, WritesCompactSortedMembers)
{
    const TokenUsersDesc table({domainUser("ivan", "corp.example"), hostUser("anna", "h1")});
    // Members come out in name order whatever order the record fields have, with lower-case hex
    // and no spaces. A record has either "domain" or "host_id", never both.
    EXPECT_EQ(table.serialize(),
              R"([{"auth_type":"cert","disconnect_action":"lock","domain":"corp.example","login":"ivan","object_id":"0aff"},)"
              R"({"auth_type":"passwd","disconnect_action":"none","host_id":"h1","login":"anna","object_id":"01"}])");
    // An empty table is written as an array, not as null, though parse accepts both.
    EXPECT_EQ(TokenUsersDesc().serialize(), "[]");
    EXPECT_EQ(TokenUsersDesc::parse(table.serialize()).users(), table.users());
}

TEST(TokenUsersDescSerialize, KeepsNonAsciiTextAsItIs)
{
    // The escapes are UTF-8 for Cyrillic letters, two bytes each: four letters in the login and
    // three in the domain.
    const TokenUsersDesc table({domainUser("\xd0\xb8\xd0\xb2\xd0\xb0\xd0\xbd", "\xd0\xb4\xd0\xbe\xd0\xbc")});
    const std::string text = table.serialize();
    EXPECT_NE(text.find("\"login\":\"\xd0\xb8\xd0\xb2\xd0\xb0\xd0\xbd\""), std::string::npos);
    EXPECT_EQ(TokenUsersDesc::parse(text).users(), table.users());
}

TEST(TokenUsersDescSerialize, RefusesWhatParseWouldRefuse)
{
    // The constructor takes such a record without complaint; the auth type is judged only when the
    // table is written.
    const TokenUsersDesc invalidAuth({hostUser("anna", "h1", AuthType::Invalid)});
    EXPECT_EQ(thrownMessage<ConfigurationError>([&] { invalidAuth.serialize(); }), "Bad auth type provided: null");
    const TokenUsersDesc unnamedAuth({hostUser("anna", "h1", static_cast<AuthType>(7))});
    EXPECT_THROW(unnamedAuth.serialize(), ConfigurationError);
    // The byte 0xff cannot occur in UTF-8, so the JSON library refuses to write it. Its type_error
    // comes through as it is here, whereas parse turns library errors into ConfigurationError.
    const TokenUsersDesc badText({hostUser("\xff", "h1")});
    EXPECT_THROW(badText.serialize(), nlohmann::json::type_error);
}

TEST(TokenUsersDescTable, KeysDomainAccountsIgnoringCaseAndHostAccountsExactly)
{
    TokenUsersDesc table({domainUser("Ivan", "Corp"), hostUser("anna", "h1")});
    // Login and domain are both folded for the comparison, but the message quotes the login of the
    // record being added, not the stored "Ivan".
    EXPECT_EQ(thrownMessage<ConfigRecordAlreadyExists>([&] { table.add(domainUser("IVAN", "corp")); }),
              "Record for user: \"IVAN\" already exists");
    // Differs from the stored host account only in the case of the login, and the next one only in
    // the case of the host id. Either is enough for a new key.
    table.add(hostUser("Anna", "h1"));
    table.add(hostUser("anna", "H1"));
    table.add(hostUser("Ivan", "Corp"));  // a host account never shares a key with a domain account
    // Two records from the constructor plus three added; the refused one left nothing behind.
    EXPECT_EQ(table.users().size(), 5u);

    // The lookup folds case but returns the record as stored, with its original spelling.
    EXPECT_EQ(table.findUser("ivan", Domain{"CORP"}), domainUser("Ivan", "Corp"));
    EXPECT_FALSE(table.findUser("ANNA", Host{"h1"}));
}

// The two operations disagree on purpose of the test data: while "Ivan" is stored, "IVAN" can be
// neither removed nor added. A caller has to pass the stored spelling of the login to remove a
// record.
TEST(TokenUsersDescTable, RemoveComparesLoginsExactlyWhileAddIgnoresTheirCase)
{
    TokenUsersDesc table({domainUser("Ivan", "Corp")});
    const TokenUserDesc otherCase = domainUser("IVAN", "Corp");
    EXPECT_EQ(thrownMessage<RecordNotFoundAtConfig>([&] { table.remove(otherCase); }),
              "Record not found for user: \"IVAN\"");
    // The failed removal changed nothing, so the stored record still blocks this key.
    EXPECT_THROW(table.add(otherCase), ConfigRecordAlreadyExists);

    table.remove(domainUser("Ivan", "CORP"));  // the domain still compares ignoring case
    EXPECT_TRUE(table.users().empty());
}

TEST(TokenUsersDescTable, AddOrUpdateReplacesInPlaceWithTheNewCase)
{
    TokenUsersDesc table({hostUser("anna", "h1"), domainUser("ivan", "corp"), hostUser("petr", "h1")});
    // CORP folds to the stored corp, so this matches the record at index 1 and takes its place
    // there, bringing the new spelling and auth type with it.
    table.addOrUpdate(domainUser("ivan", "CORP", AuthType::Passwd));
    // No record has this key, so it is appended and lands at index 3.
    table.addOrUpdate(hostUser("olga", "h2"));
    ASSERT_EQ(table.users().size(), 4u);
    // std::get throws if the record had become a host account, so this also checks the kind of
    // user.
    EXPECT_EQ(std::get<Domain>(table.users()[1].userType).domain, "CORP");
    EXPECT_EQ(table.users()[1].authType, AuthType::Passwd);
    EXPECT_EQ(table.users()[3].login, "olga");
    EXPECT_NE(table.serialize().find(R"("domain":"CORP")"), std::string::npos);
}

// Upper-cases the Latin-1 letter e with acute, a byte that is negative as a char.
class LatinCtype : public std::ctype<char> {
protected:
    // Both sides of the comparison are char, so it holds whether char is signed or not. Other
    // characters go to the base facet.
    char do_toupper(char c) const override { return c == '\xe9' ? '\xc9' : std::ctype<char>::do_toupper(c); }
    // The facet has separate virtual functions for one character and for a range. Both are
    // overridden so that the folding gets the same answer whichever it calls.
    const char* do_toupper(char* begin, const char* end) const override
    {
        for (; begin != end; ++begin)
            *begin = do_toupper(*begin);
        return end;
    }
};

TEST(TokenUsersDescTable, FoldsCaseWithTheGlobalLocalesCharacterClasses)
{
    const TokenUsersDesc table({domainUser("ren\xe9", "corp")});
    EXPECT_FALSE(table.findUser("REN\xc9", Domain{"corp"}));  // the classic locale leaves the byte alone

    // The new locale takes ownership of the facet, so nothing deletes it here. Setting the global
    // locale returns the one before, which is needed to put it back.
    const std::locale previous = std::locale::global(std::locale(std::locale::classic(), new LatinCtype));
    // The result is kept and checked only after the global locale is restored, so that later tests
    // do not run under this facet.
    const bool found = table.findUser("REN\xc9", Domain{"corp"}).has_value();
    std::locale::global(previous);
    EXPECT_TRUE(found);
}

TEST(SelectUsersForHost, KeepsDomainAccountsAndThisHostsAccountsOfThisToken)
{
    const LocalUsersDesc local({{"anna", "token-1", {0x01}, AuthType::Passwd, "", LoginPolicy::None},
                                {"petr", "token-2", {0x02}, AuthType::Passwd, "", LoginPolicy::None}});
    const TokenUsersDesc description({
        hostUser("petr", "h1"),            // local record names another token
        domainUser("ivan", "corp"),        // always kept
        hostUser("anna", "h2"),            // another host
        hostUser("olga", "h1"),            // no local record
        hostUser("anna", "h1"),            // kept
        domainUser("anna", "corp"),        // kept, after the host account
        hostUser("ANNA", "h1"),            // local lookup is byte for byte
    });
    // The result follows the order of the description, not that of the local records. Domain
    // accounts appear as login@domain and host accounts as the bare login.
    EXPECT_EQ(selectUsersForHost(description, "token-1", "h1", local),
              (std::vector<std::string>{"ivan@corp", "anna", "anna@corp"}));
    // Switching the token swaps anna for petr, while anna@corp stays: the local record of the same
    // login has no say over a domain account.
    EXPECT_EQ(selectUsersForHost(description, "token-2", "h1", local),
              (std::vector<std::string>{"petr", "ivan@corp", "anna@corp"}));
    // An empty host id matches none of the host accounts here, so only the domain accounts remain.
    EXPECT_EQ(selectUsersForHost(description, "token-1", "", local),
              (std::vector<std::string>{"ivan@corp", "anna@corp"}));
}

// Gives each test its own directory and fake application, with the paths set but no file written.
class UsersForThisHost : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Only paths are assigned, so a test that writes nothing sees a missing configuration,
        // which the failure test relies on.
        files.config = dir / "corvane.conf";
        files.caCertificate = dir / "ca.pem";
        application->localUsersFile = dir / "localAuthDesc";
    }

    // Declared first and so destroyed last, after the application that holds a path inside it.
    TestSupport::TempDir dir;
    GlobalConfigFiles files;
    CorvaneTest::InstalledFakeApplication application;
};

TEST_F(UsersForThisHost, ReadsTheHostIdAndTheApplicationsLocalUsers)
{
    writeFileContents(files.config, R"({"host_id":"h1","domain_type":"none"})");
    writeFileContents(application->localUsersFile,
                      R"([{"login":"anna","token_id":"token-1","object_id":"01","auth_type":"passwd"}])");
    const TokenUsersDesc description({hostUser("anna", "h1"), domainUser("ivan", "corp")});
    EXPECT_EQ(usersForThisHost(description, "token-1", files), (std::vector<std::string>{"anna", "ivan@corp"}));
    // One call loads the local users once, not once for each host account.
    EXPECT_EQ(application->localUsersLoads, 1);
}

TEST_F(UsersForThisHost, PassesTheLoadersFailuresEvenForAnEmptyDescription)
{
    // Without a configuration file the call fails before it asks for the local users, as the count
    // of 0 below shows. The empty description does not shortcut the reading, though no record
    // needs the host id.
    EXPECT_THROW(usersForThisHost(TokenUsersDesc(), "token-1", files), ConfigFileNotFound);
    EXPECT_EQ(application->localUsersLoads, 0);

    writeFileContents(files.config, "{}");
    // The array is valid JSON, but its element is a number where a record is expected.
    writeFileContents(application->localUsersFile, "[1]");
    EXPECT_THROW(usersForThisHost(TokenUsersDesc(), "token-1", files), ConfigurationError);
}

}  // namespace
