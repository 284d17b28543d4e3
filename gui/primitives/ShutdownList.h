#pragma once

#include "TrayList.h"

namespace Primitives {

// One row of the shutdown list: its text and icon.
class ShutdownListItem : public TrayListItem {
    Q_OBJECT
public:
    ShutdownListItem(QWidget* list, const QString& text, const QString& iconPath);
};

// The power popup: "Shutdown" and "Reboot".
class ShutdownList : public TrayList {
    Q_OBJECT
public:
    explicit ShutdownList(QWidget* parent);

signals:
    void shutdownButtonClicked();
    void rebootButtonClicked();
};

}  // namespace Primitives
