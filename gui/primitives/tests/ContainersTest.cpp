/*
 * Exercises the container widgets: the keyed page stack, the status pages with their spinners and
 * timeout, the navigation button, and the scroll area with its bar. Much of the behaviour is read
 * indirectly, through size hints, animation states, margins or painted pixels. Qt delivers layout,
 * show and deferred deletion work through events, so several tests pump the event queue or wait
 * for a condition before they check. Widgets with visibility checks have to be shown first, since
 * Qt reports children of an unshown window as invisible.
 */
#include "GuiParams.h"
#include "LoaderWidget.h"
#include "MiniLoaderWidget.h"
#include "NavigationButton.h"
#include "ScrollArea.h"
#include "ScrollBar.h"
#include "StackedWidget.h"
#include "StatusWidgets.h"

#include "TestApplication.h"
#include "testsupport/EventWait.h"
#include "testsupport/RequireChild.h"

#include <QAbstractAnimation>
#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QSignalSpy>
#include <QSvgRenderer>
#include <QSvgWidget>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

using Primitives::StackedWidget;

// Makes sure the application object exists before a test body creates its first widget, which Qt
// requires.
class Containers : public testing::Test {
protected:
    void SetUp() override { testApplication(); }
};

// A page with size hints of its own, so the stack's hints show which page it shows.
class SizedPage : public QWidget {
public:
    explicit SizedPage(int side) : side_(side) {}
    QSize sizeHint() const override { return {side_, side_}; }
    QSize minimumSizeHint() const override { return {side_, side_}; }

private:
    int side_;
};

// The page has no parent yet; the tests pass it straight to a stack, which takes over its
// deletion.
QWidget* page(int side) { return new SizedPage(side); }

TEST_F(Containers, StackedWidgetSequences)
{
    // One operation on the stack together with the state expected right after it. Set and Remove
    // use no side, and Clear uses neither key nor side, so those entries are zero.
    struct Step {
        enum Op { Add, Set, Remove, Clear } op;
        StackedWidget::Key key;
        int side;                               // of the page added
        std::optional<StackedWidget::Key> current;  // expected after the step
        int shownSide;                          // expected side of the shown page; 0: none
    };
    // Setting or removing a key the stack does not hold changes nothing: in the third sequence,
    // Set 1 after Remove 1 and then Remove 7 both leave page 0 showing. Removing the last page
    // leaves an empty optional, whereas Clear leaves kNoPage.
    const std::vector<std::vector<Step>> sequences = {
        // a under 1, b under 0, c under 1 again: 0 shows b, 1 shows c
        {{Step::Add, 1, 10, 1, 10}, {Step::Add, 0, 20, 1, 10}, {Step::Add, 1, 30, 0, 20},
         {Step::Set, 0, 0, 0, 20}, {Step::Set, 1, 0, 1, 30}},
        // removing the current page shows the smallest remaining key; the last leaves none
        {{Step::Add, 5, 10, 5, 10}, {Step::Add, 2, 20, 5, 10}, {Step::Add, 9, 30, 5, 10},
         {Step::Remove, 5, 0, 2, 20}, {Step::Set, 9, 0, 9, 30}, {Step::Remove, 9, 0, 2, 20},
         {Step::Remove, 2, 0, std::nullopt, 0}, {Step::Add, 4, 40, 4, 40}},
        // remove then switch: the remaining keys keep their own pages
        {{Step::Add, 0, 10, 0, 10}, {Step::Add, 1, 20, 0, 10}, {Step::Add, 2, 30, 0, 10},
         {Step::Remove, 1, 0, 0, 10}, {Step::Set, 2, 0, 2, 30}, {Step::Set, 0, 0, 0, 10},
         {Step::Set, 1, 0, 0, 10}, {Step::Remove, 7, 0, 0, 10}},
        // after clearPage nothing shows; the next page added shows at once
        {{Step::Add, 0, 10, 0, 10}, {Step::Clear, 0, 0, StackedWidget::kNoPage, 0},
         {Step::Add, 3, 30, StackedWidget::kNoPage, 30}, {Step::Set, 0, 0, 0, 10}, {Step::Set, 3, 0, 3, 30}},
        // a new stack and a cleared one give empty hints
        {{Step::Clear, 0, 0, StackedWidget::kNoPage, 0}, {Step::Set, 4, 0, StackedWidget::kNoPage, 0}},
    };
    int number = 0;
    for (const auto& sequence : sequences) {
        ++number;
        StackedWidget stack;
        // Checked before any step, so a stack that never had a page must give zero hints too.
        EXPECT_EQ(stack.sizeHint(), QSize(0, 0));
        EXPECT_EQ(stack.minimumSizeHint(), QSize(0, 0));
        int stepNumber = 0;
        for (const Step& step : sequence) {
            ++stepNumber;
            switch (step.op) {
            case Step::Add:
                stack.addPage(step.key, page(step.side));
                break;
            case Step::Set:
                stack.setPage(step.key);
                break;
            case Step::Remove:
                stack.removePage(step.key);
                break;
            case Step::Clear:
                stack.clearPage();
                break;
            }
            // The key and the shown page are checked apart because they can differ: after Clear
            // and Add 3 the key is still kNoPage, while the hints are already 30 by 30.
            EXPECT_EQ(stack.currentKey(), step.current) << "sequence " << number << " step " << stepNumber;
            const QSize shown = step.shownSide ? QSize(step.shownSide, step.shownSide) : QSize(0, 0);
            EXPECT_EQ(stack.sizeHint(), shown) << "sequence " << number << " step " << stepNumber;
            EXPECT_EQ(stack.minimumSizeHint(), shown) << "sequence " << number << " step " << stepNumber;
        }
    }
}

// Covers both ways a page leaves the stack: the first page is pushed out by another under the same
// key, the second is removed by key.
TEST_F(Containers, ReplacedAndRemovedPagesAreDeletedLater)
{
    StackedWidget stack;
    QPointer<QWidget> a = page(10);
    QPointer<QWidget> b = page(20);
    stack.addPage(1, a);
    stack.addPage(1, b);
    EXPECT_EQ(stack.page(1), b);
    stack.removePage(1);
    // The replaced page must still be alive here, so that a page can be replaced from within one
    // of its own signals without being destroyed under the running code.
    EXPECT_FALSE(a.isNull());
    // Deferred deletions wait for an event loop, and none runs in this test, so they are delivered
    // by hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // A QPointer turns null when its object is destroyed, which makes the deletion visible without
    // touching freed memory.
    EXPECT_TRUE(a.isNull());
    EXPECT_TRUE(b.isNull());
    EXPECT_EQ(stack.page(1), nullptr);
}

TEST_F(Containers, LoadingPageTimesOutOnceSixtySecondsAfterTheLastStart)
{
    Primitives::LoadingStatusWidget waiting("Please wait");
    EXPECT_EQ(waiting.timer().interval(), 60000);
    EXPECT_TRUE(waiting.timer().isSingleShot());
    // Creating the page must not start the countdown; that takes a call to startTimeout.
    EXPECT_FALSE(waiting.timer().isActive());

    // The interval is checked above; a short one stands in for it to see the behaviour.
    auto& timer = const_cast<QTimer&>(waiting.timer());
    timer.setInterval(100);
    QSignalSpy timeouts(&waiting, &Primitives::LoadingStatusWidget::timeout);
    waiting.startTimeout();
    waiting.stopTimeout();
    // Waits well past the 100 ms interval, so a timer that was not really stopped would have fired
    // by now.
    QTest::qWait(250);
    EXPECT_EQ(timeouts.count(), 0);

    waiting.startTimeout();
    // Uses up 60 of the 100 ms. If the next start did not restart the timer, it would fire about
    // 40 ms later and fail the lower bound of 90 below.
    QTest::qWait(60);
    waiting.startTimeout();  // restart: fires 100 ms after this start
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(timeouts.wait(2000));
    // The bound is a little under 100 because Qt's default timers may fire slightly early.
    EXPECT_GE(clock.elapsed(), 90);
    // More than two further intervals pass, so a timer that repeats would raise the count above
    // one.
    QTest::qWait(250);
    EXPECT_EQ(timeouts.count(), 1);
}

TEST_F(Containers, StatusPagesShowTheirStateTextAndButton)
{
    Primitives::SuccessStatusWidget success("Done");
    EXPECT_EQ(success.size(), QSize(410, 480));
    EXPECT_EQ(success.loader()->state(), Primitives::LoaderWidget::Success);
    EXPECT_EQ(success.navigationButton()->caption(), "OK");
    Primitives::FailStatusWidget failure("Failed");
    EXPECT_EQ(failure.navigationButton()->caption(), "Try again");
    Primitives::ClickableFailStatusWidget clickable("Failed");
    EXPECT_NE(clickable.findChildren<QLabel*>().size(), 0);
    bool caption = false;
    // The page holds more than one kind of text, so the labels are searched for the caption
    // instead of relying on their order.
    for (const QLabel* label : clickable.findChildren<QLabel*>())
        caption = caption || label->text() == "Press any key to continue";
    EXPECT_TRUE(caption);

    // An empty message hides the caption and keeps the image.
    success.show();
    success.loader()->setText("");
    const QSvgWidget* image = success.loader()->findChild<QSvgWidget*>();
    ASSERT_NE(image, nullptr);
    EXPECT_TRUE(image->isVisible());
    // Being visible is not enough: an image whose file failed to load would show nothing, and its
    // renderer would be invalid.
    EXPECT_TRUE(image->renderer()->isValid());
    for (const QLabel* label : success.loader()->findChildren<QLabel*>())
        EXPECT_FALSE(label->isVisible());
}

TEST_F(Containers, SpinningLoaderHidesItsImageAndTurns)
{
    Primitives::LoadingStatusWidget waiting("Please wait");
    waiting.show();
    const QSvgWidget* image = TestSupport::requireChild<QSvgWidget>(waiting.loader());
    EXPECT_FALSE(image->isVisible());
    // The angle is compared with its own start, not with a fixed value, since the animation may
    // already have moved by the time it is read.
    const int before = waiting.loader()->angle();
    EXPECT_TRUE(TestSupport::waitFor([&] { return waiting.loader()->angle() != before; }))
        << "the spinner stayed at " << before;
    // The spinner counts in negative degrees, from 0 down to -360 for a full turn.
    EXPECT_LE(waiting.loader()->angle(), 0);
    EXPECT_GE(waiting.loader()->angle(), -360);
}

// A spinner turns only while it can be seen: on a page the stack does not show, or in a hidden
// window, its animation stops (an idle screen held fourteen of them running).
TEST_F(Containers, SpinnersTurnOnlyWhileShown)
{
    // A spinner with no animation object counts as not running, so the helper also works for a
    // loader that never spins.
    const auto running = [](const QWidget* spinner) {
        const auto* animation = spinner->findChild<QAbstractAnimation*>();
        return animation != nullptr && animation->state() == QAbstractAnimation::Running;
    };
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* stack = new StackedWidget;
    layout->addWidget(stack);
    auto* waiting = new Primitives::LoadingStatusWidget("Please wait");
    auto* other = new QWidget;
    auto* mini = new Primitives::MiniLoaderWidget(other);
    stack->addPage(0, other);
    stack->addPage(1, waiting);
    // The window has not been shown yet, so not even the spinner on the current page may run.
    EXPECT_FALSE(running(waiting->loader()));
    EXPECT_FALSE(running(mini));

    window.show();
    stack->setPage(0);
    QApplication::processEvents();
    EXPECT_FALSE(running(waiting->loader()));
    EXPECT_TRUE(running(mini));

    // Switching pages must hand over: the spinner that comes into view starts and the one that
    // leaves stops.
    stack->setPage(1);
    QApplication::processEvents();
    EXPECT_TRUE(running(waiting->loader()));
    EXPECT_FALSE(running(mini));

    window.hide();
    // No events are processed after hiding, so the animations have to stop during the hide itself.
    EXPECT_FALSE(running(waiting->loader()));
    EXPECT_FALSE(running(mini));

    // A success page shows a finished state, so its loader stays still even when visible.
    Primitives::SuccessStatusWidget done("Done");
    done.show();
    EXPECT_FALSE(running(done.loader()));
}

TEST_F(Containers, NavigationButtonTypes)
{
    // The type is a plain number, so values outside the known ones can arrive; 7 and -1 must give
    // an empty caption and a button of the usual height.
    const std::pair<int, const char*> cases[] = {{0, "Back"}, {1, "Try again"}, {2, "Change user"}, {3, "OK"},
                                                 {7, ""},     {-1, ""}};
    for (const auto& [type, caption] : cases) {
        Primitives::NavigationButton button(type);
        EXPECT_EQ(button.caption(), caption) << type;
        EXPECT_EQ(button.height(), 44);
    }
}

// A content whose height the test sets, in an area of a fixed height.
struct ScrollRig {
    explicit ScrollRig(int barMargin)
    {
        // The area is 100 high, so a filler of 400 or 500 overflows it and one of 20 fits.
        area.setFixedSize(200, 100);
        area.setScrollBarMargin(barMargin);
        content = new QWidget;
        auto* layout = new QVBoxLayout(content);
        filler = new QWidget;
        layout->addWidget(filler);
        area.setContent(content);
        area.show();
    }
    void setContentHeight(int height)
    {
        filler->setFixedHeight(height);
        // This wait is of use only when the content grows. On shrinking from 500 to 20 the
        // condition holds at once, so the caller has to wait for the effect it expects.
        EXPECT_TRUE(TestSupport::waitFor([&] { return content->height() >= height; }))
            << "the content stayed " << content->height() << " high, not " << height;
        // Lets the area react to the new height, including any events posted by that reaction,
        // before the caller looks at margins.
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents();
    }
    Primitives::ScrollArea area{false};
    QWidget* content;
    QWidget* filler;
};

TEST_F(Containers, ScrollAreaWidensTheContentMarginOnceWhileItOverflows)
{
    // The expected room is the bar margin plus 4: a margin of 4 gives 8, and 8 gives 12.
    for (const auto& [barMargin, room] : {std::pair{4, 8}, {8, 12}}) {
        ScrollRig rig(barMargin);
        // Read before anything overflows; the later checks are relative to it, so the style's
        // default margin does not matter.
        const int right = rig.content->contentsMargins().right();
        EXPECT_EQ(rig.content->objectName(), "ScrollAreaContent");
        rig.setContentHeight(400);
        const auto margin = [&] { return rig.content->contentsMargins().right(); };
        EXPECT_TRUE(TestSupport::waitFor([&] { return margin() == right + room; }))
            << "overflowing: " << margin();
        rig.setContentHeight(500);
        // Growing while already overflowing must not add the room again; with a bar margin of 4
        // the sum stays at 8 and does not become 16.
        EXPECT_EQ(rig.content->contentsMargins().right(), right + room);
        rig.setContentHeight(20);
        EXPECT_TRUE(TestSupport::waitFor([&] { return margin() == right; }))
            << "fitting again: " << margin();
    }
}

TEST_F(Containers, ScrollAreaHints)
{
    Primitives::ScrollArea area(true);
    EXPECT_EQ(area.sizeHint(), QSize(0, 0));
    auto* content = new QWidget;
    content->setMinimumSize(120, 300);
    area.setMaximumHeight(200);
    area.setContent(content);
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(area.minimumSizeHint(), QSize(area.minimumWidth(), 0));
    // The height follows the content's size hint, not its minimum of 300, and is capped by the
    // area's maximum of 200.
    EXPECT_EQ(area.sizeHint().height(), std::min(content->sizeHint().height(), 200));
}

TEST_F(Containers, ScrollBarPaintsOnlyItsHandle)
{
    QWidget window;
    window.setAutoFillBackground(true);
    // A white filled window behind the bar makes every pixel the bar leaves alone read as white.
    window.setPalette(QPalette(Qt::white));
    window.resize(4, 116);
    auto* bar = new Primitives::ScrollBar(&window);
    bar->setGeometry(0, 0, 4, 116);
    EXPECT_EQ(bar->width(), 4);
    // An empty range means there is nothing to scroll, so not a single row may show a handle.
    bar->setRange(0, 0);
    QImage image = window.grab().toImage();
    for (int y = 0; y < image.height(); ++y)
        EXPECT_EQ(image.pixelColor(2, y), QColor(Qt::white)) << y;

    bar->setRange(0, 100);
    // The ratio is the page step over the range plus the page step: 100 / (100 + 100) = 0.5. The
    // bar is 116 high with 8 left free at each end, which makes the track of 100.
    bar->setPageStep(100);
    bar->setValue(0);
    image = window.grab().toImage();
    // track 100 pixels, ratio 0.5: the handle runs from 8 over 50 pixels
    const QColor teal = GuiParams::instance().colors().teal;
    // The three samples lie above the handle, inside it and below it: at value 0 it covers rows 8
    // to 58, so row 4 and row 70 stay white while row 30 is teal.
    EXPECT_EQ(image.pixelColor(2, 4), QColor(Qt::white));
    EXPECT_LT(std::abs(image.pixelColor(2, 30).blue() - teal.blue()), 4);
    EXPECT_EQ(image.pixelColor(2, 70), QColor(Qt::white));
}

}  // namespace
