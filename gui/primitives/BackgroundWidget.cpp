#include "BackgroundWidget.h"

#include "Blur.h"
#include "GuiParams.h"

#include <QImageReader>
#include <QPainter>

#include <cmath>

namespace Primitives {

BackgroundWidget::BackgroundWidget(QWidget* parent) : QWidget(parent)
{
    GuiParams::instance();  // registers the embedded resources
}

void BackgroundWidget::resizeEvent(QResizeEvent* event)
{
    rebuildCache();
    QWidget::resizeEvent(event);
}

void BackgroundWidget::rebuildCache()
{
    QPixmap canvas(size());
    canvas.fill(QColor(QRgba64::fromRgba64(kBackgroundColor)));
    // Decoded for this size only and not kept: the picture at full size is several times the
    // screen's.
    QImageReader reader(QStringLiteral(":/images/background"));
    const QSize full = reader.size();
    if (full.height() > 0) {
        const double factor = double(height()) / full.height();
        reader.setScaledSize(QSize(std::lround(full.width() * factor), std::lround(full.height() * factor)));
        const QImage picture = reader.read();
        if (!picture.isNull())
            QPainter(&canvas).drawImage(0, 0, picture);
    }
    cache_ = canvas.toImage();
    blurred_ = QPixmap();
}

const QPixmap& BackgroundWidget::blurredPicture()
{
    if (cache_.size() != size())  // asked for before the first resize event reached it
        rebuildCache();
    if (blurred_.isNull())
        blurred_ = frostedBlur(QPixmap::fromImage(cache_));
    return blurred_;
}

void BackgroundWidget::paintEvent(QPaintEvent*) { QPainter(this).drawImage(0, 0, cache_); }

}  // namespace Primitives
