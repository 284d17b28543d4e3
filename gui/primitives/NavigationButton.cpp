/*
 * Puts a caption chosen by type into a child label, while QAbstractButton supplies the click
 * handling.
 */
#include "NavigationButton.h"

#include "GuiParams.h"
#include "LabelBuilder.h"
#include "ReturnKey.h"
#include "Translation.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>

namespace Primitives {

namespace {

QString captionOf(int type)
{
    switch (type) {
    case NavigationButton::Back:
        return translateToQString("Back");
    case NavigationButton::TryAgain:
        return translateToQString("Try again");
    case NavigationButton::ChangeUser:
        return translateToQString("Change user");
    case NavigationButton::Ok:
        return translateToQString("OK");
    default:
        return {};
    }
}

}  // namespace

NavigationButton::NavigationButton(int type, QWidget* parent) : QAbstractButton(parent)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFixedHeight(GuiParams::scaled(44));
    setCursor(Qt::PointingHandCursor);
    auto* layout = new QHBoxLayout(this);
    // Unscaled, the label gets 44 - 12 - 14 = 18 of the height. The width follows from the
    // layout's size hint, so a longer caption makes a wider button.
    layout->setContentsMargins(GuiParams::scaled(12), GuiParams::scaled(12), GuiParams::scaled(12),
                               GuiParams::scaled(14));
    layout->setAlignment(Qt::AlignCenter);
    label_ = LabelBuilder()
                 .setText(captionOf(type))
                 .setAlignment(Qt::AlignCenter)
                 .setColor(GuiParams::instance().colors().teal)
                 .setPixelSize(GuiParams::scaled(16))
                 .setWeight(57)
                 .build();
    layout->addWidget(label_);
}

QString NavigationButton::caption() const { return label_->text(); }

void NavigationButton::keyPressEvent(QKeyEvent* event)
{
    // A key that clickOnReturn() does not handle goes on to the base class, which deals with
    // Space.
    if (!clickOnReturn(*this, *event))
        QAbstractButton::keyPressEvent(event);
}

// Needed although empty, because paintEvent() is pure virtual in QAbstractButton; the label is a
// child widget and paints itself.
void NavigationButton::paintEvent(QPaintEvent*) {}

}  // namespace Primitives
