#pragma once

#include <QImage>
#include <QPointer>
#include <QWidget>

class QPainter;

namespace Primitives {

// A frosted-glass panel: the blurred piece of the source that lies under the target, under a
// translucent white rounded face. Over the background picture the piece is cut from the
// picture's blur, made once per screen size; over any other source (a popup over the window)
// the source is rendered and blurred whenever the panel is updated. The blur takes the face's
// rounded shape, so the corners show what lies behind the panel.
class BlurredBackgroundWidget : public QWidget {
    Q_OBJECT

public:
    BlurredBackgroundWidget(QWidget* source, QWidget* target, QWidget* parent = nullptr);

public slots:
    void updateBackground();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void drawBlur(QPainter& painter, qreal radius) const;

    QPointer<QWidget> source_;
    QPointer<QWidget> target_;
    QImage piece_;  // the blur under the target, at the target's size
};

}  // namespace Primitives
