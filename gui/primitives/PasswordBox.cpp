/*
 * Stacks a secret field above a red message label and moves both between a normal and an error
 * look. The last message is kept unwrapped, so that a resize during an error can wrap it afresh
 * for the new width.
 */
#include "PasswordBox.h"

#include "DialogPinEdit.h"
#include "GuiParams.h"
#include "LabelBuilder.h"
#include "WrapText.h"

#include <QLabel>
#include <QVBoxLayout>

namespace Primitives {

PasswordBox::PasswordBox(const QString& title, QWidget* parent)
    : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    auto* layout = new QVBoxLayout(this);
    layout->setAlignment(Qt::AlignTop);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(GuiParams::scaled(8));

    edit = new DialogPinEdit(title, this);
    layout->addWidget(edit);

    errorLabel = LabelBuilder().setColor(GuiParams::instance().colors().red).setPixelSize(GuiParams::scaled(14)).build();
    errorLabel->setContentsMargins(GuiParams::scaled(12), 0, 0, 0);
    layout->addWidget(errorLabel, 0, Qt::AlignLeft);
    errorLabel->hide();
}

QString PasswordBox::text() const
{
    return edit->text();
}

void PasswordBox::clear()
{
    edit->clear();
}

void PasswordBox::setError(const QString& message)
{
    // With an empty message the field still takes the error style and showsError() becomes true.
    if (!message.isEmpty())
        errorLabel->show();
    lastError = message;
    // The label's left margin is taken off the wrapping width: at scale 1, a box 300 wide wraps at
    // 288.
    errorLabel->setText(wrapText(message, errorLabel->font(), width() - GuiParams::scaled(12)));
    edit->updateStyle(DialogPinEdit::Error);
    errorShown = true;
}

void PasswordBox::clearError()
{
    errorLabel->hide();
    edit->updateStyle(DialogPinEdit::Normal);
    errorShown = false;
}

bool PasswordBox::fieldHasFocus() const
{
    return edit->hasFocus();
}

void PasswordBox::focusField()
{
    edit->setFocus(Qt::OtherFocusReason);
}

QSize PasswordBox::minimumSizeHint() const
{
    return edit->minimumSizeHint();
}

void PasswordBox::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (errorShown)
        setError(lastError);
}

}  // namespace Primitives
