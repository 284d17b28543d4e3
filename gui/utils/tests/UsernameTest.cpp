/*
 * Fixes how a name with an optional domain is parsed, written back as text and compared. The
 * tables hold UTF-8 literals, so their Cyrillic rows check the text conversions too.
 */
#include "Username.h"

#include <gtest/gtest.h>

namespace {

struct ParseCase {
    const char* text;
    const char* name;
    const char* domain;
};

TEST(Username, ParsesTheFirstTwoPartsAroundAtSigns)
{
    const ParseCase cases[] = {
        {"alice", "alice", ""},
        {"alice@corp.example", "alice", "corp.example"},
        {"alice@corp@extra", "alice", "corp"},
        {"@corp", "", "corp"},
        {"alice@", "alice", ""},
        {"", "", ""},
        {"Иван@Домен", "Иван", "Домен"},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.text);
        const Username user = Username::fromQString(QString::fromUtf8(c.text));
        EXPECT_EQ(user.name, QString::fromUtf8(c.name));
        EXPECT_EQ(user.domain, QString::fromUtf8(c.domain));
        // An empty domain counts as none, so "alice@" has no domain although it contains an at
        // sign.
        EXPECT_EQ(user.hasDomain(), c.domain[0] != '\0');
    }
}

TEST(Username, TextFormJoinsNameAndDomainAndParsesBack)
{
    EXPECT_EQ((Username{"bob", ""}).toQString(), "bob");
    EXPECT_EQ((Username{"bob", "corp"}).toQString(), "bob@corp");
    EXPECT_EQ((Username{"bob", "corp"}).toStdString(), "bob@corp");
    // The round trip holds because neither part contains an at sign; a third part would be dropped
    // in parsing.
    const Username user{QString::fromUtf8("пётр"), "corp.local"};
    const Username back = Username::fromQString(user.toQString());
    EXPECT_EQ(back.name, user.name);
    EXPECT_EQ(back.domain, user.domain);
    EXPECT_EQ(user.toStdString(), "пётр@corp.local");
}

struct CompareCase {
    Username left;
    Username right;
    bool equal;
};

TEST(Username, LeftOperandDecidesHowToCompare)
{
    // With a domain on the left both parts must match, regardless of case; without one only the
    // names count, and exactly. The relation is therefore not symmetric: alice equals alice@corp,
    // but alice@corp does not equal alice.
    const CompareCase cases[] = {
        {{"alice", ""}, {"alice", ""}, true},
        {{"alice", ""}, {"Alice", ""}, false},
        {{"alice", ""}, {"alice", "corp"}, true},  // the right domain is not looked at
        {{"alice", "corp"}, {"alice", ""}, false},
        {{"alice", "corp"}, {"ALICE", "CORP"}, true},
        {{"alice", "corp"}, {"alice", "other"}, false},
        {{"alice", "corp"}, {"bob", "corp"}, false},
        {{QString::fromUtf8("Иван"), "Corp"}, {QString::fromUtf8("иван"), "corp"}, true},
    };
    for (const CompareCase& c : cases) {
        SCOPED_TRACE((c.left.toStdString() + " == " + c.right.toStdString()));
        EXPECT_EQ(c.left == c.right, c.equal);
    }
}

TEST(Username, ListOfTextForms)
{
    EXPECT_EQ(usernamesToQStringList({{"a", ""}, {"b", "d"}}), (QStringList{"a", "b@d"}));
    EXPECT_TRUE(usernamesToQStringList({}).isEmpty());
}

}  // namespace
