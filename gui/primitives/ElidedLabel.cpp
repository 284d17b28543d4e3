#include "ElidedLabel.h"

#include <QEvent>
#include <QLabel>
#include <QTextDocument>

namespace Primitives {

void setPlainToolTip(QWidget* widget, const QString& text)
{
    // Escaped inside a paragraph, the text is rich text to Qt whatever it holds, and shows as typed.
    widget->setToolTip(text.isEmpty() ? QString() : Qt::convertFromPlainText(text, Qt::WhiteSpacePre));
}

ElidedLabel::ElidedLabel(QLabel* label) : QObject(label), label_(label) { label->installEventFilter(this); }

ElidedLabel* ElidedLabel::attach(QLabel* label)
{
    auto* elided = new ElidedLabel(label);
    elided->setText(label->text());
    return elided;
}

void ElidedLabel::setText(const QString& text)
{
    text_ = text;
    elide();
}

bool ElidedLabel::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == label_ && (event->type() == QEvent::Resize || event->type() == QEvent::Show))
        elide();
    return false;
}

// A hidden label has no width of its own yet: it is cut when it is shown and laid out.
void ElidedLabel::elide()
{
    const QString shown =
        label_->isVisible() ? label_->fontMetrics().elidedText(text_, Qt::ElideRight, label_->width()) : text_;
    label_->setText(shown);
    setPlainToolTip(label_, shown == text_ ? QString() : text_);
}

}  // namespace Primitives
