#pragma once

#include <QAbstractButton>
#include <QColor>

class QPropertyAnimation;

namespace Primitives {

// The base of every row and small button of the trays: a rounded background and a text
// colour that fade on hover and press. It draws no text; subclasses add labels and icons,
// which follow the text colour through the button's style sheet.
class AnimatedButton : public QAbstractButton {
    Q_OBJECT
    Q_PROPERTY(QColor backColor READ backColor WRITE setBackColor)
    Q_PROPERTY(QColor textColor READ textColor WRITE setTextColor)

public:
    explicit AnimatedButton(QWidget* parent = nullptr);

    QColor backColor() const { return backColor_; }
    void setBackColor(const QColor& color);
    QColor textColor() const { return textColor_; }
    void setTextColor(const QColor& color);

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QColor backColor_;
    QColor textColor_;
    QPropertyAnimation* hoverAnimation_;
    QPropertyAnimation* pressTextAnimation_;
    QPropertyAnimation* pressBackAnimation_;
};

}  // namespace Primitives
