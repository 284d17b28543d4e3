/*
 * Checks how TrayList scrolls, empties and sizes itself, using rows built like those of the real
 * lists. Rows go into the layout of the scroll area's content widget, while the header sits in the
 * list's own layout above the scroll area. That is why clearing the rows leaves the header in
 * place.
 */
#include "GuiParams.h"
#include "ScrollArea.h"
#include "TrayList.h"

#include "TestApplication.h"
#include "testsupport/EventWait.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using Primitives::TrayList;
using Primitives::TrayListItem;

class TrayListTest : public testing::Test {
protected:
    void SetUp() override { testApplication(); }
};

// A row as the lists make theirs: a label in a nested layout.
TrayListItem* row(const QString& text)
{
    auto* item = new TrayListItem;
    auto* layout = new QHBoxLayout(item);
    auto* inner = new QVBoxLayout;
    inner->addWidget(new QLabel(text));
    layout->addLayout(inner);
    item->setFixedHeight(40);
    return item;
}

TEST_F(TrayListTest, ShowingAListScrolledDownShowsItsFirstRowsAgain)
{
    TrayList list;
    for (int i = 0; i < 12; ++i)
        list.addItem(row(QString("row %1").arg(i)));
    list.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
    QScrollBar* bar = list.scrollArea()->verticalScrollBar();
    // The scroll range appears only after the layout has run, so the test waits for it. Twelve
    // rows of 40px need at least 480px, well over the 200px limit.
    ASSERT_TRUE(TestSupport::waitFor([&] { return bar->maximum() > 0; }))
        << "twelve rows did not overflow the list";
    EXPECT_LE(list.height(), 200);
    bar->setValue(bar->maximum());
    list.hide();
    list.show();
    EXPECT_EQ(bar->value(), 0);
}

TEST_F(TrayListTest, ClearItemsEmptiesTheColumnAndNewRowsComeFirstBelowTheHeader)
{
    TrayList list;
    // QPointer turns null when its object dies, which shows that clearing deletes rows
    // immediately.
    QPointer<TrayListItem> first = row("first");
    list.addItem(first);
    list.addItem(row("second"));
    auto* header = new QLabel("Wi-Fi");
    list.insertHeader(header);
    list.clearItems();
    EXPECT_TRUE(first.isNull());  // deleted at once
    QWidget* content = list.scrollArea()->widget();
    EXPECT_EQ(content->layout()->count(), 0);
    EXPECT_TRUE(content->findChildren<QLabel*>().isEmpty());

    auto* next = row("next");
    list.addItem(next);
    EXPECT_EQ(content->layout()->itemAt(0)->widget(), next);
    EXPECT_EQ(list.layout()->itemAt(0)->widget(), header);

    QPointer<QLabel> removed = header;
    list.removeHeader();
    EXPECT_EQ(list.layout()->itemAt(0)->widget(), list.scrollArea());
    // The header is deleted through a deferred event, and no event loop runs here to deliver it,
    // so it is sent by hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(removed.isNull());
}

TEST_F(TrayListTest, PanelShape)
{
    TrayList list;
    EXPECT_EQ(list.minimumWidth(), 76);
    EXPECT_EQ(list.scrollArea()->maximumHeight(), 200);
    EXPECT_EQ(list.sizePolicy().horizontalPolicy(), QSizePolicy::Maximum);
}

}  // namespace
