/*
 * Shows a picture above a message, with the state fixed at construction. While spinning, the SVG
 * widget stays hidden and only reserves the square in which paintEvent draws two arcs, and each
 * setAngle schedules a repaint of them. In the other states the SVG draws itself and paintEvent
 * adds nothing.
 */
#include "LoaderWidget.h"

#include "GuiParams.h"
#include "LabelBuilder.h"
#include "Spinner.h"

#include <QLabel>
#include <QPainter>
#include <QSvgWidget>
#include <QVBoxLayout>

namespace Primitives {

LoaderWidget::LoaderWidget(int state, const QString& text, QWidget* parent)
    : QWidget(parent), state_(state), image_(new QSvgWidget)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(GuiParams::scaled(16));
    layout->setAlignment(Qt::AlignCenter);

    const int side = GuiParams::scaled(64);
    image_->setFixedSize(side, side);
    QSizePolicy imagePolicy = image_->sizePolicy();
    // A hidden widget normally gives up its place in the layout; paintEvent reads this one's
    // geometry for the arcs, so it must keep it.
    imagePolicy.setRetainSizeWhenHidden(true);
    image_->setSizePolicy(imagePolicy);
    layout->addWidget(image_, 0, Qt::AlignCenter);

    caption_ = LabelBuilder()
                   .setAlignment(Qt::AlignCenter)
                   .setColor(GuiParams::instance().colors().textSecondary)
                   .setPixelSize(GuiParams::scaled(16))
                   .setWeight(50)
                   .setWordWrap(true)
                   .setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding)
                   .build();
    layout->addWidget(caption_, 0, Qt::AlignVCenter);
    if (state_ == Spinning) {
        spinWhileVisible(this);
        image_->hide();
    } else {
        // Any state other than Spinning and Success gets the failure image.
        image_->load(QString(state_ == Success ? ":images/success" : ":images/failed"));
    }
    // Runs once the caption is in the layout and so has a parent; made visible without one, it
    // would open as a window of its own.
    setText(text);
}

void LoaderWidget::setText(const QString& text)
{
    caption_->setText(text);
    caption_->setVisible(!text.isEmpty());
    // Paints at once instead of waiting for the event loop, as update() would; it does nothing
    // while the widget is hidden.
    repaint();
}

QString LoaderWidget::text() const { return caption_->text(); }

void LoaderWidget::setAngle(int angle)
{
    angle_ = angle;
    update();
}

void LoaderWidget::paintEvent(QPaintEvent*)
{
    if (state_ != Spinning)
        return;
    const GuiParams::Colors colors = GuiParams::instance().colors();
    const QRectF box = image_->geometry();
    const qreal pen = GuiParams::scaledReal(4);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(colors.red, pen, Qt::SolidLine, Qt::RoundCap));
    // A stroke is centred on its path, so half the pen keeps it inside the box.
    const qreal outer = pen / 2;
    drawArcDegrees(painter, box.adjusted(outer, outer, -outer, -outer), angle_, -300);
    painter.setPen(QPen(colors.teal, pen, Qt::SolidLine, Qt::RoundCap));
    // At scale 1 the box is 64 wide and the pen 4: the inset is 16 + 2 = 18, giving an inner arc
    // 28 across inside an outer one of 60. The negated angle turns it the other way.
    const qreal inner = box.width() / 4 + pen / 2;
    drawArcDegrees(painter, box.adjusted(inner, inner, -inner, -inner), -angle_ - 180, -300);
}

}  // namespace Primitives
