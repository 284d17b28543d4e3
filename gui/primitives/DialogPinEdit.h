#pragma once

#include "CustomLineEdit.h"

namespace Primitives {

class DialogPinWatchButton;

// The masked field of a PIN or password, with the eye that reveals it. Nothing typed here
// leaves it except through text(): no copy, cut, paste, undo, drop, context menu, middle-click
// paste of the X selection, and a revealed secret never reaches the selection or clipboard.
class DialogPinEdit : public CustomLineEdit {
    Q_OBJECT

public:
    enum StyleState : quint8 { Normal = 0, Error = 1, Revealed = 2 };

    explicit DialogPinEdit(const QString& prompt, QWidget* parent = nullptr);

    // The border for the state. The enclosing box marks its error with 1 and clears it with 0;
    // the field remembers that mark for when the eye hides the secret again.
    void updateStyle(quint8 state);
    // The font for the echo mode and text: spread-out dots for a masked secret.
    void updateFont();
    // Empties the field and masks it again; nothing of the text stays in the field's storage,
    // its undo records included.
    void clear();

    bool isRevealed() const;
    DialogPinWatchButton* revealButton() const { return revealButton_; }

    bool eventFilter(QObject* watched, QEvent* event) override;
    QSize minimumSizeHint() const override;

public slots:
    void onEyeClicked();
    void onTextChanged();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void applyStyle(quint8 state);
    void placeRevealButton();
    void hideSecret();
    bool refusesKey(const QKeyEvent& key) const;
    void countUndoRecords();
    void overwriteUndoRecords(int records);

    DialogPinWatchButton* revealButton_;
    bool boxShowsError_ = false;
    // At least as many undo records as the line edit may have written since they were last
    // overwritten, and the text's length at the last change.
    int undoRecordsBound_ = 0;
    int lengthAtLastChange_ = 0;
};

}  // namespace Primitives
