#pragma once

#include <QFont>
#include <QString>

namespace Primitives {

// The text broken into lines no wider than maxWidth pixels in the font, at spaces only: line
// ends already in the text stay (empty lines too), and a word wider than the width stands
// whole on a line of its own.
QString wrapText(const QString& text, const QFont& font, int maxWidth);

}  // namespace Primitives
