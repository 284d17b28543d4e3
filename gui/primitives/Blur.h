#pragma once

#include <QPixmap>

namespace Primitives {

// The frosted-glass blur of the panels: a blur of radius 64 at quality drawn over the picture
// itself, so the edges keep the picture's own colours instead of fading out.
QPixmap frostedBlur(const QPixmap& picture);

}  // namespace Primitives
