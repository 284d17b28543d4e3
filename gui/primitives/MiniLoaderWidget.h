#pragma once

#include <QWidget>

namespace Primitives {

// A small teal arc that spins while it is shown; its owner gives it its size.
class MiniLoaderWidget : public QWidget {
    Q_OBJECT
    Q_PROPERTY(int angle READ angle WRITE setAngle)

public:
    explicit MiniLoaderWidget(QWidget* parent = nullptr);

    int angle() const { return angle_; }
    void setAngle(int angle);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int angle_ = 0;
};

}  // namespace Primitives
