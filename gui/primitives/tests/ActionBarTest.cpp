/*
 * Checks the contents of the action bar without relying on window placement: the layout caption,
 * the clock text, the session list and the power rows. The tests build the widgets directly, drive
 * them with click or setters, and read back child labels, states and signal counts. Clock
 * expectations depend on the Russian time locale, which is put into the environment before Qt
 * first reads it. Rows are addressed by index, so their creation order is part of what is tested.
 */
#include "ActionBarGreeter.h"
#include "ClockLabel.h"
#include "KeyboardLayoutWidget.h"
#include "NetworkList.h"
#include "PanelsTestSupport.h"
#include "PopupButton.h"
#include "ShutdownList.h"
#include "WindowManagerList.h"

#include <testsupport/ProgramEnvironment.h>

#include <QDateTime>
#include <QLocale>
#include <QSignalSpy>
#include <QVBoxLayout>

#include <cstring>
#include <memory>

namespace {

using namespace PanelsTest;
using Primitives::ActionBarGreeter;
using Primitives::PopupButton;
using Primitives::WindowManagerList;

// The clock names days and months in the system's time locale, which Qt reads from the
// environment once, at its first use: this program's is Russian, whose names differ from the
// untranslated ones.
[[maybe_unused]] testing::Environment* const timeLocale = testing::AddGlobalTestEnvironment(
    new TestSupport::ProgramEnvironment({{"LC_ALL", std::nullopt}, {"LC_TIME", "ru_RU.UTF-8"}}));

QString layoutCaption(const Primitives::ActionBar& bar)
{
    return TestSupport::requireChild<QLabel>(bar.keyboardLayoutWidget())->text();
}

QList<WindowManagerList::Item*> rowsOf(const WindowManagerList* list)
{
    return list->findChildren<WindowManagerList::Item*>();
}

// The icon buttons of the bar's popups, in the bar's order: network, sessions (when there are
// any), shutdown.
QList<QAbstractButton*> popupIcons(const ActionBarGreeter& bar)
{
    QList<QAbstractButton*> icons;
    // Each popup button must own an icon button; the size of the result therefore equals the
    // number of popups in the bar.
    for (const PopupButton* button : bar.findChildren<PopupButton*>())
        icons << TestSupport::requireChild<QAbstractButton>(button);
    return icons;
}

using ActionBarTest = WidgetTest;

// Only the exact name "us", in either case, turns into EN; every other name is just put in
// capitals. The "usa" case guards against matching by prefix, and the empty name must give an
// empty caption.
TEST_F(ActionBarTest, LayoutNames)
{
    const std::pair<QString, QString> cases[] = {
        {"us", "EN"}, {"US", "EN"}, {"ru", "RU"}, {"de(neo)", "DE(NEO)"}, {"usa", "USA"}, {"", ""}};
    Primitives::LockerActionBar bar("us", nullptr);
    EXPECT_EQ(layoutCaption(bar), "EN");
    for (const auto& [name, shown] : cases) {
        bar.keyboardLayoutWidget()->setLayoutName(name);
        EXPECT_EQ(layoutCaption(bar), shown) << name.toStdString();
    }
    QSignalSpy requests(&bar, &Primitives::ActionBar::changeLayoutRequest);
    bar.keyboardLayoutWidget()->click();
    EXPECT_EQ(requests.count(), 1);
}

// Layout names of two to five letters show whole, inside the button, which stays square for
// two letters.
TEST_F(ActionBarTest, LayoutNamesShowWhole)
{
    // Placed as the screens place it: aligned right in the screen's column.
    QWidget screen;
    auto* column = new QVBoxLayout(&screen);
    auto* bar = new Primitives::LockerActionBar("us", nullptr);
    column->addWidget(bar, 0, Qt::AlignRight);
    screen.resize(1280, 200);
    screen.show();
    auto* button = bar->keyboardLayoutWidget();
    auto* caption = TestSupport::requireChild<QLabel>(button);
    for (const char* name : {"us", "ru", "ara", "brai", "latam"}) {
        SCOPED_TRACE(name);
        button->setLayoutName(name);
        for (int round = 0; round < 4; ++round)  // each layout asks its parent's anew
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        // A label at least as wide as its own hint has room for its whole text; the next check
        // then makes sure that this width did not push it out of the button.
        EXPECT_GE(caption->width(), caption->sizeHint().width());
        EXPECT_TRUE(button->rect().contains(caption->geometry())) << button->width();
        EXPECT_EQ(button->height(), 40);
        // The height is fixed for every name, but the width is pinned only for two letters: a name
        // such as "latam" may widen the button.
        if (std::strlen(name) == 2) {
            EXPECT_EQ(button->width(), 40);
        }
    }
}

// The text is checked in two parts because the weekday is in capitals, while the rest is parsed
// back into a date with the locale's own month names.
TEST_F(ActionBarTest, ClockShowsWeekdayInCapitals)
{
    Primitives::ClockLabel clock(nullptr);
    const QLocale locale(QLocale::Russian, QLocale::Russia);  // this program's time locale
    const QDateTime now = QDateTime::currentDateTime();
    const QString day = locale.toString(now, "ddd").toUpper();
    EXPECT_TRUE(clock.text().startsWith(day + " ")) << clock.text().toStdString();
    // Skips the weekday and the one space behind it, so the remainder starts at the day of the
    // month.
    const QString rest = clock.text().mid(day.size() + 1);
    const QDateTime parsed = locale.toDateTime(rest, "dd MMMM yyyy hh:mm");
    ASSERT_TRUE(parsed.isValid()) << rest.toStdString();
    // The text has no seconds, so a clock made at 10:00:59 parses as 10:00:00 and is already 59
    // seconds off; two minutes also cover a slow run.
    EXPECT_LE(std::abs(parsed.secsTo(now)), 120);
}

TEST_F(ActionBarTest, SessionList)
{
    struct Case {
        QStringList sessions;
        QString current;
        QString selected;  // empty: no session list
    };
    // With no sessions the bar has no list at all. With a current session that is not among them,
    // here "kde", the first one is chosen instead.
    const Case cases[] = {
        {{}, "gnome", ""},
        {{"gnome", "xfce"}, "xfce", "xfce"},
        {{"gnome", "xfce"}, "kde", "gnome"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.sessions.join(',').toStdString());
        ActionBarGreeter bar("us", test.sessions, test.current, {}, Primitives::WiFiOff, nullptr);
        // Network and shutdown are always there; the session popup is the third icon.
        EXPECT_EQ(popupIcons(bar).size(), test.sessions.isEmpty() ? 2 : 3);
        if (test.selected.isEmpty()) {
            EXPECT_EQ(bar.windowManagerList(), nullptr);
            continue;
        }
        ASSERT_NE(bar.windowManagerList(), nullptr);
        ASSERT_NE(bar.windowManagerList()->selectedItem(), nullptr);
        EXPECT_EQ(bar.windowManagerList()->selectedItem()->text(), test.selected);
    }
}

TEST_F(ActionBarTest, ChoosingASession)
{
    WindowManagerList list({"gnome", "xfce", "kde"}, "gnome", nullptr);
    QSignalSpy changes(&list, &WindowManagerList::selectedManagerChanged);
    const QList<WindowManagerList::Item*> rows = rowsOf(&list);
    ASSERT_EQ(rows.size(), 3);

    // Clicking the row already chosen must neither announce a change nor uncheck it, which a plain
    // checkable button would do.
    rows[0]->click();
    EXPECT_EQ(changes.count(), 0);
    EXPECT_TRUE(rows[0]->isChecked());

    rows[2]->click();
    // One click toggles both the old and the new row, yet it must come out as a single
    // announcement.
    ASSERT_EQ(changes.count(), 1);
    EXPECT_EQ(changes[0][0].toString(), "kde");
    EXPECT_EQ(list.selectedItem(), rows[2]);
    EXPECT_FALSE(rows[0]->isChecked());
    EXPECT_TRUE(rows[2]->isChecked());
}

TEST_F(ActionBarTest, ShutdownRows)
{
    Primitives::ShutdownList list(nullptr);
    QSignalSpy shutdown(&list, &Primitives::ShutdownList::shutdownButtonClicked);
    QSignalSpy reboot(&list, &Primitives::ShutdownList::rebootButtonClicked);
    const QList<Primitives::ShutdownListItem*> rows = list.findChildren<Primitives::ShutdownListItem*>();
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(TestSupport::requireChild<QLabel>(rows[0])->text(), "Shutdown");
    EXPECT_EQ(TestSupport::requireChild<QLabel>(rows[1])->text(), "Reboot");
    // Reboot is clicked first, while the shutdown count is still zero, so crossed connections
    // between the rows would show at once.
    rows[1]->click();
    EXPECT_EQ(shutdown.count(), 0);
    EXPECT_EQ(reboot.count(), 1);
    rows[0]->click();
    EXPECT_EQ(shutdown.count(), 1);
}

// Each time the list opens it asks what is allowed; a refused row is greyed and takes no click.
TEST_F(ActionBarTest, RefusedPowerRowsAreUnavailable)
{
    struct Case {
        bool shutdown, reboot;
    };
    // All four combinations run, so a row that follows the other one's permission would be caught.
    for (const Case c : {Case{true, true}, Case{false, true}, Case{true, false}, Case{false, false}}) {
        SCOPED_TRACE(testing::Message() << "shutdown " << c.shutdown << ", reboot " << c.reboot);
        Primitives::ShutdownList list(nullptr);
        QSignalSpy shutdown(&list, &Primitives::ShutdownList::shutdownButtonClicked);
        QSignalSpy reboot(&list, &Primitives::ShutdownList::rebootButtonClicked);
        int asked = 0;
        // The slot answers directly while the list is opening, so the rows already have their
        // state when show returns.
        QObject::connect(&list, &Primitives::ShutdownList::opened, [&] {
            ++asked;
            list.setActionsAvailable(c.shutdown, c.reboot);
        });
        list.show();
        EXPECT_EQ(asked, 1);
        const QList<Primitives::ShutdownListItem*> rows = list.findChildren<Primitives::ShutdownListItem*>();
        ASSERT_EQ(rows.size(), 2);
        EXPECT_EQ(rows[0]->isEnabled(), c.shutdown);
        EXPECT_EQ(rows[1]->isEnabled(), c.reboot);
        // Qt ignores click on a disabled button, so a refused row is expected to leave its signal
        // count at zero.
        for (auto* row : rows)
            row->click();
        EXPECT_EQ(shutdown.count(), c.shutdown ? 1 : 0);
        EXPECT_EQ(reboot.count(), c.reboot ? 1 : 0);
        list.hide();
        // A second opening must ask again: permissions can change between openings, and an answer
        // kept from the first would go stale.
        list.show();
        EXPECT_EQ(asked, 2);
    }
}

}  // namespace
