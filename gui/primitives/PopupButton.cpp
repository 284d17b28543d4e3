#include "PopupButton.h"

#include "AnimatedButton.h"
#include "ColoredSvg.h"
#include "GuiParams.h"
#include "RoundedMask.h"
#include "ScrollArea.h"

#include <QCursor>
#include <QEvent>
#include <QHBoxLayout>
#include <QLayout>
#include <QMetaObject>

#include <algorithm>

namespace Primitives {
namespace {

// Popups open this far below the bar (unscaled).
constexpr int kPopupGap = 8;
// A scroll area this high (unscaled) holds only the margins of an empty list.
constexpr int kEmptyListHeight = 8;

class ButtonWithIcon : public AnimatedButton {
public:
    ButtonWithIcon(const QString& iconPath, QWidget* parent)
        : AnimatedButton(parent)
    {
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        setCursor(Qt::PointingHandCursor);
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setAlignment(Qt::AlignCenter);
        auto* icon = new ColoredSvg(iconPath, this);
        icon->setFixedSize(GuiParams::scaled(24), GuiParams::scaled(24));
        layout->addWidget(icon);
    }
};

}  // namespace

PopupButton::PopupButton(const QString& iconPath, QWidget* popupWidget, int placement, QWidget* parent)
    : QWidget(parent)
    , iconButton(new ButtonWithIcon(iconPath, this))
    , placement(placement)
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setAlignment(Qt::AlignCenter);
    layout->addWidget(iconButton);
    setPopupWidget(popupWidget);
    connect(iconButton, &QAbstractButton::clicked, this, [this] { setPopupWidgetActive(popup && popup->isHidden()); });
    watchAncestors();
}

PopupButton::~PopupButton()
{
    if (popup)
        popup->deleteLater();
}

void PopupButton::setPopupWidget(QWidget* newPopup)
{
    if (popup)
        popup->deleteLater();
    popup = newPopup;
    placedAt.reset();
    maskedSize = QSize();
    popup->setWindowFlags(popup->windowFlags() | Qt::Popup);
    popup->setAttribute(Qt::WA_NoSystemBackground);
    popup->setAttribute(Qt::WA_TranslucentBackground);
    if (QLayout* popupLayout = popup->layout())
        popupLayout->setSizeConstraint(QLayout::SetNoConstraint);
    popup->installEventFilter(this);
    updatePopupGeometry();
}

void PopupButton::setPopupWidgetActive(bool active)
{
    popupActive = active;
    popup->setVisible(active);
    popup->setEnabled(active);
    if (active)
        popup->activateWindow();
    updatePopupGeometry();
}

QPoint PopupButton::popupPosition() const
{
    const QWidget* bar = parentWidget();
    if (!bar)
        return {};
    const QPoint belowRight = bar->mapToGlobal(QPoint(bar->width(), bar->height())) + QPoint(0, kPopupGap);
    switch (placement) {
    case PlaceLeft:
        return bar->mapToGlobal(QPoint(0, bar->height())) + QPoint(0, kPopupGap);
    case PlaceRight:
        return belowRight - QPoint(popup->width(), 0);
    case PlaceRightBesideButton:
        return belowRight - QPoint(popup->width() + iconButton->width(), 0);
    default:
        return {};
    }
}

// Runs only on the events that can change where the popup belongs (moves, resizes, showing,
// layout requests) and acts only when that place or the popup's size changed: a window
// manager or screen edge that keeps the popup elsewhere must not make every later event place
// it again, with a blur of the screen behind each placement.
void PopupButton::updatePopupGeometry()
{
    if (!parentWidget() || !popup || !popup->isVisible())
        return;
    const QPoint target = popupPosition();
    const bool moved = placedAt != target;
    const bool resized = popup->size() != maskedSize;
    if (!moved && !resized)
        return;
    if (moved) {
        placedAt = target;
        popup->move(target);
    }
    if (resized) {
        maskedSize = popup->size();
        popup->setMask(roundedMask(popup));
    }
    emit popupAdjusted();
}

void PopupButton::watchAncestors()
{
    for (const QPointer<QWidget>& ancestor : qAsConst(ancestors))
        if (ancestor)
            ancestor->removeEventFilter(this);
    ancestors.clear();
    for (QWidget* ancestor = parentWidget(); ancestor; ancestor = ancestor->parentWidget()) {
        ancestor->installEventFilter(this);
        ancestors.append(ancestor);
    }
    updatePopupGeometry();
}

// The popup took the X input focus when it opened; with no window manager (LightDM runs
// greeters without one) nothing hands it back when the popup goes, and no key would reach the
// field that had it.
void PopupButton::giveKeyboardBack()
{
    if (QWidget* owner = window(); owner->isVisible())
        owner->activateWindow();
}

bool PopupButton::popupHasEmptyList() const
{
    const QList<ScrollArea*> areas = popup->findChildren<ScrollArea*>();
    return std::any_of(areas.begin(), areas.end(), [](const ScrollArea* area) { return area->height() == kEmptyListHeight; });
}

bool PopupButton::event(QEvent* event)
{
    switch (event->type()) {
    case QEvent::WindowActivate:
        // The main window is active again: the user clicked elsewhere, so the popup closes.
        if (popupActive && !rect().contains(mapFromGlobal(QCursor::pos())))
            setPopupWidgetActive(false);
        break;
    case QEvent::ParentChange:
        watchAncestors();
        break;
    default:
        break;
    }
    return QWidget::event(event);
}

bool PopupButton::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == popup) {
        switch (event->type()) {
        case QEvent::LayoutRequest:
            if (!popupHasEmptyList())
                popup->adjustSize();
            updatePopupGeometry();
            break;
        case QEvent::Show:
        case QEvent::Resize:
            updatePopupGeometry();
            break;
        case QEvent::Hide:
            placedAt.reset();
            giveKeyboardBack();
            break;
        default:
            break;
        }
        return false;
    }
    switch (event->type()) {
    case QEvent::Move:
    case QEvent::Resize:
        updatePopupGeometry();
        break;
    case QEvent::ParentChange:
        // Re-watched once the reparenting is over, not while its events are being delivered.
        QMetaObject::invokeMethod(this, &PopupButton::watchAncestors, Qt::QueuedConnection);
        break;
    default:
        break;
    }
    return false;
}

void PopupButton::moveEvent(QMoveEvent* event)
{
    QWidget::moveEvent(event);
    updatePopupGeometry();
}

void PopupButton::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    updatePopupGeometry();
}

}  // namespace Primitives
