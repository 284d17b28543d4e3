#pragma once

#include <QString>

namespace Primitives {

// The display name (translated) of a token model number, empty for numbers outside the table.
QString tokenModelName(int model);

// The resource path of a token model's picture, empty when the model has none.
QString tokenModelIcon(int model);

}  // namespace Primitives
