#pragma once

#include <QRectF>

class QObject;
class QPainter;
class QPropertyAnimation;

namespace Primitives {

// The animation of a spinner's "angle" property: one turn clockwise in 1.8 s, for ever.
QPropertyAnimation* spinAnimation(QObject* target);

// An arc with its angles in degrees (QPainter takes sixteenths).
void drawArcDegrees(QPainter& painter, const QRectF& rect, int startDegrees, int sweepDegrees);

}  // namespace Primitives
