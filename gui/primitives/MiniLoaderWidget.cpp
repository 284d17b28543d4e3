/*
 * Draws a round-capped arc from the current angle; setAngle() schedules a repaint for each step of
 * the spin.
 */
#include "MiniLoaderWidget.h"

#include "GuiParams.h"
#include "Spinner.h"

#include <QPainter>

namespace Primitives {

MiniLoaderWidget::MiniLoaderWidget(QWidget* parent) : QWidget(parent)
{
    spinWhileVisible(this);
}

void MiniLoaderWidget::setAngle(int angle)
{
    angle_ = angle;
    update();
}

void MiniLoaderWidget::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(GuiParams::instance().colors().teal, GuiParams::scaledReal(2), Qt::SolidLine, Qt::RoundCap));
    const int inset = GuiParams::scaled(3);
    // Unscaled, 24 - 2 * 3 = 18; the inset leaves room for half the pen's width.
    const int side = GuiParams::scaled(24) - 2 * inset;
    drawArcDegrees(painter, QRectF(inset, inset, side, side), angle_, -300);
}

}  // namespace Primitives
