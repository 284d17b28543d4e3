// The keyboard manager and the shortcut check, with fake localectl and setxkbmap first on the
// search path: they print canned output and log every call.
#include "Common.h"
#include "CommonKeyboardManager.h"

#include "CapturingLogger.h"
#include "testsupport/TempDir.h"

#include <QKeyEvent>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>

#include <sys/resource.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

class FakeCommands {
public:
    FakeCommands() : oldPath_(std::getenv("PATH") ? std::getenv("PATH") : "")
    {
        writeScript("localectl", "[ -e '@/localectl.hangs' ] && sleep 30\ncat '@/localectl.out'\n"
                                 "exit $(cat '@/localectl.status')\n");
        writeScript("setxkbmap",
                    "if [ \"$1\" = -query ]; then cat '@/setxkbmap.out'; exit $(cat '@/setxkbmap.status'); fi\n");
        setOutput("localectl", "", 0);
        setOutput("setxkbmap", "", 0);
        setenv("PATH", (dir_.path().string() + ":" + oldPath_).c_str(), 1);
    }
    ~FakeCommands() { setenv("PATH", oldPath_.c_str(), 1); }

    void setOutput(const std::string& program, const std::string& output, int status)
    {
        std::ofstream(dir_ / (program + ".out")) << output;
        std::ofstream(dir_ / (program + ".status")) << status;
    }

    // The program waits for an answer that never comes, as localectl does for a hung localed.
    void hang(const std::string& program) { std::ofstream(dir_ / (program + ".hangs")); }

    Lines takeCalls()
    {
        Lines calls;
        std::ifstream in(dir_ / "calls");
        for (std::string line; std::getline(in, line);)
            calls.push_back(line);
        fs::remove(dir_ / "calls");
        return calls;
    }

private:
    void writeScript(const std::string& name, std::string body)
    {
        // Searched on after the path put in, which may hold an '@' itself.
        const std::string dir = dir_.path().string();
        for (auto at = body.find('@'); at != std::string::npos; at = body.find('@', at + dir.size()))
            body.replace(at, 1, dir);
        const fs::path script = dir_ / name;
        std::ofstream(script) << "#!/bin/sh\necho \"" << name << " $*\" >> '" << (dir_ / "calls").string() << "'\n"
                              << body;
        fs::permissions(script, fs::perms(0755));
    }

    TestSupport::TempDir dir_;
    std::string oldPath_;
};

const char* const localectlUsRu = "   System Locale: LANG=en_US.UTF-8\n"
                                  "      X11 Layout: us,ru\n"
                                  "     X11 Options: grp:alt_shift_toggle\n";
const char* const xkbUsRu = "rules:      evdev\nmodel:      pc105\nlayout:     us,ru\noptions:    grp:alt_shift_toggle\n";

class KeyboardManagerTest : public testing::Test {
protected:
    std::shared_ptr<CapturingLogger::Messages> log = CapturingLogger::install();
    FakeCommands commands;
};

TEST_F(KeyboardManagerTest, CommandSequenceFromStartToExit)
{
    commands.setOutput("localectl", localectlUsRu, 0);
    commands.setOutput("setxkbmap", xkbUsRu, 0);
    {
        Managers::CommonKeyboardManager manager;
        EXPECT_EQ(commands.takeCalls(),
                  (Lines{"setxkbmap -query", "localectl status", "setxkbmap -query", "setxkbmap -layout us"}));
        EXPECT_EQ(manager.currentLayout(), "us");
        EXPECT_EQ(manager.switchShortcuts(), (std::set<QString>{"Alt+Shift"}));
        int changes = 0;
        QObject::connect(&manager, &Managers::KeyBoardManager::layoutChanged, [&] { ++changes; });
        manager.switchToNextLayout();
        EXPECT_EQ(manager.currentLayout(), "ru");
        manager.switchToNextLayout();
        EXPECT_EQ(manager.currentLayout(), "us");
        EXPECT_EQ(changes, 2);
        EXPECT_EQ(commands.takeCalls(), (Lines{"setxkbmap -layout ru", "setxkbmap -layout us"}));
    }
    // The whole setting reported at start comes back.
    EXPECT_EQ(commands.takeCalls(), (Lines{"setxkbmap -layout us,ru"}));
    EXPECT_NE(std::find(log->debug.begin(), log->debug.end(), "Found layouts: ru,us"), log->debug.end());
}

// The names longer than three letters are set and shown whole, as the system names them.
TEST_F(KeyboardManagerTest, LongLayoutNamesAreSetWhole)
{
    commands.setOutput("localectl", "", 1);
    commands.setOutput("setxkbmap", "layout:     latam,us\n", 0);
    {
        Managers::CommonKeyboardManager manager;
        EXPECT_EQ(commands.takeCalls().back(), "setxkbmap -layout us");
        manager.switchToNextLayout();
        EXPECT_EQ(manager.currentLayout(), "latam");
        manager.switchToNextLayout();
        EXPECT_EQ(manager.currentLayout(), "us");
        EXPECT_EQ(commands.takeCalls(), (Lines{"setxkbmap -layout latam", "setxkbmap -layout us"}));
    }
    EXPECT_EQ(commands.takeCalls(), (Lines{"setxkbmap -layout latam,us"}));
}

// A layout list that holds a command reaches no shell: at start, on a switch, nor at the end.
TEST_F(KeyboardManagerTest, LayoutNameHoldingACommandRunsNothing)
{
    const fs::path marker = fs::temp_directory_path() / ("corvane-layout-" + std::to_string(getpid()));
    commands.setOutput("localectl", "", 1);
    commands.setOutput("setxkbmap", "layout:     de;touch " + marker.string() + ",us\n", 0);
    {
        Managers::CommonKeyboardManager manager;
        manager.switchToNextLayout();
        EXPECT_EQ(manager.currentLayout(), "us");
    }
    EXPECT_EQ(commands.takeCalls(), (Lines{"setxkbmap -query", "localectl status", "setxkbmap -query",
                                           "setxkbmap -layout us", "setxkbmap -layout us", "setxkbmap -layout us"}));
    EXPECT_FALSE(fs::exists(marker));
}

TEST_F(KeyboardManagerTest, WithoutUsTheFirstSortedLayoutIsSet)
{
    commands.setOutput("localectl", "X11 Layout: fr,de\n", 0);
    commands.setOutput("setxkbmap", "layout: fr\n", 0);
    Managers::CommonKeyboardManager manager;
    EXPECT_EQ(commands.takeCalls().back(), "setxkbmap -layout de");
    EXPECT_EQ(manager.currentLayout(), "de");
    EXPECT_TRUE(manager.switchShortcuts().empty());
}

TEST_F(KeyboardManagerTest, FailedLocalectlFallsBackToSetxkbmapOutput)
{
    commands.setOutput("localectl", "System has not been booted with systemd\n", 1);
    commands.setOutput("setxkbmap", "layout:     by,us\noptions:    grp:win_space_toggle\n", 0);
    Managers::CommonKeyboardManager manager;
    EXPECT_EQ(manager.currentLayout(), "us");
    EXPECT_EQ(manager.switchShortcuts(), (std::set<QString>{"Meta+Space"}));
    EXPECT_NE(std::find(log->debug.begin(), log->debug.end(), "Can't determine system layouts from localectl"),
              log->debug.end());
}

// The manager is made before the screen shows: a localed that holds its name on the bus but
// never answers must cost no more than the bus bound of a few seconds, not localectl's 25 s.
TEST_F(KeyboardManagerTest, LocalectlThatNeverAnswersIsCutOffAndTheLayoutsComeFromSetxkbmap)
{
    commands.hang("localectl");
    commands.setOutput("localectl", localectlUsRu, 0);
    commands.setOutput("setxkbmap", "layout:     us,de\n", 0);
    const auto started = std::chrono::steady_clock::now();
    Managers::CommonKeyboardManager manager;
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    EXPECT_EQ(manager.currentLayout(), "us");
    EXPECT_NE(std::find(log->debug.begin(), log->debug.end(), "Found layouts: de,us"), log->debug.end());
}

TEST_F(KeyboardManagerTest, FailedQueryStillHandsOnItsOutput)
{
    commands.setOutput("localectl", "", 1);
    commands.setOutput("setxkbmap", "layout:     ru\n", 1);
    Managers::CommonKeyboardManager manager;
    EXPECT_EQ(manager.currentLayout(), "ru");
    EXPECT_NE(std::find(log->debug.begin(), log->debug.end(), "Can't determine system layouts from setxkbmap"),
              log->debug.end());
}

TEST_F(KeyboardManagerTest, NoListedLayoutGivesUs)
{
    commands.setOutput("localectl", "", 1);
    commands.setOutput("setxkbmap", "", 1);
    Managers::CommonKeyboardManager manager;
    EXPECT_EQ(manager.currentLayout(), "us");
    manager.switchToNextLayout();
    EXPECT_EQ(manager.currentLayout(), "us");
}

// UndefinedBehaviorSanitizer's runtime, when linked in: it checks an object's dynamic type by
// writing its vtable to a pipe, so without free descriptors it takes every object it has not met
// before for an invalid one and ends the process.
extern "C" [[gnu::weak]] void __ubsan_handle_dynamic_type_cache_miss_abort(void*, void*, void*);

bool dynamicTypesAreCheckedThroughAPipe()
{
    return &__ubsan_handle_dynamic_type_cache_miss_abort != nullptr;
}

// Keeps the process from opening any new descriptor, so that popen cannot make its pipe.
class NoNewDescriptors {
public:
    NoNewDescriptors()
    {
        getrlimit(RLIMIT_NOFILE, &saved_);
        const rlimit none{0, saved_.rlim_max};
        setrlimit(RLIMIT_NOFILE, &none);
    }
    ~NoNewDescriptors() { setrlimit(RLIMIT_NOFILE, &saved_); }

private:
    rlimit saved_{};
};

TEST_F(KeyboardManagerTest, CommandsThatCannotStartEscapeNeitherTheSlotNorTheDestructor)
{
    if (dynamicTypesAreCheckedThroughAPipe())
        GTEST_SKIP() << "UndefinedBehaviorSanitizer cannot check dynamic types without free descriptors";
    commands.setOutput("localectl", localectlUsRu, 0);
    commands.setOutput("setxkbmap", xkbUsRu, 0);
    auto manager = std::make_unique<Managers::CommonKeyboardManager>();
    int changes = 0;
    QObject::connect(manager.get(), &Managers::KeyBoardManager::layoutChanged, [&] { ++changes; });
    commands.takeCalls();
    {
        NoNewDescriptors limit;
        EXPECT_NO_THROW(manager->switchToNextLayout());
        EXPECT_EQ(manager->currentLayout(), "us");
        manager.reset();  // would end the test process if the failure left the destructor
    }
    EXPECT_EQ(changes, 0);
    EXPECT_TRUE(commands.takeCalls().empty());
    EXPECT_EQ(log->error, (Lines{"Exception in CommonKeyboardManager::switchToNextLayout: popen() failed!",
                                 "Exception in CommonKeyboardManager::~CommonKeyboardManager: popen() failed!"}));
}

// Counts the switches a key press causes.
class CountingKeyboard : public Managers::KeyBoardManager {
public:
    explicit CountingKeyboard(std::set<QString> shortcuts) : shortcuts_(std::move(shortcuts)) {}
    QString currentLayout() override { return {}; }
    void switchToNextLayout() override { ++switches; }
    const std::set<QString>& switchShortcuts() override { return shortcuts_; }
    int switches = 0;

private:
    std::set<QString> shortcuts_;
};

struct KeyCase {
    int key;
    Qt::KeyboardModifiers modifiers;
    std::set<QString> shortcuts;
    int switches;
};

TEST(LayoutShortcut, EachMatchingShortcutSwitchesOnce)
{
    const KeyCase cases[] = {
        {Qt::Key_Shift, Qt::AltModifier, {"Alt+Shift"}, 1},            // Shift pressed while Alt is held
        {0, Qt::AltModifier, {"Alt+Shift"}, 1},                        // the table entry of Alt alone
        {Qt::Key_Space, Qt::MetaModifier, {"Meta+Space"}, 1},
        {0, Qt::MetaModifier, {"Meta+Space"}, 1},                      // table
        {Qt::Key_A, Qt::NoModifier, {"Alt+Shift", "Meta+Space"}, 0},
        {Qt::Key_Shift, Qt::AltModifier, {}, 0},
        {Qt::Key_Shift, Qt::AltModifier, {"Alt+Shift", "Shift"}, 2},   // both match
        {Qt::Key_Shift, Qt::ControlModifier, {"Ctrl+Shift"}, 1},
        {Qt::Key_Return, Qt::NoModifier, {"Meta+Space"}, 0},           // submitting a PIN never switches
    };
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.key);
        CountingKeyboard keyboard(c.shortcuts);
        QKeyEvent event(QEvent::KeyPress, c.key, c.modifiers);
        Managers::handleLayoutShortcut(&event, &keyboard);
        EXPECT_EQ(keyboard.switches, c.switches);
    }
}

}  // namespace
