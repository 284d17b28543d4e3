#include "BlurredBackgroundWidget.h"

#include "BackgroundWidget.h"
#include "GuiParams.h"

#include <QPainter>

namespace Primitives {

BlurredBackgroundWidget::BlurredBackgroundWidget(QWidget* source, QWidget* target, QWidget* parent)
    : QWidget(parent), source_(source), target_(target)
{
}

void BlurredBackgroundWidget::updateBackground()
{
    if (!source_ || !target_)
        return;
    auto* background = qobject_cast<BackgroundWidget*>(source_.data());
    const FrostedPicture frosted =
        background ? background->blurredPicture() : FrostedPicture(source_->grab().toImage());
    const QPoint origin = target_->mapToGlobal(QPoint(0, 0)) - source_->mapToGlobal(QPoint(0, 0));
    piece_ = QImage(target_->size(), QImage::Format_ARGB32_Premultiplied);
    piece_.fill(Qt::transparent);
    QPainter painter(&piece_);
    frosted.drawPiece(painter, piece_.rect(), origin);
    painter.end();
    resize(target_->size());
    update();
}

// A panel inside a window lets the window show at its rounded corners. A popup window is cut to
// its shape by its own mask, and the edge pixels the mask keeps must stay opaque: without a
// compositor (the greeter's X server has none) a translucent edge would show dark.
void BlurredBackgroundWidget::drawBlur(QPainter& painter, qreal radius) const
{
    if (target_ && target_->isWindow()) {
        painter.drawImage(0, 0, piece_);
        return;
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(piece_);
    painter.drawRoundedRect(rect(), radius, radius);
}

void BlurredBackgroundWidget::paintEvent(QPaintEvent*)
{
    const GuiParams::Colors colors = GuiParams::instance().colors();
    const qreal radius = GuiParams::scaledReal(12);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    drawBlur(painter, radius);
    painter.setBrush(colors.whiteTranslucent);
    painter.setPen(QPen(colors.white, GuiParams::scaledReal(1), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawRoundedRect(rect(), radius, radius);
}

}  // namespace Primitives
