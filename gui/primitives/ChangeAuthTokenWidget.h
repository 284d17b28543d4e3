#pragma once

#include <QString>
#include <QWidget>

namespace Primitives {

class ClickableFailStatusWidget;
class LoadingStatusWidget;
class PasswordBox;
class StackedWidget;

// The dialog that asks twice for a new password (mode 0) or PIN (mode 1), hands the new secret
// over and reports the outcome on its waiting, success, failure and time-out pages.
class ChangeAuthTokenWidget : public QWidget {
    Q_OBJECT
public:
    enum Page : quint64 { InputPage = 0, WaitingPage = 1, SuccessPage = 2, FailurePage = 3, TimeoutPage = 4 };

    struct Texts {
        QString emptyError;
        QString mismatchError;
        QString title;
        QString newTitle;
        QString retypeTitle;
        QString waitText;
        QString successText;
        QString failText;
        QString timeoutText;
    };

    ChangeAuthTokenWidget(int mode, QWidget* parent);

    void showPage(quint64 key);
    // Shows the text on the time-out page, waits for a key, then emits finished(); false when the
    // wait ended without a key (the process is being stopped).
    [[nodiscard]] bool showTimeout(const QString& text);
    // Once finished was emitted, or the screen closed the dialog, nothing is shown on it any more:
    // its deletion may still be pending while a wait of the screen returns.
    bool isClosed() const { return closed_; }
    void markClosed() { closed_ = true; }

signals:
    void pinChangeRequested(QString newPassword);
    void finished();
    // The change took too long: emitted before the time-out page waits for a key, so that the
    // attempt is ended first.
    void timeout();

public slots:
    void succeed();
    void fail(QString error);
    void requestPinChange();
    void retry();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* createInputPage();
    void onWaitTimeout();
    // Shows the time-out page until a key, then finishes; true when a key ended it.
    bool showTimeoutPage();
    void finish();
    void clearFields();

    StackedWidget* pages;
    PasswordBox* newBox;
    PasswordBox* retypeBox;
    Texts texts;
    LoadingStatusWidget* waitingPage;
    ClickableFailStatusWidget* timeoutPage;
    bool closed_ = false;
};

}  // namespace Primitives
