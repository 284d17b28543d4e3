/*
 * Builds the row with the clock and the keyboard-layout button and paints the rounded panel behind
 * it. A click on the button leaves the bar as changeLayoutRequest, so the bar itself changes no
 * layout. Subclasses append to the same row.
 */
#include "ActionBar.h"

#include "ClockLabel.h"
#include "GuiParams.h"
#include "KeyboardLayoutWidget.h"

#include <QHBoxLayout>
#include <QPainter>

namespace Primitives {

ActionBar::ActionBar(const QString& layoutName, QWidget* parent)
    : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);
    setMinimumSize(GuiParams::scaled(274), GuiParams::scaled(48));
    layout = new QHBoxLayout(this);
    layout->setContentsMargins(GuiParams::scaled(16), GuiParams::scaled(4), GuiParams::scaled(4), GuiParams::scaled(4));
    layout->setSpacing(GuiParams::scaled(8));
    layout->setAlignment(Qt::AlignCenter);
    // Widgets appear in the order they are added, so whatever a subclass adds comes after the
    // clock and the layout button.
    layout->addWidget(new ClockLabel(this));
    keyboardButton = new KeyboardLayoutWidget(layoutName, this);
    layout->addWidget(keyboardButton);
    connect(keyboardButton, &QAbstractButton::clicked, this, &ActionBar::changeLayoutRequest);
}

KeyboardLayoutWidget* ActionBar::keyboardLayoutWidget() const
{
    return keyboardButton;
}

void ActionBar::paintEvent(QPaintEvent*)
{
    // The same panel as the tray popups draw.
    const GuiParams::Colors colors = GuiParams::instance().colors();
    const int border = GuiParams::scaled(1);
    // The pen is centred on the outline, so half of it would fall outside the widget and be cut
    // off. Integer division: a border of 1 gives 0, a border of 3 gives 1.
    const int inset = border / 2;
    const qreal radius = GuiParams::scaledReal(12);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(colors.whiteTranslucent);
    painter.setPen(QPen(colors.white, border, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawRoundedRect(rect().adjusted(inset, inset, -inset, -inset), radius, radius);
}

LockerActionBar::LockerActionBar(const QString& layoutName, QWidget* parent)
    : ActionBar(layoutName, parent)
{
}

}  // namespace Primitives
