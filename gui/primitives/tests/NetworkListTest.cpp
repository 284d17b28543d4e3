/*
 * Turns the popup's scrolling column into lines of text and compares them with the expected rows
 * after it is built, updated, clicked or given an error. The connection list decides the rows,
 * while the Wi-Fi switch follows the state passed along with it. A click on a row only asks for a
 * change and puts up a spinner; rows with the real status come with the next update. Once an error
 * message is set, it outlasts later updates.
 */
#include "NetworkItem.h"
#include "NetworkList.h"
#include "PanelsTestSupport.h"
#include "ScrollArea.h"
#include "Switch.h"

#include <QPainter>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QSvgRenderer>
#include <QSvgWidget>

namespace {

using namespace PanelsTest;
using Primitives::NetworkItem;
using Primitives::NetworkList;

// Type 1 is listed under "Wired", 2 under "Wireless" and 0 under "Unknown". Status 0 shows the
// check mark, 1 no icon, or the retry icon after a failure, and 2 and 3 the spinner.
Network network(const QString& name, int type, int status, bool failed = false)
{
    return Network{name, type, status, failed};
}

// One line per row of the scrolling column: a heading's or message's text, or for a connection
// row its name, the status icon shown ("check", "retry", "none", "spinner") and its error text.
QStringList rowsOf(const NetworkList& list)
{
    QStringList rows;
    const QWidget* content = TestSupport::requireChild<Primitives::ScrollArea>(&list)->widget();
    for (QWidget* widget : layoutWidgets(content->layout())) {
        if (auto* label = qobject_cast<QLabel*>(widget)) {
            rows << label->text();
            continue;
        }
        auto* item = qobject_cast<NetworkItem*>(widget);
        // A widget of an unexpected kind is written as "?" so that it breaks the comparison and is
        // not passed over.
        if (!item) {
            rows << "?";
            continue;
        }
        const auto* icons = TestSupport::requireChild<QStackedWidget>(item);
        QString status = "spinner";
        // Page 0 holds the status icon; any other page is reported as the spinner.
        if (icons->currentIndex() == 0) {
            // The icon is recognised by its pixels: each candidate is drawn at the same size and
            // compared with what the page shows. If neither matches, the status stays "none".
            const QImage shown = icons->currentWidget()->grab().toImage().convertToFormat(QImage::Format_ARGB32);
            status = "none";
            for (const auto& [name, path] :
                 {std::pair<QString, QString>{"check", ":images/checked_arrow"}, {"retry", ":images/net_retry"}}) {
                QImage expected(shown.size(), QImage::Format_ARGB32_Premultiplied);
                // A new QImage starts with undefined contents, so it has to be cleared before the
                // icon is drawn over it.
                expected.fill(Qt::transparent);
                QPainter painter(&expected);
                QSvgRenderer(path).render(&painter);
                painter.end();
                // Images of different formats never compare equal, so both sides are brought to
                // the same one first.
                if (shown == expected.convertToFormat(QImage::Format_ARGB32))
                    status = name;
            }
        }
        QStringList parts{item->name(), status};
        // isHidden reads the label's own state and so works on a list that was never shown, where
        // isVisible would be false throughout. A name cut with an ellipsis would be listed here as
        // a further text, so the rows read this way need short names.
        for (const QLabel* label : item->findChildren<QLabel*>())
            if (label->text() != item->name() && !label->isHidden())
                parts << label->text();
        rows << parts.join(" | ");
    }
    return rows;
}

Primitives::Switch* wifiSwitchOf(const NetworkList& list)
{
    return TestSupport::requireChild<Primitives::Switch>(&list);
}

QLabel* wifiCaptionOf(const NetworkList& list)
{
    // The search starts at the switch's parent, so a heading or a connection name in the column is
    // not mistaken for the caption.
    return TestSupport::requireChild<QLabel>(wifiSwitchOf(list)->parentWidget());
}

using NetworkListTest = WidgetTest;

TEST_F(NetworkListTest, ConnectionsByKind)
{
    struct Case {
        const char* name;
        ConnectionList networks;
        QStringList rows;
    };
    // Rows are grouped by kind, wired first: Cable is second in the list but comes out on top,
    // while Office and Cafe keep their order within the group.
    const Case cases[] = {
        {"empty", {}, {"No connections available"}},
        {"wired and two Wi-Fi",
         {network("Office", 2, 1), network("Cable", 1, 0), network("Cafe", 2, 1, true)},
         {"Wired", "Cable | check", "Wireless", "Office | none", "Cafe | retry | Connection failed, please try again"}},
        {"unknown kind", {network("Tunnel", 0, 1)}, {"Unknown", "Tunnel | none"}},
        {"switching", {network("Up", 1, 2), network("Down", 1, 3)}, {"Wired", "Up | spinner", "Down | spinner"}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // The connection rows must not depend on the Wi-Fi state, so each list is tried with all
        // three.
        for (Primitives::WiFiState state : {Primitives::NoWiFiDevice, Primitives::WiFiOff, Primitives::WiFiOn}) {
            NetworkList list(test.networks, state, nullptr);
            EXPECT_EQ(rowsOf(list), test.rows);
        }
    }
}

TEST_F(NetworkListTest, UpdateReplacesEveryRow)
{
    NetworkList list({network("Cable", 1, 0)}, Primitives::WiFiOn, nullptr);
    list.update({network("Cafe", 2, 0), network("Home", 2, 1)}, Primitives::WiFiOn);
    EXPECT_EQ(rowsOf(list), (QStringList{"Wireless", "Cafe | check", "Home | none"}));
    // An emptied list brings back the message, not a blank column or the old rows.
    list.update({}, Primitives::WiFiOff);
    EXPECT_EQ(rowsOf(list), QStringList{"No connections available"});
}

TEST_F(NetworkListTest, ClickingARowAsksForTheOtherState)
{
    NetworkList list({network("Cable", 1, 0), network("Cafe", 2, 1, true)}, Primitives::WiFiOn, nullptr);
    QSignalSpy requests(&list, &NetworkList::selectedNetworkChanged);
    const QList<NetworkItem*> items = list.findChildren<NetworkItem*>();
    ASSERT_EQ(items.size(), 2);

    items[0]->click();
    items[1]->click();
    ASSERT_EQ(requests.count(), 2);
    EXPECT_EQ(requests[0][0].toString(), "Cable");
    // Cable was connected, so its click asks for false, to disconnect; Cafe was not, so its click
    // asks for true.
    EXPECT_FALSE(requests[0][1].toBool());
    EXPECT_EQ(requests[1][0].toString(), "Cafe");
    EXPECT_TRUE(requests[1][1].toBool());
    // Carries out pending deletions first, so that rowsOf does not read a widget its row has
    // already given up.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(rowsOf(list), (QStringList{"Wired", "Cable | spinner", "Wireless", "Cafe | spinner"}));

    // Clicking again before the next update asks for the opposite.
    items[0]->click();
    ASSERT_EQ(requests.count(), 3);
    // The first click asked Cable to disconnect, so true shows that the row goes by its own last
    // request and not by the status it was built with.
    EXPECT_TRUE(requests[2][1].toBool());
}

TEST_F(NetworkListTest, WifiRow)
{
    struct Case {
        Primitives::WiFiState state;
        bool allowed;
        bool enabled;
        bool checked;
        QColor caption;
    };
    const GuiParams::Colors colors = GuiParams::instance().colors();
    // With the switch disallowed it is disabled but still shows the state, so WiFiOn stays
    // checked. The caption's colour depends only on whether there is a device, not on the
    // permission.
    const Case cases[] = {
        {Primitives::NoWiFiDevice, true, false, false, colors.textSecondary},
        {Primitives::WiFiOff, true, true, false, colors.textPrimary},
        {Primitives::WiFiOn, true, true, true, colors.textPrimary},
        {Primitives::WiFiOn, false, false, true, colors.textPrimary},
        {Primitives::NoWiFiDevice, false, false, false, colors.textSecondary},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(testing::Message() << test.state << test.allowed);
        NetworkList list({}, Primitives::WiFiOff, nullptr);
        // The switch is disallowed before the update, to show that an update does not enable it
        // again.
        if (!test.allowed)
            list.disableWifiTumbler();
        list.update({}, test.state);
        EXPECT_EQ(wifiSwitchOf(list)->isEnabled(), test.enabled);
        EXPECT_EQ(wifiSwitchOf(list)->isChecked(), test.checked);
        EXPECT_EQ(wifiCaptionOf(list)->text(), "Wi-Fi");
        // HexArgb writes the alpha value too, so a colour that differs only in opacity would fail.
        EXPECT_EQ(wifiCaptionOf(list)->styleSheet(), QString("color: %1;").arg(test.caption.name(QColor::HexArgb)));
    }
}

TEST_F(NetworkListTest, OnlyTheUserSwitchesWifi)
{
    NetworkList list({}, Primitives::WiFiOff, nullptr);
    QSignalSpy switches(&list, &NetworkList::wifiSwitchChanged);
    // Following the reported state must stay silent, or it would come back to the owner as a
    // request from the user.
    list.update({}, Primitives::WiFiOn);
    EXPECT_EQ(switches.count(), 0);
    wifiSwitchOf(list)->click();
    ASSERT_EQ(switches.count(), 1);
    // The update left the switch on, so the click turns it off and the signal carries false.
    EXPECT_FALSE(switches[0][0].toBool());
}

// The monitor may still deliver a list after the popup was told it cannot work.
// A name longer than the popup is wide is cut with an ellipsis inside its row and shown whole in
// the row's tooltip; the popup keeps its width. A short name stands as it is, without a tooltip.
TEST_F(NetworkListTest, LongNameIsElidedAndWholeInItsTooltip)
{
    const QString longName = "Office network of the third floor, east wing, for guests and visitors only";
    NetworkList list({network(longName, 2, 1), network("Cafe", 2, 1)}, Primitives::WiFiOn, nullptr);
    list.adjustSize();
    list.show();
    // The names are fitted to the row's real width, so the popup is sized, shown and laid out
    // before anything is measured.
    QApplication::processEvents();
    EXPECT_EQ(list.width(), 318);
    const QList<NetworkItem*> items = list.findChildren<NetworkItem*>();
    ASSERT_EQ(items.size(), 2);
    for (const NetworkItem* item : items) {
        const bool isLong = item->name() == longName;
        SCOPED_TRACE(item->name().toStdString());
        // Relies on the name being the first label added to the row.
        const QLabel* name = TestSupport::requireAt(item->findChildren<QLabel*>(), 0, "the item's name");
        EXPECT_EQ(name->text().endsWith(QChar(0x2026)), isLong) << name->text().toStdString();
        EXPECT_EQ(name->text() == item->name(), !isLong);
        // The end of the text is converted to the popup's coordinates, so the offsets of the row
        // and the scroll area count as well.
        const int textEnd = name->mapTo(&list, QPoint(name->fontMetrics().horizontalAdvance(name->text()), 0)).x();
        EXPECT_LE(textEnd, list.width());
        EXPECT_EQ(seenToolTip(name), isLong ? longName : QString());
    }
}

TEST_F(NetworkListTest, UpdateAfterErrorKeepsTheMessage)
{
    NetworkList list({network("Cable", 1, 0)}, Primitives::WiFiOn, nullptr);
    list.setErrorMsg("NetworkManager is unavailable");
    // Lets widgets that were scheduled for deletion go before the switch is looked for.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(list.findChild<Primitives::Switch*>(), nullptr);
    EXPECT_EQ(list.height(), 86);
    EXPECT_EQ(rowsOf(list), QStringList{"NetworkManager is unavailable"});

    // None of these three calls may bring rows back over the message, and disableWifiTumbler has
    // to cope with the switch being gone.
    list.update({network("Cafe", 2, 0)}, Primitives::WiFiOn);
    list.update({}, Primitives::NoWiFiDevice);
    list.disableWifiTumbler();
    EXPECT_EQ(rowsOf(list), QStringList{"NetworkManager is unavailable"});
}

}  // namespace
