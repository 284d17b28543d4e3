/*
 * Paints a checkable switch and moves it between its off and on looks with one animation group. A
 * toggle only sets the group's direction and, if needed, starts it; the group then writes the
 * knob's colour and position and the track's colour through the property setters. Each setter
 * repaints at once, and paintEvent() draws the values the fields hold at that moment. The start
 * values are the off look and the end values the on look.
 */
#include "Switch.h"

#include "GuiParams.h"

#include <QPainter>
#include <QParallelAnimationGroup>
#include <QPropertyAnimation>

namespace Primitives {

namespace {

// In milliseconds; the lengths below are unscaled and go through GuiParams::scaled() before use.
constexpr int kDuration = 150;
// The knob's gap to the track's edge, across and down alike: 3 + 14 + 3 fills the track's height
// of 20.
constexpr int kRestPos = 3;
constexpr int kBorder = 2;
constexpr int kKnob = 14;

// The property is given by name, so it must match a Q_PROPERTY of the target. The group owns the
// animation.
void addAnimation(QParallelAnimationGroup* group, QObject* target, const char* property, const QVariant& from,
                  const QVariant& to)
{
    auto* animation = new QPropertyAnimation(target, property, group);
    animation->setDuration(kDuration);
    animation->setStartValue(from);
    animation->setEndValue(to);
    group->addAnimation(animation);
}

}  // namespace

Switch::Switch(QWidget* parent) : QAbstractButton(parent)
{
    const GuiParams::Colors colors = GuiParams::instance().colors();
    setCheckable(true);
    // The border's width is added on every side of the 32 by 20 track, because the outline is
    // centred on the track's edge and half of it falls outside.
    setFixedSize(GuiParams::scaled(32 + 2 * kBorder), GuiParams::scaled(20 + 2 * kBorder));
    backColor_ = colors.whiteTranslucent;
    circleColor_ = colors.teal;
    borderColor_ = colors.teal;
    circlePos_ = GuiParams::scaled(kRestPos);
    animation_ = new QParallelAnimationGroup(this);
    addAnimation(animation_, this, "circleColor", colors.teal, colors.white);
    // Positions count from the track's left edge. At a scale of 1 the width is 36, so the knob
    // ends at 36 - 14 - 3 - 4 = 15, and 15 + 14 + 3 is the track's 32. width() is read here, so
    // the fixed size must be set first.
    addAnimation(animation_, this, "circlePos", circlePos_,
                 width() - GuiParams::scaled(kKnob) - GuiParams::scaled(kRestPos) - 2 * GuiParams::scaled(kBorder));
    addAnimation(animation_, this, "backColor", colors.whiteTranslucent, colors.teal);
    connect(this, &QAbstractButton::toggled, this, &Switch::onToggled);
}

void Switch::setBackColor(const QColor& color)
{
    backColor_ = color;
    repaint();
}

void Switch::setCircleColor(const QColor& color)
{
    circleColor_ = color;
    repaint();
}

void Switch::setCirclePos(int position)
{
    circlePos_ = position;
    repaint();
}

void Switch::onToggled(bool checked)
{
    animation_->setDirection(checked ? QAbstractAnimation::Forward : QAbstractAnimation::Backward);
    // A running group turns round from where it is, so a quick second click reverses the slide
    // without a jump. A stopped group must be started, and when started backward it begins at its
    // end values.
    if (animation_->state() != QAbstractAnimation::Running)
        animation_->start();
}

void Switch::paintEvent(QPaintEvent*)
{
    const GuiParams::Colors colors = GuiParams::instance().colors();
    const bool enabled = isEnabled();
    // A disabled switch ignores the animated colours, so only the knob's position tells on from
    // off.
    const QColor knob = enabled ? circleColor_ : colors.textHint;
    const QColor border = enabled ? borderColor_ : colors.disabledBorder;
    const QColor track = enabled ? backColor_ : colors.disabledFill;
    const int inset = GuiParams::scaled(kBorder);
    const QRectF trackRect(inset, inset, GuiParams::scaled(32), GuiParams::scaled(20));
    const qreal radius = GuiParams::scaledReal(10);

    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(track);
    painter.drawRoundedRect(trackRect, radius, radius);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(border, GuiParams::scaledReal(2), Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    painter.drawRoundedRect(trackRect, radius, radius);

    painter.setPen(Qt::NoPen);
    painter.setBrush(knob);
    const int diameter = GuiParams::scaled(kKnob);
    painter.drawEllipse(QRectF(circlePos_ + inset, GuiParams::scaled(kRestPos) + inset, diameter, diameter));
}

}  // namespace Primitives
