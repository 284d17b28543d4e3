/*
 * Loads an embedded SVG and holds it at 148 by 24 pixels under any scale factor, through equal
 * hints and a fixed policy.
 */
#include "KestovaLogo.h"

namespace Primitives {

KestovaLogo::KestovaLogo(QWidget* parent) : QSvgWidget(parent)
{
    load(path_);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize KestovaLogo::sizeHint() const { return {148, 24}; }

QSize KestovaLogo::minimumSizeHint() const { return sizeHint(); }

}  // namespace Primitives
