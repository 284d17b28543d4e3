/*
 * Renders an SVG into a transparent pixmap on each resize and recolours a copy of it on each
 * paint.
 */
#include "ColoredSvg.h"

#include <QPainter>

namespace Primitives {

ColoredSvg::ColoredSvg(const QString& path, QWidget* parent) : QWidget(parent), renderer_(path)
{
    setFixedSize(renderer_.defaultSize());
}

void ColoredSvg::resizeEvent(QResizeEvent* event)
{
    pixmap_ = QPixmap(size());
    pixmap_.fill(Qt::transparent);
    QPainter painter(&pixmap_);
    renderer_.render(&painter);
    QWidget::resizeEvent(event);
}

void ColoredSvg::paintEvent(QPaintEvent*)
{
    QPixmap tinted = pixmap_;
    {
        QPainter tint(&tinted);
        // SourceIn keeps the icon's alpha and replaces its colour, so the antialiased edges
        // survive the fill.
        tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
        tint.fillRect(tinted.rect(), palette().color(QPalette::Text));
    }
    QPainter(this).drawPixmap(rect(), tinted);
}

}  // namespace Primitives
