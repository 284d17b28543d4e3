/*
 * Shows one network as a list row: a status icon or spinner, the type icon with the name, and an
 * error line after a failed attempt. The constructor lays the row out from the network it is
 * given. requestToggle() then changes the row at once and records the requested direction in
 * status, so that a further call reverses it. It returns that direction and does no connecting
 * itself.
 */
#include "NetworkItem.h"

#include "ElidedLabel.h"
#include "GuiParams.h"
#include "LabelBuilder.h"
#include "MiniLoaderWidget.h"
#include "Translation.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QStackedWidget>
#include <QSvgWidget>
#include <QVBoxLayout>

namespace Primitives {
namespace {

enum NetworkStatus { Connected = 0, NotConnected = 1, Connecting = 2, Disconnecting = 3 };
enum IconPage { StatusIconPage = 0, SpinnerPage = 1 };
// Set in the two states of change and clear in the two settled ones: without it Connecting (2)
// becomes Connected (0) and Disconnecting (3) becomes NotConnected (1).
constexpr int kSwitchingBit = 2;

QString typeIcon(int type)
{
    switch (type) {
    case 1:
        return QStringLiteral(":images/net_ethernet");
    case 2:
        return QStringLiteral(":images/net_wifi");
    default:
        return QStringLiteral(":images/net_unknown");
    }
}

QString statusIcon(int status, bool failed)
{
    // Being connected outranks the failed flag, so the retry icon appears only on a network that
    // is not up.
    if (status == Connected)
        return QStringLiteral(":images/checked_arrow");
    return failed ? QStringLiteral(":images/net_retry") : QStringLiteral(":images/empty");
}

QSvgWidget* svgIcon(const QString& path, QWidget* parent)
{
    auto* widget = new QSvgWidget(path, parent);
    widget->setFixedSize(GuiParams::scaled(24), GuiParams::scaled(24));
    return widget;
}

}  // namespace

NetworkItem::NetworkItem(const Network& network, QWidget* parent)
    : TrayListItem(parent)
    , networkName(network.name)
    , status(network.status)
{
    setAutoExclusive(false);
    setContentsMargins(0, 0, 0, 0);

    iconStack = new QStackedWidget(this);
    iconStack->setFixedSize(GuiParams::scaled(24), GuiParams::scaled(24));
    // Pages are numbered in the order they are added, so the status icon has to go in first and
    // the loader second to match IconPage.
    iconStack->addWidget(svgIcon(statusIcon(status, network.failed), iconStack));
    iconStack->addWidget(new MiniLoaderWidget(iconStack));
    iconStack->setCurrentIndex(status == Connecting || status == Disconnecting ? SpinnerPage : StatusIconPage);

    auto* nameRow = new QWidget(this);
    auto* nameLayout = new QHBoxLayout(nameRow);
    nameLayout->setContentsMargins(0, 0, 0, 0);
    nameLayout->setSpacing(GuiParams::scaled(8));
    nameLayout->addWidget(svgIcon(typeIcon(network.type), nameRow));
    QLabel* nameLabel = LabelBuilder().setColor(Qt::black).setPixelSize(GuiParams::scaled(16)).setWeight(50).build();
    // A long name takes the room the row has, cut with an ellipsis; it never widens the popup.
    nameLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    ElidedLabel::attach(nameLabel)->setText(networkName);
    nameLayout->addWidget(nameLabel, 1);

    auto* textWidget = new QWidget(this);
    textWidget->setContentsMargins(0, 0, 0, 0);
    textColumn = new QVBoxLayout(textWidget);
    textColumn->setContentsMargins(0, 0, 0, 0);
    textColumn->setSpacing(GuiParams::scaled(4));
    textColumn->addWidget(nameRow);
    if (network.failed) {
        errorLabel = LabelBuilder()
                         .setText(translateToQString("Connection failed, please try again"))
                         .setColor(Qt::black)
                         .setPixelSize(GuiParams::scaled(14))
                         .setWeight(25)
                         .setWordWrap(true)
                         .build();
        textColumn->addWidget(errorLabel);
    }

    auto* layout = new QHBoxLayout(this);
    const int margin = GuiParams::scaled(8);
    layout->setContentsMargins(margin, margin, margin, margin);
    layout->setSpacing(GuiParams::scaled(8));
    // Aligned to the top so that the icon stays beside the name when the error line makes the row
    // taller.
    layout->addWidget(iconStack, 0, Qt::AlignLeft | Qt::AlignTop);
    layout->addWidget(textWidget, 1, Qt::AlignTop);
}

void NetworkItem::showSpinner()
{
    iconStack->setCurrentIndex(SpinnerPage);
}

void NetworkItem::hideError()
{
    if (!errorLabel)
        return;
    // Hidden first, since deleteLater() acts only once control is back in the event loop. Clearing
    // the pointer afterwards makes a repeated call return early.
    errorLabel->hide();
    textColumn->removeWidget(errorLabel);
    errorLabel->deleteLater();
    errorLabel = nullptr;
}

bool NetworkItem::requestToggle()
{
    showSpinner();
    hideError();
    // Up or coming up: the user asks for it to go down; down or going down: to come up.
    const bool up = (status & ~kSwitchingBit) != Connected;
    // From NotConnected (1), up is true and status becomes Connecting (2). A second call computes
    // 2 & ~2 = 0, so up is false and status becomes Disconnecting (3).
    status = up ? Connecting : Disconnecting;
    return up;
}

QString NetworkItem::name() const
{
    return networkName;
}

}  // namespace Primitives
