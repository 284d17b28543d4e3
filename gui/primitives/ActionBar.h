#pragma once

#include <QWidget>

class QHBoxLayout;

namespace Primitives {

class KeyboardLayoutWidget;

// The small bar of both screens: the clock and the keyboard-layout button; the greeter's bar
// adds its popup buttons to the same row.
class ActionBar : public QWidget {
    Q_OBJECT
public:
    ActionBar(const QString& layoutName, QWidget* parent);

    KeyboardLayoutWidget* keyboardLayoutWidget() const;

signals:
    void changeLayoutRequest();
    // An open popup has been placed anew; the frosted backgrounds follow it.
    void popupAdjusted();

protected:
    void paintEvent(QPaintEvent* event) override;

    QHBoxLayout* layout;

private:
    KeyboardLayoutWidget* keyboardButton;
};

// The lock screen's bar: clock and layout button only.
class LockerActionBar : public ActionBar {
    Q_OBJECT
public:
    LockerActionBar(const QString& layoutName, QWidget* parent);
};

}  // namespace Primitives
