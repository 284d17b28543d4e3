#pragma once

#include <QFocusFrame>
#include <QPointer>

namespace Primitives {

// The outline that shows which button, tile or panel has the keyboard focus: the painted widgets
// draw none of their own. A text field that takes typing is left without it: its caret shows the
// focus; a read-only one, which shows a choice, has its box marked.
class FocusMark : public QFocusFrame {
    Q_OBJECT

public:
    // From now on one mark follows the application's keyboard focus.
    static void followFocus();

    explicit FocusMark(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// Moves the mark to each widget that takes the focus; the mark belongs to the focused widget's
// parent, so a new one is made when a screen and its mark are gone.
class FocusMarkFollower : public QObject {
    Q_OBJECT

public:
    explicit FocusMarkFollower(QObject* parent);

private:
    void follow(QWidget* focused);

    QPointer<FocusMark> mark_;
};

}  // namespace Primitives
