/*
 * Fades a button's background and text colour as the pointer enters, leaves, presses and releases.
 * event() starts property animations, which call the colour setters step by step; the setters then
 * repaint the background or restyle the text. Hover and press both drive backColor, and the press
 * fade begins at the colour where the hover fade ends.
 */
#include "AnimatedButton.h"

#include "GuiParams.h"

#include <QEvent>
#include <QPainter>
#include <QPropertyAnimation>

namespace Primitives {

namespace {

// Keeps the red, green and blue parts, so a fade from this colour changes the opacity alone and
// passes through no other tint.
QColor withoutAlpha(QColor color)
{
    color.setAlpha(0);
    return color;
}

// The target is also the parent and deletes the animation with itself. The property name must
// match a declared Q_PROPERTY, since it is looked up by name at run time.
QPropertyAnimation* colorAnimation(QObject* target, const char* property, int milliseconds, const QColor& from,
                                   const QColor& to)
{
    auto* animation = new QPropertyAnimation(target, property, target);
    animation->setDuration(milliseconds);
    animation->setStartValue(from);
    animation->setEndValue(to);
    return animation;
}

// Restarts the animation from its end for the direction, so a reversal mid-way jumps to
// that end rather than continuing from where the other direction stopped.
void run(QPropertyAnimation* animation, QAbstractAnimation::Direction direction)
{
    animation->stop();
    animation->setDirection(direction);
    animation->start();
}

}  // namespace

AnimatedButton::AnimatedButton(QWidget* parent) : QAbstractButton(parent)
{
    const GuiParams::Colors colors = GuiParams::instance().colors();
    const int margin = GuiParams::scaled(11);
    setContentsMargins(margin, margin, margin, margin);
    // A click must not take the keyboard focus away from the field the user is typing in.
    setFocusPolicy(Qt::NoFocus);
    setTextColor(colors.textPrimary);
    backColor_ = withoutAlpha(colors.whiteTranslucent);
    hoverAnimation_ = colorAnimation(this, "backColor", 250, withoutAlpha(colors.whiteTranslucent),
                                     colors.whiteTranslucent);
    hoverAnimation_->setDirection(QAbstractAnimation::Backward);
    pressTextAnimation_ = colorAnimation(this, "textColor", 150, colors.textPrimary, colors.teal);
    pressBackAnimation_ = colorAnimation(this, "backColor", 150, colors.whiteTranslucent, colors.white);
}

void AnimatedButton::setBackColor(const QColor& color)
{
    backColor_ = color;
    repaint();
}

void AnimatedButton::setTextColor(const QColor& color)
{
    // HexRgb writes "#rrggbb" without alpha, so a translucent text colour would come out opaque.
    setStyleSheet("QWidget { color: " + color.name(QColor::HexRgb) + " }");
    textColor_ = color;
}

bool AnimatedButton::event(QEvent* event)
{
    switch (event->type()) {
    case QEvent::Enter:
        run(hoverAnimation_, QAbstractAnimation::Forward);
        break;
    case QEvent::Leave:
        run(hoverAnimation_, QAbstractAnimation::Backward);
        break;
    case QEvent::MouseButtonPress:
        run(pressTextAnimation_, QAbstractAnimation::Forward);
        run(pressBackAnimation_, QAbstractAnimation::Forward);
        break;
    case QEvent::MouseButtonRelease:
        run(pressTextAnimation_, QAbstractAnimation::Backward);
        run(pressBackAnimation_, QAbstractAnimation::Backward);
        break;
    default:
        break;
    }
    // The event is passed on in every case, because the base class turns press and release into
    // clicks.
    return QAbstractButton::event(event);
}

void AnimatedButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(backColor_);
    const qreal radius = GuiParams::scaledReal(8);
    painter.drawRoundedRect(rect(), radius, radius);
}

}  // namespace Primitives
