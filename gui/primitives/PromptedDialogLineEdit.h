#pragma once

#include <QStringList>
#include <QWidget>

class QComboBox;
class QLabel;

namespace Primitives {

class CustomLineEdit;

// The field of the account name: an editable drop-down of the known users, a choose-only
// drop-down of a token's accounts, or a plain line edit without users; its prompt shows while
// it is empty and a red message under it on error.
class PromptedDialogLineEdit : public QWidget {
    Q_OBJECT

public:
    PromptedDialogLineEdit(const QString& prompt, const QStringList& items, bool selectOnly, QWidget* parent = nullptr);

    QString text() const;
    // Puts the keyboard focus on the field (the list's box, or the line edit).
    void focusField();
    void setError(const QString& message);
    void clearError();
    void updateStyle(bool error);

    // The drop-down, or null for a plain line edit.
    QComboBox* comboBox() const { return comboBox_; }
    CustomLineEdit* lineEdit() const { return lineEdit_; }
    bool showsError() const { return errorShown_; }

signals:
    void itemChanged();

private:
    QComboBox* comboBox_ = nullptr;
    CustomLineEdit* lineEdit_;
    QLabel* errorLabel_;
    bool errorShown_ = false;
    const bool selectOnly_;
};

}  // namespace Primitives
