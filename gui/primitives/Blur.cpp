/*
 * Blurs a picture once at reduced size and then draws pieces of it stretched back to full size.
 * The constructor makes the small blurred copy; drawPiece converts full-size picture coordinates
 * into it, so callers never deal with the reduction.
 */
#include "Blur.h"

#include <QGraphicsBlurEffect>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QPainter>

namespace Primitives {

namespace {

constexpr qreal kBlurRadius = 64;

QPixmap blurredInPlace(const QPixmap& picture, qreal radius)
{
    QGraphicsScene scene;
    auto* item = new QGraphicsPixmapItem(picture);
    auto* effect = new QGraphicsBlurEffect;
    effect->setBlurRadius(radius);
    effect->setBlurHints(QGraphicsBlurEffect::QualityHint);
    item->setGraphicsEffect(effect);
    scene.addItem(item);
    QPixmap result = picture;
    QPainter painter(&result);
    // The source rectangle is given because the effect widens the scene's bounds beyond the
    // picture; fitting those bounds would shrink the result.
    scene.render(&painter, QRectF(), QRectF(QPointF(0, 0), picture.size()));
    return result;
}

}  // namespace

FrostedPicture::FrostedPicture(const QImage& picture) : fullSize_(picture.size())
{
    if (picture.isNull())
        return;
    // A side of 1 pixel would divide to 0.25 and round to 0, hence the lower bound.
    const QSize reduced = (picture.size() / kReduction).expandedTo(QSize(1, 1));
    const QImage small = picture.scaled(reduced, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    image_ = blurredInPlace(QPixmap::fromImage(small), kBlurRadius / kReduction).toImage();
}

void FrostedPicture::drawPiece(QPainter& painter, const QRect& target, const QPoint& origin) const
{
    if (image_.isNull() || target.isEmpty())
        return;
    // Taken from the real sizes, since the reduced side is rounded: 1366 pixels become 342, not
    // 341.5.
    const qreal scaleX = qreal(image_.width()) / fullSize_.width();
    const qreal scaleY = qreal(image_.height()) / fullSize_.height();
    const QRectF source(origin.x() * scaleX, origin.y() * scaleY, target.width() * scaleX, target.height() * scaleY);
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRectF(target), image_, source);
    painter.restore();
}

}  // namespace Primitives
