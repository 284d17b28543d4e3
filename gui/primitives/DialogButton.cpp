/*
 * Draws a rounded button face and leaves the caption to a child label laid out over it. The type
 * selects the caption through setType, which the constructor also uses, and is stored for whoever
 * handles the click.
 */
#include "DialogButton.h"

#include "GuiParams.h"
#include "LabelBuilder.h"
#include "ReturnKey.h"
#include "Translation.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>

namespace Primitives {

DialogButton::DialogButton(int type, QWidget* parent) : QAbstractButton(parent)
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
    auto* layout = new QHBoxLayout(this);
    // The caption gets 44 - 12 - 14 = 18 units of the button's height; the larger bottom margin
    // lifts it by one unit from the middle.
    layout->setContentsMargins(GuiParams::scaled(12), GuiParams::scaled(12), GuiParams::scaled(12),
                               GuiParams::scaled(14));
    layout->setAlignment(Qt::AlignCenter);
    label_ = LabelBuilder()
                 .setColor(GuiParams::instance().colors().white)
                 .setPixelSize(GuiParams::scaled(16))
                 .setWeight(57)
                 .build();
    // setType writes into label_, so the label must have been built before.
    setType(type);
    layout->addWidget(label_);
}

void DialogButton::setType(int type)
{
    switch (type) {
    case Continue:
        label_->setText(translateToQString("Continue"));
        break;
    case Change:
        label_->setText(translateToQString("Change"));
        break;
    case GoToDesktop:
        label_->setText(translateToQString("Go to the desktop"));
        break;
    case Unblock:
        label_->setText(translateToQString("Unblock"));
        break;
    default:
        break;
    }
    type_ = type;
}

QString DialogButton::caption() const { return label_->text(); }

// The preferred width is whatever the button has now, so the caption does not drive it; only the
// height is prescribed. The lower limit of the width comes from minimumSizeHint.
QSize DialogButton::sizeHint() const { return {width(), GuiParams::scaled(44)}; }

QSize DialogButton::minimumSizeHint() const { return {GuiParams::scaled(150), GuiParams::scaled(44)}; }

void DialogButton::keyPressEvent(QKeyEvent* event)
{
    if (!clickOnReturn(*this, *event))
        QAbstractButton::keyPressEvent(event);
}

void DialogButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setPen(Qt::NoPen);
    painter.setBrush(GuiParams::instance().colors().red);
    const qreal radius = GuiParams::scaledReal(8);
    painter.drawRoundedRect(rect(), radius, radius);
}

}  // namespace Primitives
