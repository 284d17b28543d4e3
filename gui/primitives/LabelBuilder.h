#pragma once

#include <QFont>
#include <QLabel>
#include <QPalette>
#include <QSizePolicy>

// Writes a text label of the widget library in one expression:
//   LabelBuilder().setText(t).setColor(c).setPixelSize(GuiParams::scaled(16)).build()
// The label belongs to whatever parent or layout the caller gives it; the builder never
// deletes it.
class LabelBuilder {
public:
    LabelBuilder();

    LabelBuilder& setText(const QString& text);
    LabelBuilder& setAlignment(Qt::Alignment alignment);
    LabelBuilder& setTextInteractionFlags(Qt::TextInteractionFlags flags);
    // The colour of the label's text, also where the label sits inside a button.
    LabelBuilder& setColor(const QColor& color);
    // A pixel size already passed through the scaling rule.
    LabelBuilder& setPixelSize(int pixels);
    LabelBuilder& setWeight(int weight);
    LabelBuilder& setWordWrap(bool wrap);
    LabelBuilder& setSizePolicy(QSizePolicy::Policy horizontal, QSizePolicy::Policy vertical);
    LabelBuilder& setParent(QWidget* parent);
    QLabel* build();

private:
    QLabel* label_;
    QFont font_;
    QPalette palette_;
};
