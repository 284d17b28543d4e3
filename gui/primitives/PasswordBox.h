#pragma once

#include <QString>
#include <QWidget>

class QLabel;

namespace Primitives {

class DialogPinEdit;

// A secret field with its title as prompt and a red message below it.
class PasswordBox : public QWidget {
    Q_OBJECT
public:
    explicit PasswordBox(const QString& title, QWidget* parent = nullptr);

    QString text() const;
    void clear();
    // Marks the field as wrong and shows the message (an empty one leaves the label as it was).
    void setError(const QString& message);
    void clearError();
    bool fieldHasFocus() const;
    bool showsError() const { return errorShown; }
    void focusField();

    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QLabel* errorLabel;
    QString lastError;
    DialogPinEdit* edit;
    bool errorShown = false;
};

}  // namespace Primitives
