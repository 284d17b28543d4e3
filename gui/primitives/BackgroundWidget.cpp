#include "BackgroundWidget.h"

#include "GuiParams.h"

#include <QImageReader>
#include <QPainter>

#include <cmath>

namespace Primitives {

BackgroundWidget::BackgroundWidget(QWidget* parent) : QWidget(parent)
{
    GuiParams::instance();  // registers the embedded resources
}

// A screen is resized several times while it is built; the picture is made only for the size
// it is finally drawn at.
void BackgroundWidget::resizeEvent(QResizeEvent* event)
{
    cache_ = QImage();
    blurred_ = FrostedPicture();
    QWidget::resizeEvent(event);
}

const QImage& BackgroundWidget::picture()
{
    if (size().isEmpty()) {  // nothing to draw into; decoding would read the picture at full size
        cache_ = QImage();
        return cache_;
    }
    if (!cache_.isNull() && cache_.size() == size())
        return cache_;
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
    blurred_ = FrostedPicture();
    return cache_;
}

const FrostedPicture& BackgroundWidget::blurredPicture()
{
    const QImage& current = picture();
    if (blurred_.isNull())
        blurred_ = FrostedPicture(current);
    return blurred_;
}

void BackgroundWidget::paintEvent(QPaintEvent*) { QPainter(this).drawImage(0, 0, picture()); }

}  // namespace Primitives
