#include "Blur.h"

#include <QGraphicsBlurEffect>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QPainter>

namespace Primitives {

QPixmap frostedBlur(const QPixmap& picture)
{
    QGraphicsScene scene;
    auto* item = new QGraphicsPixmapItem(picture);
    auto* effect = new QGraphicsBlurEffect;
    effect->setBlurRadius(64);
    effect->setBlurHints(QGraphicsBlurEffect::QualityHint);
    item->setGraphicsEffect(effect);
    scene.addItem(item);
    QPixmap result = picture;
    QPainter painter(&result);
    scene.render(&painter, QRectF(), QRectF(QPointF(0, 0), picture.size()));
    return result;
}

}  // namespace Primitives
