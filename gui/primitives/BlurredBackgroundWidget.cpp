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
    frosted_ = background ? background->blurredPicture() : FrostedPicture(source_->grab().toImage());
    origin_ = target_->mapToGlobal(QPoint(0, 0)) - source_->mapToGlobal(QPoint(0, 0));
    resize(target_->size());
    update();
}

void BlurredBackgroundWidget::paintEvent(QPaintEvent*)
{
    const GuiParams::Colors colors = GuiParams::instance().colors();
    QPainter painter(this);
    frosted_.drawPiece(painter, rect(), origin_);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(colors.whiteTranslucent);
    painter.setPen(QPen(colors.white, GuiParams::scaledReal(1), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    const qreal radius = GuiParams::scaledReal(12);
    painter.drawRoundedRect(rect(), radius, radius);
}

}  // namespace Primitives
