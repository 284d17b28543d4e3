#include "FocusMark.h"

#include "GuiParams.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPainter>
#include <QProxyStyle>

namespace Primitives {
namespace {

// The widget whose outline shows the focus; null where the focused widget shows it itself: a text
// field that takes typing has its caret. A field that only shows a choice (read-only, as the
// account list's) has none, so the box it sits in is marked. A widget that takes no focus of its
// own holds it only because a page stack handed it over (a page without a control of its own: the
// waiting and result pages that any key ends): it has nothing for a key to act on, and a mark
// round the whole page would stand beside the card it sits in.
QWidget* markedFor(QWidget* focused)
{
    if (focused == nullptr || focused->isWindow() || focused->focusPolicy() == Qt::NoFocus ||
        qobject_cast<QAbstractSpinBox*>(focused) != nullptr)
        return nullptr;
    if (auto* edit = qobject_cast<QLineEdit*>(focused)) {
        if (!edit->isReadOnly())
            return nullptr;
        auto* box = qobject_cast<QComboBox*>(edit->parentWidget());
        return box != nullptr ? static_cast<QWidget*>(box) : edit;
    }
    return focused;
}

// The mark hangs in the window (or the scroll area's viewport) above the marked widget, not in
// the widget's parent: a widget that fills its parent (a form, a choice box) would have the
// mark, drawn just outside it, cut away. It takes no mask: the style's mask is a square ring as
// wide as the margin, which would cut the rounded corners away; the mark paints its outline only
// and lets the mouse through.
class MarkAboveWidgets : public QProxyStyle {
public:
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returned) const override
    {
        if (hint == SH_FocusFrame_AboveWidget)
            return 1;
        if (hint == SH_FocusFrame_Mask)
            return 0;
        return QProxyStyle::styleHint(hint, option, widget, returned);
    }
};

}  // namespace

void FocusMark::followFocus()
{
    static QPointer<FocusMarkFollower> follower;
    if (!follower)
        follower = new FocusMarkFollower(qApp);
}

FocusMark::FocusMark(QWidget* parent) : QFocusFrame(parent)
{
    auto* style = new MarkAboveWidgets;
    style->setParent(this);
    setStyle(style);
}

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
    QWidget* target = markedFor(focused);
    if (!mark_ && target == nullptr)
        return;
    if (!mark_)
        mark_ = new FocusMark(target->parentWidget());
    mark_->setWidget(target);
}

}  // namespace Primitives
