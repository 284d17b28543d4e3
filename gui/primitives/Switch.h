#pragma once

#include <QAbstractButton>
#include <QColor>

class QParallelAnimationGroup;

namespace Primitives {

// An animated on/off switch: a rounded track with a round knob that slides right and turns
// the track teal when checked.
class Switch : public QAbstractButton {
    Q_OBJECT
    Q_PROPERTY(QColor backColor READ backColor WRITE setBackColor)
    Q_PROPERTY(QColor circleColor READ circleColor WRITE setCircleColor)
    Q_PROPERTY(int circlePos READ circlePos WRITE setCirclePos)

public:
    explicit Switch(QWidget* parent = nullptr);

    QColor backColor() const { return backColor_; }
    void setBackColor(const QColor& color);
    QColor circleColor() const { return circleColor_; }
    void setCircleColor(const QColor& color);
    int circlePos() const { return circlePos_; }
    void setCirclePos(int position);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void onToggled(bool checked);

    QColor backColor_;
    QColor circleColor_;
    QColor borderColor_;
    int circlePos_;
    QParallelAnimationGroup* animation_;
};

}  // namespace Primitives
