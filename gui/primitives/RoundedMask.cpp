/*
 * Renders a widget on its own into a transparent image and sets a mask bit for each pixel that has
 * any alpha at all.
 */
#include "RoundedMask.h"

#include <QImage>
#include <QPainter>
#include <QWidget>

namespace Primitives {

QBitmap roundedMask(QWidget* widget)
{
    QImage image(widget->size(), QImage::Format_ARGB32);
    image.fill(QColor(255, 255, 255, 0));
    // The current mask would clip the rendering to the old shape, so it is lifted first and put
    // back afterwards.
    const QRegion mask = widget->mask();
    widget->clearMask();
    widget->render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
    if (!mask.isEmpty())
        widget->setMask(mask);

    QBitmap bitmap(widget->size());
    bitmap.clear();
    QPainter painter(&bitmap);
    painter.setPen(QPen(Qt::color1, 1));
    for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(line[x]) > 0)
                painter.drawPoint(x, y);
    }
    return bitmap;
}

}  // namespace Primitives
