/*
 * Shows up to two rows on a rounded plate. Both rows exist from the start but stay hidden;
 * setToken() and setUser() fill a row and then reveal it, and a repeated call just replaces its
 * texts. The user row doubles as storage, since userName() reads the account back from it.
 */
#include "LoginTokenInfo.h"

#include "ElidedLabel.h"
#include "GuiParams.h"
#include "LabelBuilder.h"
#include "Translation.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace Primitives {

LoginTokenInfo::Item::Item(QWidget* parent)
    : QWidget(parent)
{
    const GuiParams::Colors colors = GuiParams::instance().colors();
    setFixedHeight(GuiParams::scaled(44));
    left = LabelBuilder().setColor(colors.textPrimary).setPixelSize(GuiParams::scaled(16)).build();
    right = LabelBuilder()
                .setAlignment(Qt::AlignRight | Qt::AlignVCenter)
                .setColor(colors.textSecondary)
                .setPixelSize(GuiParams::scaled(16))
                .build();
    // The left text takes what the right one leaves; its own length never widens the row.
    left->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    leftElided = ElidedLabel::attach(left);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(GuiParams::scaled(8));
    layout->addWidget(left, 1);
    layout->addWidget(right, 0, Qt::AlignRight);
}

void LoginTokenInfo::Item::setTexts(const QString& leftText, const QString& rightText)
{
    // The left text goes through leftElided, which may shorten what the label shows; writing to
    // the label directly would bypass it.
    leftElided->setText(leftText);
    right->setText(rightText);
    // Applies the new widths at once: a longer right text leaves less room for the left one, and
    // the row would otherwise keep its old geometry until the next layout pass.
    layout()->activate();
}

QString LoginTokenInfo::Item::leftText() const { return leftElided->text(); }

LoginTokenInfo::LoginTokenInfo(QWidget* parent)
    : QWidget(parent)
{
    // The height follows the visible rows: unscaled, 44 for one and 44 + 1 + 44 = 89 for two.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    tokenRow = new Item(this);
    // Hidden explicitly, so that showing the panel does not reveal an empty row.
    tokenRow->hide();
    userRow = new Item(this);
    userRow->hide();
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(GuiParams::scaled(1));
    layout->setContentsMargins(GuiParams::scaled(12), 0, GuiParams::scaled(12), 0);
    layout->addWidget(tokenRow);
    layout->addWidget(userRow);
}

void LoginTokenInfo::setToken(const QString& modelName, const QString& id)
{
    tokenRow->setTexts(modelName, id);
    tokenRow->show();
}

void LoginTokenInfo::setUser(const QString& user)
{
    userRow->setTexts(user, translateToQString("User is logged in"));
    userRow->show();
}

QString LoginTokenInfo::userName() const
{
    return userRow->leftText();
}

void LoginTokenInfo::paintEvent(QPaintEvent*)
{
    const GuiParams::Colors colors = GuiParams::instance().colors();
    QPainter painter(this);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colors.white);
    const qreal radius = GuiParams::scaledReal(8);
    painter.drawRoundedRect(rect(), radius, radius);
    // A single row has no gap to fill. Unscaled, the token row covers 0 to 43, so bottom() + 1
    // puts the line at 44, and with the user row at 45 it is 1 high.
    if (tokenRow->isVisible() && userRow->isVisible()) {
        // The separator fills the gap that the layout leaves between the two rows.
        const int top = tokenRow->geometry().bottom() + 1;
        const int inset = GuiParams::scaled(12);
        painter.fillRect(inset, top, width() - 2 * inset, userRow->geometry().top() - top, colors.shade);
    }
}

}  // namespace Primitives
