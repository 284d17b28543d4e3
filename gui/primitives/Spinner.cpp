/*
 * Drives an endless rotation through a widget's "angle" property, started and stopped by the
 * widget's own show and hide events, and draws arcs given in degrees. The animation and the filter
 * that controls it are children of the widget, so they are destroyed with it and the caller keeps
 * nothing.
 */
#include "Spinner.h"

#include <QEvent>
#include <QPainter>
#include <QPropertyAnimation>
#include <QWidget>

namespace Primitives {
namespace {

// Starts its animation when the widget is shown (itself or with its page) and stops it when
// hidden.
class RunWhileVisible : public QObject {
public:
    RunWhileVisible(QWidget* widget, QAbstractAnimation* animation) : QObject(widget), animation_(animation)
    {
        widget->installEventFilter(this);
        // A widget already on screen gets no new Show event, so its animation starts here.
        if (widget->isVisible())
            animation_->start();
    }

    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Show)
            animation_->start();
        else if (event->type() == QEvent::Hide)
            animation_->stop();
        // False passes the event on, so the widget still handles it.
        return false;
    }

private:
    QAbstractAnimation* animation_;
};

}  // namespace

void spinWhileVisible(QWidget* spinner)
{
    auto* animation = new QPropertyAnimation(spinner, "angle", spinner);
    animation->setStartValue(0);
    // 0 and -360 are the same direction, so each new loop begins without a visible jump.
    animation->setEndValue(-360);
    animation->setDuration(1800);
    animation->setLoopCount(-1);
    new RunWhileVisible(spinner, animation);
}

void drawArcDegrees(QPainter& painter, const QRectF& rect, int startDegrees, int sweepDegrees)
{
    painter.drawArc(rect, startDegrees * 16, sweepDegrees * 16);
}

}  // namespace Primitives
