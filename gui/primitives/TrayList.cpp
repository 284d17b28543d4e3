/*
 * Paints a rounded panel and arranges its content in two columns, one inside the other. The outer
 * one holds an optional header above the scroll area; the inner one, on the scroll area's content
 * widget, holds the rows. The height limit is set on the scroll area alone, so a long list scrolls
 * while the header stays in place.
 */
#include "TrayList.h"

#include "GuiParams.h"
#include "ScrollArea.h"

#include <QPainter>
#include <QVBoxLayout>

namespace Primitives {

namespace {

// Deletes every item of the layout now: widgets, spacers and nested layouts with their items.
void deleteItems(QLayout* layout)
{
    // takeAt() hands the item over to the caller and returns null once the layout is empty, which
    // ends the loop.
    while (QLayoutItem* item = layout->takeAt(0)) {
        // For a nested layout the item is that layout itself, so its contents go first and the
        // last delete removes it; widget() is then null, and deleting null does nothing.
        if (QLayout* nested = item->layout())
            deleteItems(nested);
        delete item->widget();
        delete item;
    }
}

}  // namespace

TrayList::TrayList(QWidget* parent) : QWidget(parent), layout_(new QVBoxLayout(this))
{
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Maximum);
    setMinimumWidth(GuiParams::scaled(76));
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);
    layout_->setAlignment(Qt::AlignTop);

    scrollArea_ = new ScrollArea(false);
    scrollArea_->setMaximumHeight(GuiParams::scaled(200));
    scrollArea_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    scrollArea_->setScrollBarMargin(GuiParams::scaled(8));
    layout_->addWidget(scrollArea_, 0, Qt::AlignTop);

    auto* content = new QWidget;
    // The selector also matches the rows inside, so the panel's painted background shows through
    // them unless they set their own.
    content->setStyleSheet("QWidget { background: transparent; }");
    itemsLayout_ = new QVBoxLayout(content);
    const int margin = GuiParams::scaled(4);
    itemsLayout_->setContentsMargins(margin, margin, margin, margin);
    itemsLayout_->setSpacing(margin);
    scrollArea_->setContent(content);
}

void TrayList::addItem(QWidget* item) { itemsLayout_->addWidget(item); }

// The rows are destroyed at once, so do not call this from a handler of a row's own signal.
void TrayList::clearItems() { deleteItems(itemsLayout_); }

void TrayList::insertHeader(QWidget* header) { layout_->insertWidget(0, header); }

void TrayList::removeHeader()
{
    // Index 0 is the header only if one was inserted. Otherwise it is the scroll area, which would
    // be deleted while scrollArea_ still points to it.
    QLayoutItem* item = layout_->takeAt(0);
    if (!item)
        return;
    if (QWidget* header = item->widget())
        header->deleteLater();
    // A layout item does not own its widget, so the two are deleted separately.
    delete item;
}

void TrayList::paintEvent(QPaintEvent* event)
{
    const GuiParams::Colors colors = GuiParams::instance().colors();
    const int border = GuiParams::scaled(1);
    // Half the pen's width falls outside the rectangle drawn, so a border of 2 is inset by 1 to
    // stay within the widget.
    const int inset = border / 2;  // whole pixels: a one-pixel border is not inset
    const qreal radius = GuiParams::scaledReal(12);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(colors.whiteTranslucent);
    painter.setPen(QPen(colors.white, border, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawRoundedRect(rect().adjusted(inset, inset, -inset, -inset), radius, radius);
    painter.end();
    QWidget::paintEvent(event);
}

void TrayList::showEvent(QShowEvent* event)
{
    // Returns to the top on each show, so the list does not reopen where it was last scrolled.
    scrollArea_->ensureVisible(0, 0, 50, 50);
    QWidget::showEvent(event);
}

TrayListItem::TrayListItem(QWidget* parent) : AnimatedButton(parent) {}

}  // namespace Primitives
