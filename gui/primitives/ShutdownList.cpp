/*
 * Builds a popup of two power actions, each a row with its text on the left and an icon on the
 * right. A click on a row comes out as a signal of the list, so an owner need not connect to the
 * rows. Which rows can be used is decided outside: the list emits opened() whenever it is shown,
 * and setActionsAvailable() passes the answer on to the rows.
 */
#include "ShutdownList.h"

#include "ColoredSvg.h"
#include "GuiParams.h"
#include "LabelBuilder.h"
#include "Translation.h"

#include <QHBoxLayout>

namespace Primitives {

ShutdownListItem::ShutdownListItem(QWidget* list, const QString& text, const QString& iconPath)
    : TrayListItem(list)
{
    setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
    setFixedHeight(GuiParams::scaled(40));
    setContentsMargins(GuiParams::scaled(12), 0, GuiParams::scaled(8), 0);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setAlignment(Qt::AlignVCenter);
    label_ = LabelBuilder().setText(text).setColor(Qt::black).setPixelSize(GuiParams::scaled(16)).build();
    layout->addWidget(label_);
    // The stretch takes the spare width, which holds the label at the left edge and the icon at
    // the right.
    layout->addStretch();
    icon_ = new ColoredSvg(iconPath, this);
    layout->addWidget(icon_, 0, Qt::AlignRight | Qt::AlignVCenter);
}

void ShutdownListItem::setAvailable(bool available)
{
    const GuiParams::Colors colors = GuiParams::instance().colors();
    setEnabled(available);
    setCursor(available ? Qt::PointingHandCursor : Qt::ArrowCursor);
    setTextColor(available ? colors.textPrimary : colors.textHint);
    QPalette palette = label_->palette();
    // QPalette::All covers the Disabled group too, which Qt uses once setEnabled(false) has run;
    // otherwise the label would take that group's own colour.
    for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::ButtonText})
        palette.setBrush(QPalette::All, role, QBrush(available ? QColor(Qt::black) : colors.textHint));
    label_->setPalette(palette);
    // An available row's icon follows the row's (animated) text colour again.
    QPalette iconPalette;
    // A palette with no role set overrides nothing, so the icon inherits its colours; only an
    // unavailable row pins Text to the hint colour.
    if (!available)
        iconPalette.setBrush(QPalette::All, QPalette::Text, QBrush(colors.textHint));
    icon_->setPalette(iconPalette);
}

ShutdownList::ShutdownList(QWidget* parent)
    : TrayList(parent),
      shutdownItem_(
          new ShutdownListItem(this, translateToQString("Shutdown"), QStringLiteral(":images/shutdown_button"))),
      rebootItem_(new ShutdownListItem(this, translateToQString("Reboot"), QStringLiteral(":images/reboot_button")))
{
    // Replaces the smaller minimum width set by the TrayList constructor.
    setMinimumWidth(GuiParams::scaled(223));
    addItem(shutdownItem_);
    addItem(rebootItem_);
    connect(shutdownItem_, &QAbstractButton::clicked, this, &ShutdownList::shutdownButtonClicked);
    connect(rebootItem_, &QAbstractButton::clicked, this, &ShutdownList::rebootButtonClicked);
}

void ShutdownList::setActionsAvailable(bool shutdown, bool reboot)
{
    shutdownItem_->setAvailable(shutdown);
    rebootItem_->setAvailable(reboot);
}

void ShutdownList::showEvent(QShowEvent* event)
{
    // Emitted before the base class call, so a directly connected slot can still change the rows
    // before that handler runs.
    emit opened();
    TrayList::showEvent(event);
}

}  // namespace Primitives
