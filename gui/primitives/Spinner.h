#pragma once

#include <QRectF>

class QPainter;
class QWidget;

namespace Primitives {

// Turns a spinner's "angle" property once clockwise in 1.8 s, for ever, but only while the
// spinner is shown: spinners on hidden pages would otherwise wake the idle screen many times a
// second.
void spinWhileVisible(QWidget* spinner);

// An arc with its angles in degrees (QPainter takes sixteenths).
void drawArcDegrees(QPainter& painter, const QRectF& rect, int startDegrees, int sweepDegrees);

}  // namespace Primitives
