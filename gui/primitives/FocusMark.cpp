#include "FocusMark.h"

#include "GuiParams.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPainter>

namespace Primitives {
namespace {

bool showsItsOwnFocus(const QWidget* widget)
{
    return qobject_cast<const QLineEdit*>(widget) != nullptr || qobject_cast<const QAbstractSpinBox*>(widget) != nullptr
           || (qobject_cast<const QComboBox*>(widget) != nullptr
               && static_cast<const QComboBox*>(widget)->isEditable());
}

}  // namespace

void FocusMark::followFocus()
{
    static QPointer<FocusMarkFollower> follower;
    if (!follower)
        follower = new FocusMarkFollower(qApp);
}

FocusMark::FocusMark(QWidget* parent) : QFocusFrame(parent) {}

void FocusMark::paintEvent(QPaintEvent*)
{
    const qreal pen = GuiParams::scaledReal(2);
    const qreal radius = GuiParams::scaledReal(8) + pen;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(GuiParams::instance().colors().teal, pen));
    painter.setBrush(Qt::NoBrush);
    const qreal inset = pen / 2;
    painter.drawRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), radius, radius);
}

FocusMarkFollower::FocusMarkFollower(QObject* parent) : QObject(parent)
{
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) { follow(now); });
    follow(QApplication::focusWidget());
}

void FocusMarkFollower::follow(QWidget* focused)
{
    QWidget* target = focused && !focused->isWindow() && !showsItsOwnFocus(focused) ? focused : nullptr;
    if (!mark_ && target == nullptr)
        return;
    if (!mark_)
        mark_ = new FocusMark(target->parentWidget());
    mark_->setWidget(target);
}

}  // namespace Primitives
