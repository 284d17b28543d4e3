#include "BackgroundWidget.h"

#include "Blur.h"
#include "GuiParams.h"

#include <QPainter>

#include <cmath>

namespace Primitives {

BackgroundWidget::BackgroundWidget(QWidget* parent) : QWidget(parent)
{
    GuiParams::instance();  // registers the embedded resources
    picture_.load(":/images/background");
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
    if (!picture_.isNull()) {
        const double factor = double(height()) / picture_.height();
        const QSize scaledSize(std::lround(picture_.width() * factor), std::lround(picture_.height() * factor));
        QPainter(&canvas).drawPixmap(0, 0, picture_.scaled(scaledSize, Qt::KeepAspectRatio, Qt::SmoothTransformation));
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
