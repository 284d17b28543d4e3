#pragma once

#include <QBitmap>

class QWidget;

namespace Primitives {

// A window mask of exactly the pixels the widget paints itself (its children and background
// left out), so a popup window takes the shape of the rounded panel it draws.
QBitmap roundedMask(QWidget* widget);

}  // namespace Primitives
