/*
 * Paints a vertical scroll bar as one rounded handle, placed from the bar's own range, page step
 * and value.
 */
#include "ScrollBar.h"

#include "GuiParams.h"

#include <QPainter>

namespace Primitives {

ScrollBar::ScrollBar(QWidget* parent) : QScrollBar(Qt::Vertical, parent)
{
    setStyleSheet("QScrollBar { background: transparent; }");
    setFixedWidth(GuiParams::scaled(4));
}

void ScrollBar::paintEvent(QPaintEvent*)
{
    if (minimum() == maximum())
        return;
    const int track = height() - GuiParams::scaled(16);
    // The content's length is the range plus one page. With a range of 0 to 300, a page step of
    // 100 and a 200-pixel track the ratio is 0.5: the handle is 50 pixels long and at value 300
    // ends exactly at the track's end.
    const double ratio = double(track) / (maximum() + pageStep() - minimum());
    const QRectF handle(0, GuiParams::scaled(8) + int(value() * ratio), width(), int(pageStep() * ratio));
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(GuiParams::instance().colors().teal);
    const qreal radius = GuiParams::scaledReal(3);
    painter.drawRoundedRect(handle, radius, radius);
}

}  // namespace Primitives
