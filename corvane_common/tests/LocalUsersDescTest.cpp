/*
 * Checks the local users table from text to records and back: parsing, serializing, editing, file
 * load and save, and the printed reports. The two record builders give the values a test expects,
 * while recordWith gives JSON text for the same kind of record, so parsed users can be compared
 * field by field with built ones. Errors are compared by message, and the ones raised while
 * parsing carry a common header that those from serializing or editing a table do not.
 */
#include "ThrownMessage.h"
#include "corvane/Exceptions.h"
#include "corvane/LocalUsersDesc.h"
#include "testsupport/TempDir.h"
#include "utils/Files.h"

#include <gtest/gtest.h>

namespace {

using namespace Corvane;
using CorvaneTest::thrownMessage;

// Goes in front of the detail text when parsing or loading fails. The serialize, add and remove
// tests expect their messages without it.
const std::string kHeader = "Can't parse local users description:\n";

// The token and the object id bytes match the text in recordWith: 0x0a, 0xff is written as "0aff",
// so the leading zero of a small byte must survive. Change both helpers together.
LocalUserDesc certUser(std::string login, LoginPolicy policy = LoginPolicy::CertOnly)
{
    return {std::move(login), "token-1", {0x0a, 0xff}, AuthType::Cert, "-----CERT-----", policy};
}

// The empty certificate and LoginPolicy::None are what parsing leaves in a password account, so a
// parsed record equals this one even when its text had a certificate.
LocalUserDesc passwdUser(std::string login)
{
    return {std::move(login), "token-2", {0x01}, AuthType::Passwd, "", LoginPolicy::None};
}

// A record text with the given members after the three that every record needs.
std::string recordWith(const std::string& login, const std::string& members)
{
    // Both arguments are pasted in unescaped. The members must not be empty, since a comma already
    // stands before them, and the login must not hold quotes or backslashes.
    return R"({"login":")" + login + R"(","token_id":"token-1","object_id":"0aff",)" + members + "}";
}

TEST(LocalUsersDescParse, ReadsRecordsFromArraysObjectsAndNull)
{
    // Users are compared as an ordered list, so each case also fixes the order in which records
    // come out.
    struct Case {
        std::string text;
        std::vector<LocalUserDesc> expected;
    };
    // Used both as an array element and as an object member, to show that the two containers give
    // the same record.
    const std::string cert = recordWith("ivan", R"("auth_type":"cert","cert":"-----CERT-----","login_policy":"certonly")");
    // In the object case the keys "z" and "a" do not become logins. They do set the order: the
    // JSON library walks object members sorted by key, so anna under "a" precedes ivan under "z"
    // although written later. The unknown member "x" is ignored.
    const Case cases[] = {
        {"[]", {}},
        {"null", {}},
        {"{}", {}},
        {"[" + cert + "]", {certUser("ivan")}},
        {"[" + recordWith("ivan", R"("auth_type":"cert","cert":"-----CERT-----","login_policy":"certandpass","x":1)") + "]",
         {certUser("ivan", LoginPolicy::CertAndPass)}},
        // A password account's certificate is dropped.
        {R"([{"login":"anna","token_id":"token-2","object_id":"01","auth_type":"passwd","cert":"C"}])", {passwdUser("anna")}},
        {R"({"z":)" + cert + R"(,"a":{"login":"anna","token_id":"token-2","object_id":"01","auth_type":"passwd"}})",
         {passwdUser("anna"), certUser("ivan")}},
        // Logins compare byte for byte.
        {R"([{"login":"anna","token_id":"token-2","object_id":"01","auth_type":"passwd"},)"
         R"({"login":"Anna","token_id":"token-2","object_id":"01","auth_type":"passwd"}])",
         {passwdUser("anna"), passwdUser("Anna")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(LocalUsersDesc::parse(c.text).users(), c.expected);
    }
}

TEST(LocalUsersDescParse, ReportsEveryFailureUnderItsHeader)
{
    // The detail is the message without the common header, which the loop puts in front.
    struct Case {
        std::string text;
        std::string detail;
    };
    // Valid alone; the last case lists it twice to provoke the duplicate login error.
    const std::string passwd = R"({"login":"anna","token_id":"t","object_id":"01","auth_type":"passwd"})";
    // Where several things are missing, the message shows which is looked up first: with just a
    // token_id, the absent login is reported and not the absent object_id. Auth type and policy
    // names are case-sensitive, so "Passwd" and "certOnly" are refused. The bracketed texts come
    // from the JSON library and are matched in full, so a library update that rewords them breaks
    // these cases.
    const Case cases[] = {
        {"", "[json.exception.parse_error.101] parse error at line 1, column 1: syntax error while parsing value - "
             "unexpected end of input; expected '[', '{', or a literal"},
        {"true", "[json.exception.type_error.304] cannot use at() with boolean"},
        {R"([{"token_id":"t"}])", "[json.exception.out_of_range.403] key 'login' not found"},
        {R"([{"login":"a","object_id":"01"}])", "[json.exception.out_of_range.403] key 'token_id' not found"},
        {R"([{"login":"a","token_id":"t"}])", "[json.exception.out_of_range.403] key 'object_id' not found"},
        {R"([{"login":"a","token_id":[],"object_id":"01"}])", "[json.exception.type_error.302] type must be string, but is array"},
        {"[" + recordWith("a", R"("cert":"C")") + "]", "[json.exception.out_of_range.403] key 'auth_type' not found"},
        {"[" + recordWith("a", R"("auth_type":"password")") + "]", "Bad auth type provided: password"},
        {"[" + recordWith("a", R"("auth_type":null)") + "]", "[json.exception.type_error.302] type must be string, but is null"},
        {"[" + recordWith("a", R"("auth_type":"cert","login_policy":"certonly")") + "]",
         "[json.exception.out_of_range.403] key 'cert' not found"},
        {"[" + recordWith("a", R"("auth_type":"cert","cert":"C")") + "]",
         "[json.exception.out_of_range.403] key 'login_policy' not found"},
        {"[" + recordWith("a", R"("auth_type":"cert","cert":"C","login_policy":"none")") + "]", "No login policy provided"},
        {"[" + recordWith("a", R"("auth_type":"cert","cert":"C","login_policy":"certOnly")") + "]",
         "Bad login policy provided: certOnly"},
        {"[" + recordWith("a", R"("auth_type":"cert","cert":"C","login_policy":null)") + "]",
         "[json.exception.type_error.302] type must be string, but is null"},
        {"[" + recordWith("a", R"("auth_type":"passwd","login_policy":null)") + "]",
         "Login policy provided with non-cert auth type"},
        // A valid policy is refused as well: its presence is the fault, whatever it says.
        {"[" + recordWith("a", R"("auth_type":"passwd","login_policy":"certonly")") + "]",
         "Login policy provided with non-cert auth type"},
        {"[" + recordWith("a", R"("auth_type":"Passwd")") + "]", "Bad auth type provided: Passwd"},
        {"[" + passwd + "," + passwd + "]", "Record for user: \"anna\" already exists"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The duplicate login is expected here as a ConfigurationError with the header, while
        // add() reports the same text as ConfigRecordAlreadyExists without it.
        EXPECT_EQ(thrownMessage<ConfigurationError>([&] { LocalUsersDesc::parse(c.text); }), kHeader + c.detail);
    }
}

TEST(LocalUsersDescSerialize, WritesCompactSortedMembers)
{
    // Ivan is put before anna on purpose: members are sorted by name inside a record, but records
    // keep their table order.
    const LocalUsersDesc table({certUser("ivan"), passwdUser("anna")});
    EXPECT_EQ(table.serialize(),
              R"([{"auth_type":"cert","cert":"-----CERT-----","login":"ivan","login_policy":"certonly",)"
              R"("object_id":"0aff","token_id":"token-1"},)"
              R"({"auth_type":"passwd","login":"anna","object_id":"01","token_id":"token-2"}])");
    EXPECT_EQ(LocalUsersDesc().serialize(), "[]");
    EXPECT_EQ(LocalUsersDesc::parse(table.serialize()).users(), table.users());
}

// Both sides of the policy check: each valid pair of auth type and policy is written and read back.
TEST(LocalUsersDescSerialize, EveryValidAuthTypeAndPolicyRoundTrips)
{
    // If the stale policy were written, reading it back would fail, because parse refuses any
    // login_policy on a password account. It is dropped instead, and anna returns with
    // LoginPolicy::None.
    LocalUserDesc passwdWithStalePolicy = passwdUser("anna");
    passwdWithStalePolicy.loginPolicy = LoginPolicy::CertAndPass;  // not written for a password account
    const LocalUsersDesc table(
        {certUser("ivan", LoginPolicy::CertOnly), certUser("olga", LoginPolicy::CertAndPass), passwdWithStalePolicy});
    const auto users = LocalUsersDesc::parse(table.serialize()).users();
    // Must stop the test on a mismatch, as the lines below index three elements.
    ASSERT_EQ(users.size(), 3u);
    EXPECT_EQ(users[0], certUser("ivan", LoginPolicy::CertOnly));
    EXPECT_EQ(users[1], certUser("olga", LoginPolicy::CertAndPass));
    EXPECT_EQ(users[2], passwdUser("anna"));
}

TEST(LocalUsersDescSerialize, RefusesWhatParseWouldRefuse)
{
    struct Case {
        LocalUserDesc record;
        std::string message;
    };
    // The constructor accepts such records; the error is raised when the table is serialized.
    LocalUserDesc invalidAuth = passwdUser("anna");
    invalidAuth.authType = AuthType::Invalid;
    // The Invalid enumerators and numbers without an enumerator end in the same message, with null
    // in place of a name.
    const Case cases[] = {
        {certUser("ivan", LoginPolicy::None), "No login policy provided"},
        {certUser("ivan", LoginPolicy::Invalid), "Bad login policy provided: null"},
        {certUser("ivan", static_cast<LoginPolicy>(9)), "Bad login policy provided: null"},
        {invalidAuth, "Bad auth type provided: null"},
        {[] {
             LocalUserDesc unnamed = passwdUser("anna");
             unnamed.authType = static_cast<AuthType>(7);  // a number no enumerator names
             return unnamed;
         }(),
         "Bad auth type provided: null"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        // A valid record goes first, so one bad record later in the table must still make the
        // whole call fail.
        const LocalUsersDesc table({passwdUser("first"), c.record});
        EXPECT_EQ(thrownMessage<ConfigurationError>([&] { table.serialize(); }), c.message);
    }
}

TEST(LocalUsersDescTable, KeysRecordsByTheExactLogin)
{
    LocalUsersDesc table({certUser("ivan")});
    EXPECT_EQ(thrownMessage<ConfigRecordAlreadyExists>([&] { table.add(passwdUser("ivan")); }),
              "Record for user: \"ivan\" already exists");
    // The constructor holds the same rule as add(): one record per login.
    EXPECT_THROW(LocalUsersDesc({passwdUser("a"), passwdUser("a")}), ConfigRecordAlreadyExists);
    table.add(passwdUser("Ivan"));
    EXPECT_EQ(table.findUser("Ivan"), passwdUser("Ivan"));
    EXPECT_FALSE(table.findUser("IVAN"));
    // A part of a login is another account, which must not take this one's log-in policy.
    EXPECT_FALSE(table.findUser("Iva"));
    EXPECT_FALSE(table.findUser(""));

    // An existing login is replaced where it stands and a new one is appended: ivan turns from a
    // certificate into a password account but stays first, and olga lands after Ivan.
    table.addOrUpdate(passwdUser("ivan"));
    table.addOrUpdate(passwdUser("olga"));
    EXPECT_EQ(table.users(), (std::vector<LocalUserDesc>{passwdUser("ivan"), passwdUser("Ivan"), passwdUser("olga")}));
}

TEST(LocalUsersDescTable, RemoveNeedsAllFieldsEqual)
{
    LocalUsersDesc table({certUser("ivan"), passwdUser("anna")});
    // Same login, different certificate: the login alone is not enough to remove a record.
    LocalUserDesc otherCert = certUser("ivan");
    otherCert.cert = "other";
    EXPECT_EQ(thrownMessage<RecordNotFoundAtConfig>([&] { table.remove(otherCert); }),
              "Record not found for user: \"ivan\"");
    table.remove(certUser("ivan"));
    EXPECT_EQ(table.users(), (std::vector<LocalUserDesc>{passwdUser("anna")}));
}

TEST(LocalUsersDescFile, MissingFileIsAnEmptyTableButAnEmptyFileIsAnError)
{
    TestSupport::TempDir dir;
    // Nothing has been written yet, so the path does not exist.
    EXPECT_TRUE(loadLocalUsersDesc(dir / "localAuthDesc").users().empty());
    writeFileContents(dir / "localAuthDesc", "");
    // rfind with position 0 can match only at the start, so a result of 0 means the message begins
    // with this text. The rest of the parser's message is left unchecked.
    EXPECT_EQ(thrownMessage<ConfigurationError>([&] { loadLocalUsersDesc(dir / "localAuthDesc"); })
                  .rfind(kHeader + "[json.exception.parse_error.101]", 0),
              0u);
}

TEST(LocalUsersDescFile, SaveWritesExactlyTheSerializedTextAndLoadsItBack)
{
    TestSupport::TempDir dir;
    // The test does not create etc/corvane itself, so saving has to make the parent directories.
    const auto file = dir / "etc" / "corvane" / "localAuthDesc";
    const LocalUsersDesc table({certUser("ivan"), passwdUser("anna")});
    saveLocalUsersDesc(table, file);
    // An exact comparison, so not even a trailing newline may be added.
    EXPECT_EQ(readFileContents(file), table.serialize());
    EXPECT_EQ(loadLocalUsersDesc(file).users(), table.users());
}

TEST(LocalUsersReport, ListsEveryRecordWithTheDisplayTexts)
{
    // An empty table gets a sentence of its own instead of a heading with no records.
    EXPECT_EQ(localUsersReport(LocalUsersDesc(), false), "Local users with configured corvane 2FA are not found\n\n");
    EXPECT_EQ(localUsersReport(LocalUsersDesc({passwdUser("anna")}), false),
              "Local users with configured corvane 2FA:\n"
              "Record #0:\n"
              "  User: anna\n"
              "  Token id: token-2\n"
              "  Auth type: strong password\n"
              "  Login policy: no policy\n"
              "\n");
}

TEST(LocalUsersReport, VerboseAddsTheObjectIdAndTheIndentedCertificate)
{
    LocalUserDesc record = certUser("ivan", LoginPolicy::CertAndPass);
    // The indent follows each newline, including the last one, so a certificate ending in a
    // newline leaves two spaces at the end of the report.
    record.cert = "line1\nline2\n";
    EXPECT_EQ(localUserReport(record, 3, true),
              "Record #3:\n"
              "  User: ivan\n"
              "  Token id: token-1\n"
              "  Auth type: certificate\n"
              "  Login policy: certificate and password auth\n"
              "  Object id: 0aff\n"
              "  Cert body:\n"
              "  line1\n"
              "  line2\n"
              "  ");
    // A password account has no "Cert body" part, even in verbose mode.
    EXPECT_EQ(localUserReport(passwdUser("anna"), 0, true),
              "Record #0:\n  User: anna\n  Token id: token-2\n  Auth type: strong password\n"
              "  Login policy: no policy\n  Object id: 01\n");
}

}  // namespace
