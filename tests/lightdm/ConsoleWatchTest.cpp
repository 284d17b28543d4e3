// The rig's watch of the machine's console, on a file that stands for the kernel's active VT.
#include "ConsoleWatch.h"
#include "RigProcess.h"

#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Replaced whole, as the kernel's file never shows half a name.
void activate(const fs::path& file, const std::string& vt)
{
    std::ofstream(file.string() + ".new") << vt << "\n";
    fs::rename(file.string() + ".new", file);
}

TEST(ConsoleWatch, TellsEveryMoveOfTheConsoleAndTheWayBack)
{
    TestSupport::TempDir dir;
    const fs::path active = dir / "active";
    activate(active, "tty2");
    LightDmRig::ConsoleWatch watch(active);
    ASSERT_TRUE(watch.available());
    EXPECT_EQ(watch.moves(), "");
    activate(active, "tty7");
    ASSERT_TRUE(LightDmRig::waitUntil([&] { return !watch.moves().empty(); }, 5s));
    activate(active, "tty2");
    // Back where it was, the move is still told.
    EXPECT_TRUE(LightDmRig::waitUntil([&] { return watch.moves() == "tty2 -> tty7 -> tty2"; }, 5s)) << watch.moves();
}

TEST(ConsoleWatch, AMachineWithoutVtsIsNotWatched)
{
    TestSupport::TempDir dir;
    LightDmRig::ConsoleWatch watch(dir / "no-such-file");
    EXPECT_FALSE(watch.available());
    EXPECT_EQ(watch.moves(), "");
}

}  // namespace
