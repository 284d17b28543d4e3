/*
 * Shows sessions as checkable rows of which one carries a check mark. A click makes Qt toggle the
 * row, the toggle reaches onItemToggled, and that moves the mark from the old row to the new one
 * and announces the new name. The selected pointer remembers the marked row between toggles and
 * stays null when the current session is not in the list.
 */
#include "WindowManagerList.h"

#include "GuiParams.h"
#include "LabelBuilder.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QSvgWidget>

namespace Primitives {

WindowManagerList::Item::Item(const QString& name, QWidget* parent)
    : TrayListItem(parent)
{
    setCheckable(true);
    setAutoExclusive(true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setContentsMargins(0, 0, 0, 0);
    setFixedHeight(GuiParams::scaled(40));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, GuiParams::scaled(12), 0);
    layout->setSpacing(GuiParams::scaled(8));
    layout->addSpacing(GuiParams::scaled(8));
    checkMark = new QSvgWidget(QStringLiteral(":images/checked_arrow"), this);
    checkMark->setFixedSize(GuiParams::scaled(24), GuiParams::scaled(24));
    QSizePolicy keepSpace = checkMark->sizePolicy();
    // The hidden mark keeps its 24 scaled pixels, so names line up in marked and unmarked rows.
    keepSpace.setRetainSizeWhenHidden(true);
    checkMark->setSizePolicy(keepSpace);
    layout->addWidget(checkMark);
    nameLabel = LabelBuilder().setText(name).setColor(Qt::black).setPixelSize(GuiParams::scaled(16)).build();
    layout->addWidget(nameLabel);
    setSelected(false);
}

QString WindowManagerList::Item::text() const
{
    return nameLabel->text();
}

void WindowManagerList::Item::setSelected(bool isSelected)
{
    setChecked(isSelected);
    checkMark->setVisible(isSelected);
}

WindowManagerList::WindowManagerList(const QStringList& sessions, const QString& currentSession, QWidget* parent)
    : TrayList(parent)
{
    setFixedWidth(GuiParams::scaled(242));
    setMaximumHeight(GuiParams::scaled(138));
    for (const QString& session : sessions) {
        auto* item = new Item(session, this);
        addItem(item);
        if (session == currentSession) {
            selected = item;
            item->setSelected(true);
        }
        // Connected after the initial marking, so preselecting a row does not announce a change.
        connect(item, &QAbstractButton::toggled, this, [this, item](bool checked) { onItemToggled(item, checked); });
    }
}

WindowManagerList::Item* WindowManagerList::selectedItem() const
{
    return selected;
}

void WindowManagerList::onItemToggled(Item* item, bool checked)
{
    // One click toggles two rows: the old one reports false and is skipped here, the new one
    // reports true and goes on.
    if (!checked || item == selected)
        return;
    if (selected)
        selected->setSelected(false);
    selected = item;
    // The row is already checked at this point, so setChecked inside does nothing and no second
    // toggle follows; the call is for the check mark.
    item->setSelected(true);
    emit selectedManagerChanged(item->text());
}

}  // namespace Primitives
