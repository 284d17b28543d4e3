#include "utils/Session.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "testsupport/TempDir.h"
#include "utils/Files.h"

namespace fs = std::filesystem;

namespace {

// Each case gets a fresh environment: no session variables, and a PATH whose loginctl is a script
// that prints the given text (or none at all), next to the grep the command line pipes into.
class SessionLookup : public testing::Test {
protected:
    void SetUp() override
    {
        ::unsetenv("XDG_SESSION_ID");
        ::unsetenv("XDG_SEAT");
        fs::create_directories(bin);
        fs::create_symlink("/bin/grep", bin / "grep");
        ::setenv("PATH", bin.c_str(), 1);
    }

    void fakeLoginctl(const std::string& output)
    {
        writeFileContents(bin / "loginctl", "#!/bin/sh\nprintf '%s' '" + output + "'\n");
        fs::permissions(bin / "loginctl", fs::perms(0755));
    }

    void sessionFile(const std::string& id, const std::string& content) { writeFileContents(sessions / id, content); }

    std::string seat() { return details::currentSeat(sessions); }

    TestSupport::TempDir dir;
    fs::path bin = dir / "bin";
    fs::path sessions = dir / "sessions";
};

}  // namespace

TEST_F(SessionLookup, environmentWinsAsItStands)
{
    ::setenv("XDG_SEAT", "seat0", 1);
    ::setenv("XDG_SESSION_ID", "c2", 1);
    EXPECT_EQ(seat(), "seat0");
    EXPECT_EQ(currentSessionId(), "c2");
}

TEST_F(SessionLookup, seatComesFromTheSessionFile)
{
    ::setenv("XDG_SESSION_ID", "7", 1);
    const struct {
        std::string content;
        std::string seat;
    } cases[] = {
        {"UID=1000\nSEAT=seat0\nTTY=tty1\n", "seat0"},
        {"SEAT=seat_1\nSEAT=seat2\n", "seat_1"},
        {"UID=1000\n", ""},
        {"SEAT=seat-0\n", ""},
        {"XSEAT=seat0\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        sessionFile("7", c.content);
        EXPECT_EQ(seat(), c.seat);
    }
    ::setenv("XDG_SESSION_ID", "8", 1);
    EXPECT_EQ(seat(), "") << "no file for the session";
}

// The sessions folder and a folder inside it exist, so an id marked below, joined to the folder,
// leads to a planted seat: only the refusal of the id keeps that seat from being read.
TEST_F(SessionLookup, sessionIdThatIsNoPlainTokenNeverBuildsAPath)
{
    const std::string planted = "SEAT=seat9\n";
    writeFileContents(dir / "outside", planted);
    fs::create_directories(sessions / "a");
    sessionFile("a b", planted);
    sessionFile("7", planted);
    const struct {
        std::string id;
        bool pathLeadsToTheSeat;
    } cases[] = {
        {"../outside", true},
        {"a/../../outside", true},
        {"./../outside", true},
        {(dir / "outside").string(), true},  // an absolute id replaces the folder
        {"./7", true},
        {"a b", true},
        {"/etc/passwd", false},
        {"7/..", false},
        {"", false},  // the folder itself
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("id \"" + c.id + "\"");
        if (c.pathLeadsToTheSeat) {
            ASSERT_EQ(readFileContents(sessions / c.id), planted) << "the rig does not lead the path to the seat";
        }
        ::setenv("XDG_SESSION_ID", c.id.c_str(), 1);
        EXPECT_EQ(currentSessionId(), c.id);
        EXPECT_EQ(seat(), "");
    }
    // logind numbers user sessions and names others with a letter first (c1, the greeter's).
    for (const char* id : {"7", "c2", "C3x"}) {
        SCOPED_TRACE(id);
        sessionFile(id, planted);
        ::setenv("XDG_SESSION_ID", id, 1);
        EXPECT_EQ(seat(), "seat9") << "a plain id reads its file";
    }
}

TEST_F(SessionLookup, loginctlUnitLineGivesTheSession)
{
    const struct {
        std::string output;
        std::string id;
    } cases[] = {
        {"3 - user (1000)\n   Unit: session-3.scope\n", "3"},
        {"Unit: session-3.scope\nUnit: session-12.scope\n", "12"},
        {"   Unit: session-c3.scope\n", ""},
        {"   Unit: user@1000.service\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        fakeLoginctl(c.output);
        EXPECT_EQ(currentSessionId(), c.id);
    }
    fakeLoginctl("   Unit: session-5.scope\n");
    sessionFile("5", "SEAT=seat0\n");
    EXPECT_EQ(seat(), "seat0");
}

TEST_F(SessionLookup, withoutLoginctlBothAreEmpty)
{
    ::setenv("XDG_SESSION_ID", "", 1);
    EXPECT_EQ(currentSessionId(), "");
    EXPECT_EQ(seat(), "");
    EXPECT_EQ(currentSeat(), "");
}
