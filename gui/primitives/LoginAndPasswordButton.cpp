/*
 * A selectable tile with an icon above a caption, highlighted while it is checked or under the
 * mouse. Toggling, entering and leaving all run updateIcons, which swaps the icon and schedules a
 * paint; paintEvent then derives the caption colour and the background from the same state, so the
 * three change together.
 */
#include "LoginAndPasswordButton.h"

#include "GuiParams.h"
#include "LabelBuilder.h"
#include "Translation.h"

#include <QLabel>
#include <QPainter>
#include <QSvgWidget>
#include <QVBoxLayout>

namespace Primitives {

LoginAndPasswordButton::LoginAndPasswordButton(QWidget* parent)
    : QAbstractButton(parent)
{
    setCheckable(true);
    // Checking this tile unchecks its auto-exclusive siblings under the same parent, and a click
    // on the checked one leaves it checked.
    setAutoExclusive(true);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFixedSize(GuiParams::scaled(168), GuiParams::scaled(70));
    setCursor(Qt::PointingHandCursor);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, GuiParams::scaled(12), 0, GuiParams::scaled(12));
    layout->setAlignment(Qt::AlignCenter);
    layout->setSpacing(GuiParams::scaled(4));

    blackIcon = new QSvgWidget(QStringLiteral(":images/key_outline_black"), this);
    blackIcon->setFixedSize(GuiParams::scaled(24), GuiParams::scaled(24));
    layout->addWidget(blackIcon, 0, Qt::AlignCenter);
    greenIcon = new QSvgWidget(QStringLiteral(":images/key_outline_green"), this);
    greenIcon->setFixedSize(GuiParams::scaled(24), GuiParams::scaled(24));
    layout->addWidget(greenIcon, 0, Qt::AlignCenter);
    // No colour is given here, since paintEvent sets it on every paint.
    caption = LabelBuilder()
                  .setText(translateToQString("Login and password"))
                  .setPixelSize(GuiParams::scaled(16))
                  .setWeight(50)
                  .build();
    layout->addWidget(caption, 0, Qt::AlignCenter);

    connect(this, &QAbstractButton::toggled, this, &LoginAndPasswordButton::updateIcons);
    // Both icons start out unhidden; without this call they would show together until the first
    // toggle or hover.
    updateIcons();
}

bool LoginAndPasswordButton::highlighted() const
{
    // Qt updates the under-mouse flag before it delivers the enter or leave event, so the handlers
    // below already read the new value.
    return isChecked() || underMouse();
}

void LoginAndPasswordButton::updateIcons()
{
    // A hidden icon takes no room in the layout. At scale 1 the height of 70 less two margins of
    // 12 leaves 46: one icon of 24, a gap of 4 and 18 for the caption, with no space for a second
    // icon.
    blackIcon->hide();
    greenIcon->hide();
    (highlighted() ? greenIcon : blackIcon)->show();
    update();
}

void LoginAndPasswordButton::enterEvent(QEvent* event)
{
    updateIcons();
    QAbstractButton::enterEvent(event);
}

void LoginAndPasswordButton::leaveEvent(QEvent* event)
{
    updateIcons();
    QAbstractButton::leaveEvent(event);
}

void LoginAndPasswordButton::paintEvent(QPaintEvent*)
{
    const GuiParams::Colors colors = GuiParams::instance().colors();
    const QColor text = highlighted() ? colors.teal : colors.textPrimary;
    // Checked outranks hover: a checked tile under the mouse stays fully white.
    const QColor background = isChecked() ? colors.white : underMouse() ? colors.whiteTranslucent : colors.transparent;

    // A label inside a button takes its text colour from the button-text role. Setting an
    // unchanged palette is a no-op, so this never schedules another paint by itself.
    QPalette palette = caption->palette();
    palette.setBrush(QPalette::ButtonText, text);
    caption->setPalette(palette);

    // Child widgets are painted after their parent, so the icon and caption lie on top of this
    // background.
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(background);
    const qreal radius = GuiParams::scaledReal(8);
    painter.drawRoundedRect(rect(), radius, radius);
}

}  // namespace Primitives
