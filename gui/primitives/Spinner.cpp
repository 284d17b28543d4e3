#include "Spinner.h"

#include <QPainter>
#include <QPropertyAnimation>

namespace Primitives {

QPropertyAnimation* spinAnimation(QObject* target)
{
    auto* animation = new QPropertyAnimation(target, "angle", target);
    animation->setStartValue(0);
    animation->setEndValue(-360);
    animation->setDuration(1800);
    animation->setLoopCount(-1);
    return animation;
}

void drawArcDegrees(QPainter& painter, const QRectF& rect, int startDegrees, int sweepDegrees)
{
    painter.drawArc(rect, startDegrees * 16, sweepDegrees * 16);
}

}  // namespace Primitives
