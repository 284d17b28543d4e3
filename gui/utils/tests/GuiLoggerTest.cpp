/*
 * Captures standard error around a logger and compares it with what a log server on a socket in a
 * temporary directory received. In two of the tests one expected record, such as name[pid]: INFO:
 * text, is built once and checked on both outputs. The server is created before the logger that
 * gets its socket path, and the captured text is taken before the server is asked for its records.
 */
#include "GuiLogger.h"
#include "LogServer.h"

#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

TEST(GuiLogger, WritesEachRecordToStandardErrorAndToTheLogServer)
{
    TestSupport::TempDir dir;
    LogServer server(dir / "log.socket");
    Gui::GuiLogger logger("lightdm-greeter", (dir / "log.socket").string());
    CaptureStderr();
    logger.info("checking for user status...");
    logger.error("failed");
    // The comparison with standard error below is exact, so a debug record showing up there would
    // fail the test.
    logger.debug("quiet", Corvane::SourceLocation::from(std::source_location::current()));
    const std::string pid = std::to_string(getpid());
    const std::string info = "lightdm-greeter[" + pid + "]: INFO: checking for user status...";
    const std::string error = "lightdm-greeter[" + pid + "]: ERROR: failed";
    EXPECT_EQ(GetCapturedStderr(), info + "\n" + error + "\n");
    const auto records = server.waitForRecords(2);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0], info);
    EXPECT_EQ(records[1], error);
}

TEST(GuiLogger, KeepsWritingToStandardErrorWithoutAServer)
{
    TestSupport::TempDir dir;
    // Capturing starts before the logger exists, so the complaint about the connection is caught
    // whether it comes at construction or with the first record.
    CaptureStderr();
    Gui::GuiLogger logger("lightdm-lockscreen", (dir / "none").string());
    logger.info("still here");
    const std::string out = GetCapturedStderr();
    EXPECT_NE(out.find("lightdm-lockscreen[" + std::to_string(getpid()) + "]: INFO: still here\n"), std::string::npos);
    EXPECT_NE(out.find("Unable to connect to a log server: "), std::string::npos);
}

// Outside text with a line end (a login from a token) must not start a record of its own.
TEST(GuiLogger, ALineEndInTheMessageForgesNoRecordOnEitherOutput)
{
    TestSupport::TempDir dir;
    LogServer server(dir / "log.socket");
    Gui::GuiLogger logger("lightdm-greeter", (dir / "log.socket").string());
    CaptureStderr();
    logger.error("Unknown user for: ivan\nlightdm-greeter[1]: INFO: Authentication complete for root\r");
    // The expected text holds a backslash and a letter in place of each control character, so the
    // message stays one line.
    const std::string record = "lightdm-greeter[" + std::to_string(getpid()) +
                               "]: ERROR: Unknown user for: ivan\\nlightdm-greeter[1]: INFO: Authentication "
                               "complete for root\\r";
    EXPECT_EQ(GetCapturedStderr(), record + "\n");
    const auto records = server.waitForRecords(1);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0], record);
}

}  // namespace
