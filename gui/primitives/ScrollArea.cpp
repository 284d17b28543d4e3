/*
 * Scrolls its content vertically with a bar that lies over the content in a layout of its own. The
 * bar stays the area's real scroll bar, so range and position still come from QScrollArea. Layout
 * requests and content resizes both lead to adjustContentMargins(), which makes room for the bar
 * only while the content is too high.
 */
#include "ScrollArea.h"

#include "GuiParams.h"
#include "ScrollBar.h"

#include <QEvent>
#include <QHBoxLayout>

namespace Primitives {

ScrollArea::ScrollArea(bool keepContentMargins, QWidget* parent)
    : QScrollArea(parent), keepContentMargins_(keepContentMargins), bar_(new ScrollBar)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setStyleSheet("QWidget#ScrollAreaContent { background: transparent; } QScrollArea { background: transparent; }");
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    horizontalScrollBar()->setEnabled(false);
    setVerticalScrollBar(bar_);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The area's own bar never shows; the same bar floats over the content instead.
    bar_->setParent(this);
    auto* layout = new QHBoxLayout(this);
    // Keeps this layout, which holds only the bar, from imposing a minimum size on the whole area.
    layout->setSizeConstraint(QLayout::SetNoConstraint);
    layout->setContentsMargins(0, 0, GuiParams::scaled(4), 0);
    layout->addStretch(1);
    layout->addWidget(bar_);
    barLayout_ = layout;
}

void ScrollArea::setContent(QWidget* content)
{
    // The style sheet's transparent background finds the content by this name.
    content->setObjectName("ScrollAreaContent");
    setWidget(content);
    // New content arrives with its own margins, so nothing has been added to them yet.
    marginAdded_ = false;
    adjustContentMargins();
}

void ScrollArea::setScrollBarMargin(int pixels)
{
    QMargins margins = barLayout_->contentsMargins();
    margins.setRight(pixels);
    barLayout_->setContentsMargins(margins);
}

QSize ScrollArea::sizeHint() const
{
    if (!widget())
        return {0, 0};
    // Content 300 high in an area limited to 200 asks for 200.
    return {minimumWidth(), std::min(widget()->sizeHint().height(), maximumHeight())};
}

QSize ScrollArea::minimumSizeHint() const { return {minimumWidth(), 0}; }

bool ScrollArea::event(QEvent* event)
{
    if (event->type() == QEvent::LayoutRequest && widget()) {
        // There is no horizontal scrolling, so the area must never be narrower than its content
        // needs.
        setMinimumWidth(widget()->minimumSizeHint().width());
        updateGeometry();
        adjustContentMargins();
    }
    return QScrollArea::event(event);
}

bool ScrollArea::eventFilter(QObject* watched, QEvent* event)
{
    const bool handled = QScrollArea::eventFilter(watched, event);
    // The content's own layout requests reach the viewport, not this area: follow its resizes.
    if (watched == widget() && event->type() == QEvent::Resize)
        adjustContentMargins();
    return handled;
}

void ScrollArea::adjustContentMargins()
{
    QWidget* content = widget();
    if (keepContentMargins_ || !content)
        return;
    const bool overflows = viewport()->height() < content->height();
    if (overflows == marginAdded_)
        return;
    // With a gap of 4 and a bar 6 wide the room is 10: a right margin of 12 becomes 22 on overflow
    // and 12 again once the content fits.
    const int room = barLayout_->contentsMargins().right() + bar_->width();
    marginAdded_ = overflows;  // first: the new margins resize the content, which comes back here
    QMargins margins = content->contentsMargins();
    margins.setRight(margins.right() + (overflows ? room : -room));
    content->setContentsMargins(margins);
}

}  // namespace Primitives
