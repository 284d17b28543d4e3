/*
 * Lays out a selectable tile of fixed width as a column of picture, model name and id, with status
 * icons placed over its top-left corner. The content consists of child widgets made once in the
 * constructor. Only the background is painted here, from the checked state and the mouse position,
 * so entering and leaving must ask for a repaint.
 */
#include "TokenButton.h"

#include "GuiParams.h"
#include "LabelBuilder.h"
#include "TokenModel.h"

#include <QPainter>
#include <QSvgWidget>
#include <QVBoxLayout>

namespace Primitives {
namespace {

// JaCarta ids carry a suffix after a hyphen ("12345678-GOST"); it goes to a second line.
QString idText(int model, const QString& id)
{
    // 4 and 5 are the positions, counted from 0, of the two JaCarta entries in the table of
    // TokenModel.cpp; reordering that table means changing this test.
    if (model != 4 && model != 5)
        return id;
    const QStringList parts = id.split(QLatin1Char('-'));
    if (parts.size() <= 1)
        return id;
    // The hyphen stays on the first line: "12345678-GOST" becomes "12345678-" above "GOST".
    return parts.first() + QStringLiteral("-\n") + parts.last();
}

}  // namespace

TokenButton::TokenButton(int model, const QString& id, bool hasAccounts, bool userPinBlocked, QWidget* parent)
    : QAbstractButton(parent)
{
    const GuiParams::Colors colors = GuiParams::instance().colors();
    setCheckable(true);
    // Among tiles with the same parent, checking one unchecks the others, and a click on the
    // checked tile does not uncheck it.
    setAutoExclusive(true);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::MinimumExpanding);
    setFixedWidth(GuiParams::scaled(168));
    setMaximumHeight(GuiParams::scaled(148));
    setCursor(Qt::PointingHandCursor);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(GuiParams::scaled(12), GuiParams::scaled(12), GuiParams::scaled(12), GuiParams::scaled(12));
    layout->setSpacing(GuiParams::scaled(4));
    layout->setAlignment(Qt::AlignCenter);

    auto* icon = new QSvgWidget(tokenModelIcon(model), this);
    // The fixed size gives the picture the same room for each model, whatever the SVG's own size.
    icon->setFixedSize(GuiParams::scaled(64), GuiParams::scaled(64));
    layout->addWidget(icon, 0, Qt::AlignCenter);

    QLabel* name = LabelBuilder()
                       .setText(tokenModelName(model))
                       .setAlignment(Qt::AlignCenter)
                       .setColor(colors.textPrimary)
                       .setPixelSize(GuiParams::scaled(16))
                       .setWeight(57)
                       .build();
    layout->addWidget(name, 0, Qt::AlignCenter);

    QLabel* idLabel = LabelBuilder()
                          .setText(idText(model, id))
                          .setAlignment(Qt::AlignCenter)
                          .setColor(colors.textSecondary)
                          .setPixelSize(GuiParams::scaled(14))
                          .build();
    layout->addWidget(idLabel, 0, Qt::AlignCenter);

    if (!hasAccounts)
        addStatusIcon(QStringLiteral(":images/token_status_no_account"), 12);
    // The badges stack without overlapping: the first sits at 12 and is 24 high, so the second
    // goes to 12 + 24 = 36. Without the no-account badge the blocked badge takes the upper place.
    if (userPinBlocked)
        addStatusIcon(QStringLiteral(":images/token_status_blocked"), hasAccounts ? 12 : 36);
}

void TokenButton::addStatusIcon(const QString& path, int y)
{
    // The icon is outside the layout and placed by coordinates. It appears together with the tile
    // because it is made before the tile is shown; a child added to a visible tile would need its
    // own show().
    auto* icon = new QSvgWidget(path, this);
    icon->setFixedSize(GuiParams::scaled(24), GuiParams::scaled(24));
    icon->move(GuiParams::scaled(12), GuiParams::scaled(y));
}

void TokenButton::enterEvent(QEvent* event)
{
    // The background depends on underMouse(), and without this call the hover colour might not
    // appear.
    update();
    QAbstractButton::enterEvent(event);
}

void TokenButton::leaveEvent(QEvent* event)
{
    update();
    QAbstractButton::leaveEvent(event);
}

void TokenButton::paintEvent(QPaintEvent*)
{
    // A tile neither checked nor hovered paints no background, so what lies behind it shows
    // through.
    if (!isChecked() && !underMouse())
        return;
    const GuiParams::Colors colors = GuiParams::instance().colors();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // The checked state wins over hover, so a selected tile looks the same with the mouse on it.
    painter.setBrush(isChecked() ? colors.white : colors.whiteTranslucent);
    const qreal radius = GuiParams::scaledReal(8);
    painter.drawRoundedRect(rect(), radius, radius);
}

}  // namespace Primitives
