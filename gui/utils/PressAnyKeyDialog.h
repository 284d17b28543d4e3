#pragma once

#include <QDialog>

// An invisible modal popup that ends on the first key press.
class PressAnyKeyDialog : public QDialog {
public:
    explicit PressAnyKeyDialog(QWidget* parent);

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

// Shows the dialog modally until a key is pressed. A SIGTERM that arrives meanwhile is held
// back for a few seconds at most (the dialog then ends without a key) and raised again once the
// dialog has ended, under the SIGTERM action saved before.
void execPressAnyKeyDialog();
