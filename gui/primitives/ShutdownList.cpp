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
    layout->addWidget(LabelBuilder().setText(text).setColor(Qt::black).setPixelSize(GuiParams::scaled(16)).build());
    layout->addStretch();
    layout->addWidget(new ColoredSvg(iconPath, this), 0, Qt::AlignRight | Qt::AlignVCenter);
}

ShutdownList::ShutdownList(QWidget* parent)
    : TrayList(parent)
{
    setMinimumWidth(GuiParams::scaled(223));
    auto* shutdownItem = new ShutdownListItem(this, translateToQString("Shutdown"), QStringLiteral(":images/shutdown_button"));
    auto* rebootItem = new ShutdownListItem(this, translateToQString("Reboot"), QStringLiteral(":images/reboot_button"));
    addItem(shutdownItem);
    addItem(rebootItem);
    connect(shutdownItem, &QAbstractButton::clicked, this, &ShutdownList::shutdownButtonClicked);
    connect(rebootItem, &QAbstractButton::clicked, this, &ShutdownList::rebootButtonClicked);
}

}  // namespace Primitives
