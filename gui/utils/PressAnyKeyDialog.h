#pragma once

#include <QDialog>

// An invisible modal popup that ends on the first key press.
class PressAnyKeyDialog : public QDialog {
public:
    explicit PressAnyKeyDialog(QWidget* parent);

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

// Shows the dialog modally until a key is pressed; true when a key ended it. A SIGTERM that
// arrives meanwhile is held back for a few seconds at most (the dialog then ends without a key)
// and raised again once the dialog has ended, under the SIGTERM action in place before the
// outermost of the dialogs open (one may run inside another's wait). False then, for this dialog
// and every one around it: the flow that waited must not go on.
[[nodiscard]] bool execPressAnyKeyDialog();
