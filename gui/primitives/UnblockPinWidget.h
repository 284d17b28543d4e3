#pragma once

#include "StackedWidget.h"

#include <QString>

namespace Primitives {

class PasswordBox;

// The dialog that takes the administrator PIN and a new user PIN (twice) to unblock the user PIN,
// and shows the outcome that the screen reports back.
class UnblockPinWidget : public StackedWidget {
    Q_OBJECT
public:
    enum Page : quint64 { InputPage = 0, WaitingPage = 1, SuccessPage = 2, FailurePage = 3, DevicePage = 4 };

    explicit UnblockPinWidget(QWidget* parent);

    // A result page (success, failure, device) empties the three fields.
    void showPage(quint64 key);
    // True while the success or the failure page shows.
    bool showsResult() const;
    // The screen's report of a wrong administrator PIN: the message under that field, cleared.
    void setAdminError(const QString& message);
    // The screen's report of a refused new PIN: the message under it, both new-PIN fields cleared.
    void setNewPinError(const QString& message);
    // Once finished was emitted, or the screen closed the dialog, nothing is shown on it any more:
    // its deletion may still be pending while a wait of the screen returns.
    bool isClosed() const { return closed_; }
    void markClosed() { closed_ = true; }

signals:
    void unblockUserPinRequested(QString adminPin, QString userPin);
    void finished();

public slots:
    void onUnblockBtnClicked();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* createInputPage();
    // "Try again": the input page, typing where the error shows.
    void retry();
    void finish();
    void clearFields();

    PasswordBox* adminBox;
    PasswordBox* newPinBox;
    PasswordBox* repeatBox;
    bool closed_ = false;
};

}  // namespace Primitives
