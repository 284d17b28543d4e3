/*
 * Walks the user through unblocking a PIN with a stack of pages: an input form, a waiting page and
 * three outcome pages. A confirmed form that passes the local checks switches to the waiting page
 * and then hands both PINs out in a signal; the receiver answers through showPage and the error
 * setters. The failure page leads back to the form, while the back button, the success page and
 * the device page end in finish. The closed_ flag gates all of this: once it is set, showPage and
 * finish do nothing.
 */
#include "UnblockPinWidget.h"

#include "DialogButton.h"
#include "DialogInputPage.h"
#include "GuiParams.h"
#include "NavigationButton.h"
#include "PasswordBox.h"
#include "PressAnyKeyDialog.h"
#include "ReturnKey.h"
#include "StatusWidgets.h"
#include "Translation.h"

#include <QKeyEvent>
#include <QPointer>

#include <array>

namespace Primitives {
UnblockPinWidget::UnblockPinWidget(QWidget* parent)
    : StackedWidget(parent)
{
    setFixedSize(GuiParams::scaled(412), GuiParams::scaled(482));
    // The three boxes must exist before createInputPage runs, because it reads these members to
    // lay out the form.
    adminBox = new PasswordBox(translateToQString("Administrator PIN-code"));
    newPinBox = new PasswordBox(translateToQString("New user PIN-code"));
    repeatBox = new PasswordBox(translateToQString("Repeat new user PIN-code"));

    addPage(InputPage, createInputPage());
    // The input page keeps its own margins from the card's edge, the border included.
    seatPagesInCard(*layout(), *page(InputPage), -GuiParams::scaled(1));
    auto* failure = new FailStatusWidget(translateToQString("PIN-code has not been unblocked"), this);
    connect(failure->navigationButton(), &QAbstractButton::clicked, this, &UnblockPinWidget::retry);
    addPage(FailurePage, failure);
    auto* success = new SuccessStatusWidget(translateToQString("PIN-code has been unblocked"), this);
    connect(success->navigationButton(), &QAbstractButton::clicked, this, &UnblockPinWidget::finish);
    addPage(SuccessPage, success);
    addPage(DevicePage, new ClickableFailStatusWidget(translateToQString("PIN-code has not been unblocked.\n"
                                                                         "The device might have been disconnected\n"
                                                                         "or is not working properly"),
                                                      this));
    addPage(WaitingPage, new LoadingStatusWidget(translateToQString("Unblocking PIN-code..."), this));
    showPage(InputPage);
}

QWidget* UnblockPinWidget::createInputPage()
{
    const DialogInputPage input = buildDialogInputPage(translateToQString("Unblock user PIN-code"), 24,
                                                       {adminBox, newPinBox, repeatBox}, DialogButton::Unblock);
    connect(input.confirm, &QAbstractButton::clicked, this, &UnblockPinWidget::onUnblockBtnClicked);
    connect(input.back, &QAbstractButton::clicked, this, &UnblockPinWidget::finish);
    return input.page;
}

void UnblockPinWidget::showPage(quint64 key)
{
    // A late answer from the receiver may arrive after the dialog has ended, so it is dropped
    // here.
    if (closed_)
        return;
    // Whatever the outcome, no PIN stays in the dialog for the eye to show or the next try to send.
    if (key == SuccessPage || key == FailurePage || key == DevicePage)
        clearFields();
    setPage(key);
    if (key == SuccessPage || key == FailurePage)
        focusPageButton(page(key));
    if (key == DevicePage) {
        // The screen may close the dialog while the key is awaited (the token pulled meanwhile):
        // then it has finished already and may be gone.
        const QPointer<UnblockPinWidget> self(this);
        // The dialog's life is tested after the wait and before finish touches any member; if the
        // wait returns false, the device page stays up.
        if (execPressAnyKeyDialog() && self)
            finish();
    }
}

bool UnblockPinWidget::showsResult() const
{
    // With no current page the optional is empty, which equals neither key, so the answer is
    // false.
    const std::optional<quint64> key = currentKey();
    return key == SuccessPage || key == FailurePage;
}

void UnblockPinWidget::setAdminError(const QString& message)
{
    adminBox->setError(message);
    adminBox->clear();
}

void UnblockPinWidget::setNewPinError(const QString& message)
{
    newPinBox->setError(message);
    newPinBox->clear();
    repeatBox->clear();
}

void UnblockPinWidget::onUnblockBtnClicked()
{
    const std::array<PasswordBox*, 3> boxes{adminBox, newPinBox, repeatBox};
    for (PasswordBox* box : boxes)
        box->clearError();
    // Checking stops at the first empty box: with only the administrator PIN typed, the new PIN
    // box gets the message and the repeat box gets none.
    for (PasswordBox* box : boxes) {
        if (box->text().isEmpty()) {
            box->setError(translateToQString("PIN-code field doesn't filled"));
            return;
        }
    }
    if (repeatBox->text() != newPinBox->text()) {
        repeatBox->setError(translateToQString("PIN-codes don't match"));
        return;
    }
    // The waiting page comes before the signal, so a receiver that answers at once with a result
    // page is not covered by it afterwards. This page does not empty the fields, so their texts
    // can still be read for the signal.
    showPage(WaitingPage);
    emit unblockUserPinRequested(adminBox->text(), newPinBox->text());
}

void UnblockPinWidget::retry()
{
    showPage(InputPage);
    focusFieldToCorrect({adminBox, newPinBox, repeatBox});
}

void UnblockPinWidget::finish()
{
    if (closed_)
        return;
    // Set before the signal, so a receiver that calls back into the dialog finds it closed and
    // finished goes out once.
    closed_ = true;
    // No PIN stays in the dialog once the user has left it.
    clearFields();
    emit finished();
}

void UnblockPinWidget::clearFields()
{
    adminBox->clear();
    newPinBox->clear();
    repeatBox->clear();
}

void UnblockPinWidget::keyPressEvent(QKeyEvent* event)
{
    // Return submits only while one of the three fields has the focus, so on other pages it does
    // not start a second request.
    if (isReturnKey(*event) && (adminBox->fieldHasFocus() || newPinBox->fieldHasFocus() || repeatBox->fieldHasFocus()))
        onUnblockBtnClicked();
    StackedWidget::keyPressEvent(event);
}

void UnblockPinWidget::paintEvent(QPaintEvent*)
{
    paintDialogCard(*this);
}

}  // namespace Primitives
