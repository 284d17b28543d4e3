#pragma once

#include "Blur.h"

#include <QPoint>
#include <QPointer>
#include <QWidget>

namespace Primitives {

// A frosted-glass panel: the blurred piece of the source that lies under the target, under a
// translucent white rounded face. Over the background picture the piece is cut from the
// picture's blur, made once per screen size; over any other source (a popup over the window)
// the source is rendered and blurred whenever the panel is updated.
class BlurredBackgroundWidget : public QWidget {
    Q_OBJECT

public:
    BlurredBackgroundWidget(QWidget* source, QWidget* target, QWidget* parent = nullptr);

public slots:
    void updateBackground();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPointer<QWidget> source_;
    QPointer<QWidget> target_;
    FrostedPicture frosted_;
    QPoint origin_;  // the target's top-left in the source
};

}  // namespace Primitives
