#pragma once

#include "Blur.h"

#include <QImage>
#include <QRgba64>
#include <QWidget>

namespace Primitives {

// The full-screen picture: the embedded background scaled to the widget's height at the left,
// the background colour to the right of it on wider screens.
class BackgroundWidget : public QWidget {
    Q_OBJECT

public:
    // RGBA 183, 214, 219, 254 at 16 bits per channel
    static constexpr quint64 kBackgroundColor = QRgba64::fromRgba64(183 * 257, 214 * 257, 219 * 257, 254 * 257);

    explicit BackgroundWidget(QWidget* parent = nullptr);

    // The picture as the frosted panels show it, blurred once per widget size and kept.
    const FrostedPicture& blurredPicture();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    const QImage& picture();

    QImage cache_;  // null until needed at the current size
    FrostedPicture blurred_;
};

}  // namespace Primitives
