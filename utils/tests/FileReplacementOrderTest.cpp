#include "utils/Files.h"

#include <gtest/gtest.h>

#include "SyncCallLog.h"
#include "testsupport/TempDir.h"

namespace fs = std::filesystem;

namespace {

// A power loss must find either the old content or the new one: the new file reaches the disk
// before it takes the old one's name, and the rename reaches the disk before the call returns.
TEST(FileReplacementOrder, newFileIsSyncedThenRenamedThenTheDirectorySynced)
{
    TestSupport::TempDir dir;
    const fs::path directory = fs::canonical(dir.path()) / "config";
    const fs::path file = directory / "localAuthDesc";
    for (const bool existing : {false, true}) {
        SCOPED_TRACE(existing ? "replacing a file" : "making a file");
        std::vector<std::string> calls;
        {
            UtilsTest::SyncCallLog log;
            writeFileContents(file, "[]");
            calls = log.calls();
        }
        ASSERT_EQ(calls.size(), 3u) << testing::PrintToString(calls);
        const std::string prefix = "fsync " + directory.string() + "/.localAuthDesc.new-";
        ASSERT_EQ(calls[0].rfind(prefix, 0), 0u) << calls[0];
        const std::string pending = calls[0].substr(std::string("fsync ").size());
        EXPECT_EQ(calls[1], "rename " + pending + " " + file.string());
        EXPECT_EQ(calls[2], "fsync " + directory.string());
        EXPECT_EQ(readFileContents(file), "[]");
    }
}

}  // namespace
