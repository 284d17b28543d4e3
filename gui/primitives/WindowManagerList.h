#pragma once

#include "TrayList.h"

#include <QStringList>

class QLabel;
class QSvgWidget;

namespace Primitives {

// The session popup: one row per desktop session, the chosen one with a check mark.
class WindowManagerList : public TrayList {
    Q_OBJECT
public:
    class Item : public TrayListItem {
    public:
        Item(const QString& name, QWidget* parent);

        QString text() const;
        void setSelected(bool selected);

    private:
        QLabel* nameLabel;
        QSvgWidget* checkMark;
    };

    WindowManagerList(const QStringList& sessions, const QString& currentSession, QWidget* parent);

    // The row of the chosen session; null when none is chosen.
    Item* selectedItem() const;

signals:
    void selectedManagerChanged(QString manager);

private:
    void onItemToggled(Item* item, bool checked);

    Item* selected = nullptr;
};

}  // namespace Primitives
