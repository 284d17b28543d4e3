#pragma once

#include "NetworkTypes.h"
#include "TrayList.h"

class QLabel;
class QStackedWidget;
class QVBoxLayout;

namespace Primitives {

// One connection of the network list: its kind, name and state (connected, switching, failed).
class NetworkItem : public TrayListItem {
    Q_OBJECT
public:
    NetworkItem(const Network& network, QWidget* parent);

    void showSpinner();
    // Removes the "Connection failed" caption, if the row has one.
    void hideError();
    // The user clicked the row: shows the spinner and turns the row towards the other state.
    // Returns true when the connection is to be brought up, false when it is to go down.
    bool requestToggle();

    QString name() const;

private:
    QString networkName;
    int status;
    QVBoxLayout* textColumn;
    QLabel* errorLabel = nullptr;
    QStackedWidget* iconStack;
};

}  // namespace Primitives
