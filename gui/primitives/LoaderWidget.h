#pragma once

#include <QWidget>

class QLabel;
class QSvgWidget;

namespace Primitives {

// The centre of a status page: two arcs turning against each other while waiting, or the
// success or failure image, above the page's message.
class LoaderWidget : public QWidget {
    Q_OBJECT
    Q_PROPERTY(int angle READ angle WRITE setAngle)

public:
    enum State { Spinning = 0, Success = 1, Failure = 2 };

    LoaderWidget(int state, const QString& text, QWidget* parent = nullptr);

    // The message under the image, hidden when empty.
    void setText(const QString& text);
    QString text() const;
    int state() const { return state_; }

    int angle() const { return angle_; }
    void setAngle(int angle);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    const int state_;
    QSvgWidget* image_;
    QLabel* caption_;
    int angle_ = 0;
};

}  // namespace Primitives
