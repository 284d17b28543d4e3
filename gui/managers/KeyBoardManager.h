#pragma once

#include <QObject>
#include <QString>

#include <set>

namespace Managers {

// The keyboard layouts of the system, switched by the screens' button or the switch shortcut.
class KeyBoardManager : public QObject {
    Q_OBJECT

signals:
    void layoutChanged();

public slots:
    virtual QString currentLayout() = 0;
    virtual void switchToNextLayout() = 0;
    virtual const std::set<QString>& switchShortcuts() = 0;
};

}  // namespace Managers
