/*
 * A checkable button whose only picture is a child SVG filling it. The base class flips the
 * checked state before it emits clicked, so onClicked loads the image for the new state.
 */
#include "DialogPinWatchButton.h"

#include "GuiParams.h"

#include <QSvgWidget>
#include <QVBoxLayout>

namespace Primitives {

DialogPinWatchButton::DialogPinWatchButton(QWidget* parent) : QAbstractButton(parent), icon_(new QSvgWidget)
{
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Clicking the eye leaves the keyboard focus where it was.
    setFocusPolicy(Qt::NoFocus);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    icon_->load(QString(":/images/eye"));
    const int side = GuiParams::scaled(24);
    icon_->setFixedSize(side, side);
    layout->addWidget(icon_);
    setCheckable(true);
    // Only clicked is connected: setChecked() from code emits toggled alone, so its caller has to
    // call onClicked() for the picture to follow.
    connect(this, &QAbstractButton::clicked, this, &DialogPinWatchButton::onClicked);
}

void DialogPinWatchButton::onClicked() { icon_->load(QString(isChecked() ? ":/images/eye_crossed" : ":/images/eye")); }

// Overridden because the base class leaves it pure virtual; the child draws itself.
void DialogPinWatchButton::paintEvent(QPaintEvent*) {}

}  // namespace Primitives
