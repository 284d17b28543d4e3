#pragma once

#include <QImage>
#include <QPoint>
#include <QRect>

class QPainter;

namespace Primitives {

// The frosted-glass blur of the panels: a blur of radius 64 at quality drawn over the picture
// itself, so the edges keep the picture's own colours instead of fading out. A blur this wide
// keeps no detail finer than a few pixels, so it is made and kept at a quarter of the picture's
// resolution (a sixteenth of the memory and of the work) and scaled up smoothly when drawn.
class FrostedPicture {
public:
    static constexpr int kReduction = 4;

    FrostedPicture() = default;
    explicit FrostedPicture(const QImage& picture);

    bool isNull() const { return image_.isNull(); }
    qint64 cacheKey() const { return image_.cacheKey(); }
    // The blurred picture at the picture's own size.
    QSize size() const { return fullSize_; }

    // Draws the blurred piece of the picture that starts at `origin` (picture pixels) into `target`.
    void drawPiece(QPainter& painter, const QRect& target, const QPoint& origin) const;

private:
    QImage image_;
    QSize fullSize_;
};

}  // namespace Primitives
