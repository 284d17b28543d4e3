/*
 * Shows one message beside an icon on a rounded panel. setError and setWarning load their icon and
 * pass the text to setText, which keeps the original and gives the label a wrapped copy; a resize
 * wraps the original anew.
 */
#include "DialogIssueDesc.h"

#include "GuiParams.h"
#include "LabelBuilder.h"
#include "WrapText.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QSvgWidget>

namespace Primitives {

namespace {

// The panel's maximum width less its left and right margins, the icon and the spacing.
int textWidth()
{
    // Unscaled this is 362 - 12 - 24 - 20 - 8 = 298. Each part is scaled separately, as in the
    // constructor, so that rounding matches the real layout; a change to a margin there must be
    // repeated here.
    return GuiParams::scaled(362) - GuiParams::scaled(12) - GuiParams::scaled(24) - GuiParams::scaled(20) -
           GuiParams::scaled(8);
}

}  // namespace

DialogIssueDesc::DialogIssueDesc(QWidget* parent) : QWidget(parent), icon_(new QSvgWidget)
{
    setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);
    setMaximumWidth(GuiParams::scaled(362));
    auto* layout = new QHBoxLayout(this);
    layout->setAlignment(Qt::AlignCenter);
    layout->setContentsMargins(GuiParams::scaled(12), GuiParams::scaled(12), GuiParams::scaled(24),
                               GuiParams::scaled(12));
    layout->setSpacing(GuiParams::scaled(8));
    const int side = GuiParams::scaled(20);
    icon_->setFixedSize(side, side);
    label_ = LabelBuilder().setColor(GuiParams::instance().colors().textPrimary).setPixelSize(GuiParams::scaled(14)).build();
    layout->addWidget(icon_, 0, Qt::AlignTop | Qt::AlignLeft);
    layout->addWidget(label_, 0, Qt::AlignTop | Qt::AlignLeft);
}

void DialogIssueDesc::setError(const QString& text)
{
    icon_->load(QString(":images/dialog_error_icon"));
    setText(text);
}

void DialogIssueDesc::setWarning(const QString& text)
{
    icon_->load(QString(":images/dialog_warning_icon"));
    setText(text);
}

// Called directly, this changes the message and leaves the icon as it is.
void DialogIssueDesc::setText(const QString& text)
{
    // The unwrapped text is kept because the label's copy may hold added line breaks, which must
    // not be fed into the next wrapping.
    text_ = text;
    label_->setText(wrapText(text, label_->font(), textWidth()));
}

QString DialogIssueDesc::shownText() const { return label_->text(); }

void DialogIssueDesc::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setPen(Qt::NoPen);
    painter.setBrush(GuiParams::instance().colors().white);
    const qreal radius = GuiParams::scaledReal(8);
    painter.drawRoundedRect(rect(), radius, radius);
}

void DialogIssueDesc::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The wrapping depends on the label's font and a constant width, not on the panel's new size.
    setText(text_);
}

}  // namespace Primitives
