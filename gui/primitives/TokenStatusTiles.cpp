/*
 * Builds two message tiles, each an icon above a centred text, through one shared helper. Each
 * constructor creates the layout on its own tile and chooses the icon and the text; nothing
 * changes after that.
 */
#include "TokenStatusTiles.h"

#include "GuiParams.h"
#include "LabelBuilder.h"
#include "Translation.h"

#include <QLabel>
#include <QSvgWidget>
#include <QVBoxLayout>

namespace Primitives {
namespace {

// The layout must already be installed on the tile, as it is only filled here. The text arrives
// untranslated and is translated here, which is why callers wrap it in translatable() rather than
// translate it first.
void addStatusTileContent(QWidget* tile, QVBoxLayout* layout, const QString& iconPath, const char* text)
{
    tile->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setAlignment(Qt::AlignCenter);
    auto* icon = new QSvgWidget(iconPath, tile);
    icon->setFixedSize(GuiParams::scaled(24), GuiParams::scaled(24));
    layout->addWidget(icon, 0, Qt::AlignCenter);
    layout->addSpacing(GuiParams::scaled(8));
    QLabel* label = LabelBuilder()
                        .setText(translateToQString(text))
                        .setAlignment(Qt::AlignCenter)
                        .setColor(GuiParams::instance().colors().textSecondary)
                        .setPixelSize(GuiParams::scaled(16))
                        .build();
    layout->addWidget(label, 0, Qt::AlignCenter);
}

}  // namespace

TokenNotInserted::TokenNotInserted(QWidget* parent)
    : QWidget(parent)
{
    addStatusTileContent(this, new QVBoxLayout(this), QStringLiteral(":/images/no_tokens"),
                         translatable("No connected devices\nfound"));
}

Pkcs11NotFound::Pkcs11NotFound(QWidget* parent)
    : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    // Leaves only the helper's own gap between icon and text; a layout that keeps its default
    // spacing, as in TokenNotInserted, adds that to the gap.
    layout->setSpacing(0);
    addStatusTileContent(
        this, layout, QStringLiteral(":images/gray_exclamation_icon"),
        translatable("PKCS#11 libraries\nare missing.\nConnected devices\nwill not be visible."));
}

}  // namespace Primitives
