/*
 * Adds a prompt on top of the normal painting of a line edit whenever its text is empty, cut with
 * an ellipsis where it does not fit.
 */
#include "CustomLineEdit.h"

#include "GuiParams.h"

#include <QFontMetrics>
#include <QPainter>

namespace Primitives {

CustomLineEdit::CustomLineEdit(const QString& prompt, int padding, QWidget* parent)
    : QLineEdit(parent), prompt_(prompt), padding_(padding)
{
}

void CustomLineEdit::paintEvent(QPaintEvent* event)
{
    QLineEdit::paintEvent(event);
    if (!text().isEmpty())
        return;
    QFont font(GuiParams::instance().fontFamily());
    font.setPixelSize(GuiParams::scaled(16));
    const QFontMetrics metrics(font);
    const int bearing = metrics.minLeftBearing();
    // Glyphs with a negative left bearing reach left of their origin, so the start moves right by
    // that much: padding 10 and bearing -2 give x = 12.
    const int x = padding_ + (bearing < 0 ? -bearing : 0);
    const QRect area(QPoint(x, 0), rect().bottomRight());
    QPainter painter(this);
    painter.setFont(font);
    painter.setPen(GuiParams::instance().colors().textSecondary);
    painter.drawText(area, Qt::AlignVCenter | Qt::AlignLeft, metrics.elidedText(prompt_, Qt::ElideRight, area.width()));
}

}  // namespace Primitives
