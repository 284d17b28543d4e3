// The greeter's window on desktops of one or more monitors, and on every change of them: it covers
// the whole desktop, while the action bar and the main pages stay whole on the primary monitor.
// The monitors are what the windowing system would report (the one thing replaced, with
// LightDM's side); the window, the screens and their layouts are the real ones.
#include "FakePamManager.h"
#include "FixedManagers.h"
#include "ScreenTokenRig.h"

#include "ActionBar.h"
#include "ActionBarGreeter.h"
#include "BaseWidget.h"
#include "DesktopPlacement.h"
#include "GreeterWidget.h"
#include "KeyBoardManager.h"
#include "LockScreenWidget.h"
#include "MainWindow.h"
#include "PopupButton.h"
#include "PowerOffManager.h"
#include "ShutdownList.h"
#include "StackedWidget.h"
#include "UserManager.h"

#include "corvane/Application.h"
#include "testsupport/EventWait.h"
#include "testsupport/RequireChild.h"

#include <QApplication>
#include <QScreen>
#include <QTest>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <ostream>

namespace {

using namespace ScreenTest;
using TestSupport::waitFor;

// Qt allows one application object per process, so the first call builds it and later calls return
// the same one.
QApplication& application()
{
    // QApplication keeps a reference to argc and the argv pointer for its whole life, so both are
    // static like the object itself.
    static int argc = 1;
    static char name[] = "desktop_placement_tests";
    static char* argv[] = {name, nullptr};
    static QApplication app(argc, argv);
    return app;
}

// --- the placement itself --------------------------------------------------------------------

struct PlacementCase {
    const char* name;
    QList<QRect> screens;
    QRect primary;
    // The window is in desktop coordinates, the content relative to the window's upper left
    // corner.
    DesktopPlacement expected;
};

// GoogleTest finds this by the argument's type and prints the case's name in failure messages
// instead of its raw bytes.
void PrintTo(const PlacementCase& c, std::ostream* out) { *out << c.name; }

class Placement : public testing::TestWithParam<PlacementCase> {};

TEST_P(Placement, CoversEveryScreenWithTheContentOnThePrimary)
{
    const PlacementCase& c = GetParam();
    const DesktopPlacement placed = placeOnDesktop(c.screens, c.primary);
    EXPECT_EQ(placed.window, c.expected.window);
    EXPECT_EQ(placed.content, c.expected.content);
}

// The window is the bounding rectangle of all screens. For the screens left of the origin it runs
// from x -1024 to 1600 (width 2624) and from y 0 to 1200. The primary's corner (-1024, 200) less
// the window's corner (-1024, 0) gives the content corner (0, 200). With a null primary the
// content is the whole desktop.
INSTANTIATE_TEST_SUITE_P(
    Desktops, Placement,
    testing::Values(
        PlacementCase{"one head", {QRect(0, 0, 1280, 800)}, QRect(0, 0, 1280, 800),
                      {QRect(0, 0, 1280, 800), QRect(0, 0, 1280, 800)}},
        PlacementCase{"two equal heads",
                      {QRect(0, 0, 1280, 800), QRect(1280, 0, 1280, 800)},
                      QRect(0, 0, 1280, 800),
                      {QRect(0, 0, 2560, 800), QRect(0, 0, 1280, 800)}},
        PlacementCase{"primary on the right, taller",
                      {QRect(0, 0, 1280, 800), QRect(1280, 0, 1920, 1080)},
                      QRect(1280, 0, 1920, 1080),
                      {QRect(0, 0, 3200, 1080), QRect(1280, 0, 1920, 1080)}},
        PlacementCase{"left of the origin, stacked",
                      {QRect(-1024, 200, 1024, 768), QRect(0, 0, 1600, 1200)},
                      QRect(-1024, 200, 1024, 768),
                      {QRect(-1024, 0, 2624, 1200), QRect(0, 200, 1024, 768)}},
        PlacementCase{"no primary reported",
                      {QRect(0, 0, 1280, 800), QRect(1280, 0, 1280, 800)},
                      QRect(),
                      {QRect(0, 0, 2560, 800), QRect(0, 0, 2560, 800)}}),
    [](const testing::TestParamInfo<PlacementCase>& info) {
        std::string name = info.param.name;
        // GoogleTest takes only letters, digits and underscores in a test name. "primary on the
        // right, taller" becomes "primary_on_the_right__taller", so two names that differ only in
        // punctuation would clash.
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c)))
                c = '_';
        return name;
    });

// --- the window on such desktops -------------------------------------------------------------

constexpr const char* kLockedUser = "anna";

// The main window on the monitors the test sets: the greeter, or the lock screen for a user.
class PlacedMainWindow : public MainWindow {
public:
    PlacedMainWindow(bool locked, std::shared_ptr<Managers::PamManager> pam) : locked_(locked), pam_(std::move(pam))
    {
        // The offscreen platform draws a frame around other windows; no window manager does on a seat.
        setWindowFlag(Qt::FramelessWindowHint);
    }

    // Changes only what desktopPlacement() will answer; nothing moves until the window is told to
    // fit or a screen signal arrives.
    void setMonitors(QList<QRect> screens, QRect primary)
    {
        screens_ = std::move(screens);
        primary_ = primary;
    }

protected:
    bool connectToDaemon() override { return true; }
    // One flag picks the screen, so the same class serves the greeter and the lock screen tests.
    bool lockHint() const override { return locked_; }
    QString selectUserHint() const override { return QString::fromUtf8(kLockedUser); }
    // Hands out the fixture's one bridge on every call, while the other factories build a new
    // object each time.
    std::shared_ptr<Managers::PamManager> createPamBridge() override { return pam_; }
    std::unique_ptr<Managers::KeyBoardManager> createKeyboardManager() override
    {
        return std::make_unique<FixedKeyboard>();
    }
    std::unique_ptr<Managers::UserManager> createUsersManager() override { return std::make_unique<FixedUsers>(); }
    std::shared_ptr<Managers::PowerOffManager> createPowerOffManager() override { return std::make_shared<FixedPower>(false); }
    // The real placement function runs on the monitors set last, so each call sees the latest
    // setMonitors().
    DesktopPlacement desktopPlacement() const override { return placeOnDesktop(screens_, primary_); }

private:
    bool locked_;
    std::shared_ptr<Managers::PamManager> pam_;
    QList<QRect> screens_{QRect(0, 0, 1280, 800)};
    QRect primary_{0, 0, 1280, 800};
};

struct Monitors {
    QList<QRect> screens;
    QRect primary;
};

// The shapes are in desktop coordinates. The two with a 1920x1080 screen have the same screens and
// differ only in which is primary, so they tell a window that follows the primary from one that
// follows the first or the largest screen.
const Monitors kOneHead{{QRect(0, 0, 1280, 800)}, QRect(0, 0, 1280, 800)};
const Monitors kTwoEqualHeads{{QRect(0, 0, 1280, 800), QRect(1280, 0, 1280, 800)}, QRect(0, 0, 1280, 800)};
const Monitors kSmallPrimaryBesideLarge{{QRect(0, 0, 1280, 800), QRect(1280, 0, 1920, 1080)}, QRect(0, 0, 1280, 800)};
const Monitors kLargePrimaryRightOfSmall{{QRect(0, 0, 1280, 800), QRect(1280, 0, 1920, 1080)},
                                         QRect(1280, 0, 1920, 1080)};
// Larger than kSmallHead in both directions, so going from one to the other is a pure shrink or
// growth.
const Monitors kLargeHead{{QRect(0, 0, 1600, 1200)}, QRect(0, 0, 1600, 1200)};
const Monitors kSmallHead{{QRect(0, 0, 1024, 768)}, QRect(0, 0, 1024, 768)};

class WindowOnDesktop : public testing::Test {
protected:
    WindowOnDesktop()
    {
        // Must come before any widget is built: Qt aborts when a QWidget is created without a
        // QApplication.
        application();
        rig_.writeLocalUsers(nlohmann::json::array());
    }

    ~WindowOnDesktop() override
    {
        // The window goes first, so that the deletions it queues are in the event queue when the
        // next step flushes it, and while the rig and the bridge still exist.
        window_.reset();
        // The popups that the bar's buttons delete later: a shown one left to the static
        // application's end would be destroyed after Qt's thread storage.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // Jobs still running in the global pool end here, before release() is called.
        QThreadPool::globalInstance()->waitForDone();
        Corvane::Application::release();
    }

    // The monitors are set before start(), so the window never sees the default head. A failed
    // start leaves only this helper, as ASSERT does in a function of its own; the calling test
    // goes on.
    void showWindow(bool locked, const Monitors& monitors)
    {
        window_ = std::make_unique<PlacedMainWindow>(locked, pam_);
        window_->setMonitors(monitors.screens, monitors.primary);
        ASSERT_TRUE(window_->start());
        window_->fitToDesktop();
        window_->show();
    }

    // The monitors change, and the windowing system reports it with the given signal.
    void change(const Monitors& monitors, const std::function<void()>& report)
    {
        // The new monitors must be in place before the signal goes out, since a slot that runs at
        // once asks desktopPlacement() for them.
        window_->setMonitors(monitors.screens, monitors.primary);
        report();
    }

    // Asked anew each time, because the window replaces its screen on a change of user.
    BaseWidget* screen() const { return window_->currentScreen(); }

    // Gives a rectangle in the same coordinates as DesktopPlacement::content. The widget must lie
    // inside the main window, as mapTo() requires an ancestor.
    QRect inWindow(const QWidget* widget) const
    {
        return QRect(widget->mapTo(window_.get(), QPoint(0, 0)), widget->size());
    }

    // Only direct children of the screen count, so a stack nested inside one of the pages is not
    // taken for the main one.
    Primitives::StackedWidget* mainStack() const
    {
        return TestSupport::requireChild<Primitives::StackedWidget>(screen(), QString(),
                                                                    Qt::FindDirectChildrenOnly);
    }

    // The page the main stack shows, without the wrapper that centres it.
    const QWidget* shownPage() const
    {
        const QWidget* wrapper = mainStack()->shownPage();
        // Null while the stack shows nothing, or while the wrapper has no widget of its own;
        // callers must check.
        return wrapper ? wrapper->findChild<QWidget*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
    }

    // Whether the window covers the desktop and the bar and the shown page lie whole on the
    // primary monitor, the page in its middle and the bar in its upper right corner; waits for
    // the layouts to settle.
    testing::AssertionResult placedOn(const Monitors& monitors) const
    {
        // The expectation comes from the same function the window uses; its own results are
        // checked against literal values in the Placement tests.
        const DesktopPlacement expected = placeOnDesktop(monitors.screens, monitors.primary);
        const auto* bar = TestSupport::requireChild<Primitives::ActionBar>(screen());
        // Runs again on each poll and looks the page up afresh, since both the page and its
        // geometry may change while the layouts settle.
        const auto settled = [&] {
            const QWidget* page = shownPage();
            // The page is tested for null before it is measured. Its centre may be 1 pixel off,
            // because QRect::center() rounds to whole pixels. For a content 1280 wide at x 0,
            // right() is 1279, so the bar must end between 1239 and 1279.
            return window_->geometry() == expected.window &&
                   screen()->geometry() == QRect(QPoint(), expected.window.size()) &&
                   page && expected.content.contains(inWindow(page)) &&
                   std::abs(inWindow(page).center().x() - expected.content.center().x()) <= 1 &&
                   expected.content.contains(inWindow(bar)) &&
                   expected.content.right() - inWindow(bar).right() <= 40;
        };
        if (waitFor(settled))
            return testing::AssertionSuccess();
        // Looked up again for the message, which then shows the state at the time-out rather than
        // the expected one alone.
        const QWidget* page = shownPage();
        // Writes a rectangle as "x,y widthxheight", for example "0,200 1024x768".
        const auto text = [](const QRect& r) {
            return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
                   std::to_string(r.height());
        };
        return testing::AssertionFailure()
               << "window " << text(window_->geometry()) << " (desktop " << text(expected.window) << "), screen "
               << text(screen()->geometry()) << ", page " << (page ? text(inWindow(page)) : "none") << ", bar "
               << text(inWindow(bar)) << ", primary in the window " << text(expected.content);
    }

    // Members are destroyed in reverse order, and events_ must stand before pam_, whose
    // initialiser uses it.
    TokenRig rig_;
    std::vector<std::string> events_;
    std::shared_ptr<FakePamManager> pam_ = std::make_shared<FakePamManager>(events_);
    std::unique_ptr<PlacedMainWindow> window_;
};

struct ShapeCase {
    // Becomes the test's name unchanged, so it may hold only letters, digits and underscores,
    // unlike the names in PlacementCase.
    const char* name;
    bool locked;
    Monitors monitors;
};

void PrintTo(const ShapeCase& c, std::ostream* out) { *out << c.name; }

// WindowOnDesktop already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class WindowOnShape : public WindowOnDesktop, public testing::WithParamInterface<ShapeCase> {};

TEST_P(WindowOnShape, CoversTheDesktopWithItsPagesOnThePrimary)
{
    const ShapeCase& c = GetParam();
    showWindow(c.locked, c.monitors);
    ASSERT_NE(screen(), nullptr);
    EXPECT_TRUE(placedOn(c.monitors)) << "the log-in panel";
    // The same check now measures the waiting page, because shownPage() asks the stack for
    // whatever it shows.
    screen()->setMainPage(BaseWidget::WaitingPage);
    EXPECT_TRUE(placedOn(c.monitors)) << "the waiting page";
    screen()->setMainPage(BaseWidget::LoginPanelPage);
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, WindowOnShape,
    testing::Values(ShapeCase{"GreeterOnOneHead", false, kOneHead},
                    ShapeCase{"LockScreenOnOneHead", true, kOneHead},
                    ShapeCase{"GreeterOnTwoEqualHeads", false, kTwoEqualHeads},
                    ShapeCase{"LockScreenOnTwoEqualHeads", true, kTwoEqualHeads},
                    ShapeCase{"GreeterOnASmallPrimaryBesideALargeHead", false, kSmallPrimaryBesideLarge},
                    ShapeCase{"LockScreenOnASmallPrimaryBesideALargeHead", true, kSmallPrimaryBesideLarge},
                    ShapeCase{"GreeterOnALargePrimaryRightOfASmallHead", false, kLargePrimaryRightOfSmall},
                    ShapeCase{"LockScreenOnALargePrimaryRightOfASmallHead", true, kLargePrimaryRightOfSmall}),
    [](const testing::TestParamInfo<ShapeCase>& info) { return std::string(info.param.name); });

// Each way the windowing system reports a change of the monitors makes the window follow it, on
// both screens.
struct ReportCase {
    const char* name;
    bool locked;
    // Emits one screen signal by hand; it runs after change() has set the new monitors.
    std::function<void()> report;
};

void PrintTo(const ReportCase& c, std::ostream* out) { *out << c.name; }

// Valid only once application() has run, so it is called inside the report functions and not while
// the static tables are built.
QScreen* primaryScreen() { return QGuiApplication::primaryScreen(); }

class WindowFollowsReport : public WindowOnDesktop, public testing::WithParamInterface<ReportCase> {};

// Each step asks for another geometry than the one before: 1600x1200, 1024x768, 1600x1200,
// 3200x1080 with the content at x 1280, then 1280x800. A window that missed one report would still
// have the old size and fail that step.
TEST_P(WindowFollowsReport, ShrinkGrowthAndASecondHead)
{
    const ReportCase& c = GetParam();
    showWindow(c.locked, kLargeHead);
    ASSERT_TRUE(placedOn(kLargeHead));
    change(kSmallHead, c.report);
    EXPECT_TRUE(placedOn(kSmallHead)) << "after a shrink";
    change(kLargeHead, c.report);
    EXPECT_TRUE(placedOn(kLargeHead)) << "after a growth";
    change(kLargePrimaryRightOfSmall, c.report);
    EXPECT_TRUE(placedOn(kLargePrimaryRightOfSmall)) << "with a second head";
    change(kOneHead, c.report);
    EXPECT_TRUE(placedOn(kOneHead)) << "with the second head gone";
}

// The arguments carry nothing about the test's monitors: the screen is the platform's own and the
// rectangles are null. The window passes only if it takes the new layout from desktopPlacement()
// and not from the signal.
const std::pair<const char*, std::function<void()>> kReports[] = {
    {"ScreenAdded", [] { emit qApp->screenAdded(primaryScreen()); }},
    {"ScreenRemoved", [] { emit qApp->screenRemoved(primaryScreen()); }},
    {"PrimaryScreenChanged", [] { emit qApp->primaryScreenChanged(primaryScreen()); }},
    {"GeometryChanged", [] { emit primaryScreen()->geometryChanged(QRect()); }},
    {"VirtualGeometryChanged", [] { emit primaryScreen()->virtualGeometryChanged(QRect()); }},
};

// Pairs each of the five reports with both screens, which gives ten cases.
std::vector<ReportCase> reportCases()
{
    std::vector<ReportCase> cases;
    for (const auto& [name, report] : kReports)
        for (const bool locked : {false, true})
            cases.push_back({name, locked, report});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Reports, WindowFollowsReport, testing::ValuesIn(reportCases()),
                         [](const testing::TestParamInfo<ReportCase>& info) {
                             // Each report name occurs twice, so the prefix keeps the test names
                             // unique: "GreeterScreenAdded" and "LockScreenScreenAdded".
                             return std::string(info.param.locked ? "LockScreen" : "Greeter") + info.param.name;
                         });

// The greeter screen that takes the lock screen's place ("Change user") lies on the primary too.
TEST_F(WindowOnDesktop, GreeterAfterChangeUserStaysOnThePrimary)
{
    // This shape has its content at x 1280 of the window, so a new screen laid out from the
    // window's left edge would be noticed.
    showWindow(true, kLargePrimaryRightOfSmall);
    auto* lockScreen = dynamic_cast<LockScreenWidget*>(screen());
    ASSERT_NE(lockScreen, nullptr);
    emit lockScreen->switchToGreeterRequested();
    // Polled, as the swap need not happen within the signal. The old lockScreen pointer is not
    // used after the emit.
    ASSERT_TRUE(waitFor([&] { return dynamic_cast<GreeterWidget*>(screen()) != nullptr; }));
    EXPECT_TRUE(placedOn(kLargePrimaryRightOfSmall));
}

// A tray popup open while the monitors change opens again under the bar where it now stands.
TEST_F(WindowOnDesktop, AnOpenTrayPopupFollowsTheBar)
{
    showWindow(false, kLargeHead);
    ASSERT_TRUE(placedOn(kLargeHead));
    auto* bar = screen()->findChild<Primitives::ActionBarGreeter*>();
    ASSERT_NE(bar, nullptr);
    QWidget* popup = bar->shutdownList();
    // Finds the button that owns the shutdown list by trial: each is opened in turn, and closed
    // again unless that list became visible. The loop stops with the right popup open.
    for (auto* button : bar->findChildren<Primitives::PopupButton*>()) {
        button->setPopupWidgetActive(true);
        if (popup->isVisible())
            break;
        button->setPopupWidgetActive(false);
    }
    ASSERT_TRUE(popup->isVisible());
    // The popup's geometry is read as desktop coordinates, so the bar is mapped to them too.
    // QRect::bottom() is the last row inside: a bar at y 0 and 40 high ends at 39, and a popup
    // that touches it at 40 passes.
    const auto underTheBar = [&](const Monitors& monitors) {
        const QRect barOnDesktop(bar->mapToGlobal(QPoint(0, 0)), bar->size());
        return popup->geometry().right() == barOnDesktop.right() && popup->geometry().top() > barOnDesktop.bottom() &&
               placeOnDesktop(monitors.screens, monitors.primary).window.contains(popup->geometry());
    };
    ASSERT_TRUE(waitFor([&] { return underTheBar(kLargeHead); }));
    change(kSmallHead, [] { emit primaryScreen()->geometryChanged(QRect()); });
    // The bar must have reached its new place first, since the popup is measured against it.
    ASSERT_TRUE(placedOn(kSmallHead));
    EXPECT_TRUE(waitFor([&] { return underTheBar(kSmallHead); })) << "the popup stayed at " << popup->x() << ","
                                                                   << popup->y();
}

}  // namespace
