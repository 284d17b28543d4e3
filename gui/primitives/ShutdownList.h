#pragma once

#include "TrayList.h"

class QLabel;

namespace Primitives {

// One row of the shutdown list: its text and icon.
class ShutdownListItem : public TrayListItem {
    Q_OBJECT
public:
    ShutdownListItem(QWidget* list, const QString& text, const QString& iconPath);

    // An unavailable row is greyed and takes no click.
    void setAvailable(bool available);

private:
    QLabel* label_;
    QWidget* icon_;
};

// The power popup: "Shutdown" and "Reboot".
class ShutdownList : public TrayList {
    Q_OBJECT
public:
    explicit ShutdownList(QWidget* parent);

    // Offers only the actions the system allows now.
    void setActionsAvailable(bool shutdown, bool reboot);
    ShutdownListItem* shutdownItem() const { return shutdownItem_; }
    ShutdownListItem* rebootItem() const { return rebootItem_; }

signals:
    void shutdownButtonClicked();
    void rebootButtonClicked();
    // The list is about to be seen: the time to ask what is allowed.
    void opened();

protected:
    void showEvent(QShowEvent* event) override;

private:
    ShutdownListItem* shutdownItem_;
    ShutdownListItem* rebootItem_;
};

}  // namespace Primitives
