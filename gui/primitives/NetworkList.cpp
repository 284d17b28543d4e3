/*
 * Fills the popup from a list of connections and a Wi-Fi state: a header row with the switch, then
 * either rows grouped by kind or a single centred message. update() takes in new data and rebuilds
 * the rows each time, so no row outlives the next call. Clicks leave as signals carrying the
 * wanted state. wifiSwitch doubles as the sign that the list still works: once setErrorMsg() has
 * nulled it, later updates are ignored.
 */
#include "NetworkList.h"

#include "GuiParams.h"
#include "LabelBuilder.h"
#include "NetworkItem.h"
#include "Switch.h"
#include "Translation.h"

#include <QHBoxLayout>
#include <QLabel>

#include <map>

namespace Primitives {
namespace {

QLabel* thinLabel(const QString& text)
{
    return LabelBuilder().setText(text).setColor(Qt::black).setPixelSize(GuiParams::scaled(14)).setWeight(25).build();
}

QLabel* sectionHeading(int type)
{
    const char* text = type == 1   ? translatable("Wired")
                       : type == 2 ? translatable("Wireless")
                                   : translatable("Unknown");
    QLabel* heading = thinLabel(translateToQString(text));
    heading->setContentsMargins(GuiParams::scaled(12), GuiParams::scaled(4), 0, GuiParams::scaled(4));
    return heading;
}

}  // namespace

NetworkList::NetworkList(const ConnectionList& connections, WiFiState wifiState, QWidget* parent)
    : TrayList(parent)
{
    setMinimumWidth(GuiParams::scaled(318));
    // The header must exist before the first update(), which returns at once while wifiSwitch is
    // null and would leave the list empty.
    insertHeader(createWifiHeader());
    update(connections, wifiState);
}

QWidget* NetworkList::createWifiHeader()
{
    auto* header = new QWidget;
    header->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    header->setContentsMargins(GuiParams::scaled(8), 0, GuiParams::scaled(8), 0);
    header->setFixedHeight(GuiParams::scaled(44));
    auto* layout = new QHBoxLayout(header);
    wifiLabel = LabelBuilder().setText(QStringLiteral("Wi-Fi")).setColor(Qt::black).setPixelSize(GuiParams::scaled(14)).build();
    layout->addWidget(wifiLabel);
    wifiSwitch = new Switch(header);
    layout->addWidget(wifiSwitch);
    connect(wifiSwitch, &QAbstractButton::clicked, this, &NetworkList::wifiSwitchChanged);
    return header;
}

void NetworkList::update(QList<Network> networkList, WiFiState wifiNewState)
{
    // Without the Wi-Fi row the list shows only the message that removed it.
    if (!wifiSwitch)
        return;
    setWifiState(wifiNewState);
    if (networkList.isEmpty()) {
        showMessage(translateToQString("No connections available"));
        return;
    }
    // The map sorts by type number, and each group keeps the incoming order: types 2, 1, 2 give
    // "Wired" with one row, then "Wireless" with two.
    std::map<int, QList<NetworkItem*>> groups;
    for (const Network& network : qAsConst(networkList))
        groups[network.type].append(new NetworkItem(network, this));
    clearItems();
    for (const auto& [type, items] : groups) {
        addItem(sectionHeading(type));
        for (NetworkItem* item : items) {
            addItem(item);
            connect(item, &QAbstractButton::clicked, this, [this, item] { onItemClicked(item); });
        }
    }
}

void NetworkList::setWifiState(WiFiState state)
{
    const GuiParams::Colors colors = GuiParams::instance().colors();
    const bool present = state == WiFiOff || state == WiFiOn;
    wifiSwitch->setEnabled(present && wifiSwitchAllowed);
    // setChecked() does not emit clicked, so showing a reported state is not sent back out as a
    // request through wifiSwitchChanged.
    wifiSwitch->setChecked(state == WiFiOn);
    QFont font(GuiParams::instance().fontFamily());
    font.setPixelSize(GuiParams::scaled(14));
    font.setWeight(present ? 50 : 12);
    wifiLabel->setFont(font);
    const QColor text = present ? colors.textPrimary : colors.textSecondary;
    wifiLabel->setStyleSheet(QStringLiteral("color: %1;").arg(text.name(QColor::HexArgb)));
}

void NetworkList::showMessage(const QString& message)
{
    clearItems();
    QLabel* label = thinLabel(message);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    label->setFixedHeight(GuiParams::scaled(76));
    addItem(label);
}

void NetworkList::setErrorMsg(QString errMsg)
{
    removeHeader();
    // Both pointers go null together, because setWifiState() uses them without a check and relies
    // on update() having tested wifiSwitch.
    wifiSwitch = nullptr;
    wifiLabel = nullptr;
    setFixedHeight(GuiParams::scaled(86));
    showMessage(errMsg);
}

void NetworkList::disableWifiTumbler()
{
    // Only stored here; the switch itself turns grey at the next update(), through setWifiState().
    wifiSwitchAllowed = false;
}

void NetworkList::onItemClicked(NetworkItem* item)
{
    const bool up = item->requestToggle();
    emit selectedNetworkChanged(item->name(), up);
}

}  // namespace Primitives
