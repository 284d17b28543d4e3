/*
 * Builds one label through chained setters. Text, alignment, wrapping, size policy and parent go
 * to the label at once, while font and colour gather in the builder and reach the label only in
 * build(), so a chain that stops earlier leaves them unapplied.
 */
#include "LabelBuilder.h"

#include "GuiParams.h"

// Plain text always: labels show texts from outside (PAM's messages, a token's and its
// library's texts), and Qt would take one that looks like markup for rich text.
LabelBuilder::LabelBuilder()
    : label_(new QLabel), font_(GuiParams::instance().fontFamily()), palette_(label_->palette())
{
    label_->setTextFormat(Qt::PlainText);
}

LabelBuilder& LabelBuilder::setText(const QString& text)
{
    label_->setText(text);
    return *this;
}

LabelBuilder& LabelBuilder::setAlignment(Qt::Alignment alignment)
{
    label_->setAlignment(alignment);
    return *this;
}

LabelBuilder& LabelBuilder::setTextInteractionFlags(Qt::TextInteractionFlags flags)
{
    label_->setTextInteractionFlags(flags);
    return *this;
}

LabelBuilder& LabelBuilder::setColor(const QColor& color)
{
    // A label on its own draws its text with the first role, one inside a button with the second.
    for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::ButtonText})
        palette_.setBrush(QPalette::All, role, QBrush(color));
    return *this;
}

LabelBuilder& LabelBuilder::setPixelSize(int pixels)
{
    font_.setPixelSize(pixels);
    return *this;
}

LabelBuilder& LabelBuilder::setWeight(int weight)
{
    font_.setWeight(weight);
    return *this;
}

LabelBuilder& LabelBuilder::setWordWrap(bool wrap)
{
    label_->setWordWrap(wrap);
    return *this;
}

LabelBuilder& LabelBuilder::setSizePolicy(QSizePolicy::Policy horizontal, QSizePolicy::Policy vertical)
{
    label_->setSizePolicy(horizontal, vertical);
    return *this;
}

LabelBuilder& LabelBuilder::setParent(QWidget* parent)
{
    // Qt hides a widget whose parent changes, so a label given to a parent already on screen still
    // has to be shown.
    label_->setParent(parent);
    return *this;
}

// Returns the same label on each call: a second build() restyles the first label instead of making
// another.
QLabel* LabelBuilder::build()
{
    label_->setFont(font_);
    label_->setPalette(palette_);
    return label_;
}
