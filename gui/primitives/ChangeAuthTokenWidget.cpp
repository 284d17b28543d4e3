/*
 * Runs the change of a secret over a stack of pages: input, waiting, success, failure and
 * time-out. requestPinChange checks the two fields, shows the waiting page and emits
 * pinChangeRequested; succeed and fail bring in the result, and the waiting page's own timeout
 * leads through onWaitTimeout to the time-out page. These paths share closed_: once it is set,
 * showPage and showTimeout show nothing and finished is not emitted again. Signals and the wait
 * for a key can end the widget's life, so code that runs after them checks a QPointer or touches
 * only locals.
 */
#include "ChangeAuthTokenWidget.h"

#include "DialogButton.h"
#include "DialogInputPage.h"
#include "GuiParams.h"
#include "NavigationButton.h"
#include "LoaderWidget.h"
#include "PasswordBox.h"
#include "PressAnyKeyDialog.h"
#include "ReturnKey.h"
#include "SecureText.h"
#include "StackedWidget.h"
#include "StatusWidgets.h"
#include "Translation.h"

#include <QKeyEvent>
#include <QPointer>
#include <QStyle>
#include <QVBoxLayout>

namespace Primitives {
namespace {

ChangeAuthTokenWidget::Texts textsFor(int mode)
{
    // Mode 0 picks the password wording and any other value the PIN wording. The strings fill
    // Texts by position, so their order must match its fields: swapping two lines swaps two
    // messages without a compile error.
    if (mode == 0)
        return {translateToQString("Password field is not filled"),
                translateToQString("Passwords don't match"),
                translateToQString("Change\npassword"),
                translateToQString("New password"),
                translateToQString("Retype new password"),
                translateToQString("Please wait,\npassword is changing"),
                translateToQString("Password has been changed successfully"),
                translateToQString("Can't change password"),
                translateToQString("Operation took longer\nthan expected. Please\ntry again.")};
    return {translateToQString("PIN-code field doesn't filled"),
            translateToQString("PIN-codes don't match"),
            translateToQString("Changing the default\nPIN-code"),
            translateToQString("New PIN-code"),
            translateToQString("Retype new PIN-code"),
            translateToQString("PIN-code is changing,\nplease, don't extract smart-card"),
            translateToQString("PIN-code has been changed successfully"),
            translateToQString("Can't change PIN-code"),
            translateToQString("PIN-code change took more time\nthan expected. Please,\ntry again")};
}

}  // namespace

ChangeAuthTokenWidget::ChangeAuthTokenWidget(int mode, QWidget* parent)
    : QWidget(parent)
    , texts(textsFor(mode))
{
    setFixedSize(GuiParams::scaled(412), GuiParams::scaled(482));
    pages = new StackedWidget(this);
    newBox = new PasswordBox(texts.newTitle);
    retypeBox = new PasswordBox(texts.retypeTitle);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(pages);

    pages->addPage(InputPage, createInputPage());
    // The input page keeps the distance from the card's edge that a layout's default margins gave it.
    seatPagesInCard(*layout, *pages->page(InputPage),
                    style()->pixelMetric(QStyle::PM_LayoutLeftMargin) - GuiParams::scaled(1));
    auto* failure = new FailStatusWidget(texts.failText, this);
    connect(failure->navigationButton(), &QAbstractButton::clicked, this, &ChangeAuthTokenWidget::retry);
    pages->addPage(FailurePage, failure);
    pages->addPage(SuccessPage, new ClickableSuccessStatusWidget(texts.successText, this));
    timeoutPage = new ClickableFailStatusWidget(texts.failText, this);
    pages->addPage(TimeoutPage, timeoutPage);
    waitingPage = new LoadingStatusWidget(texts.waitText, this);
    connect(waitingPage, &LoadingStatusWidget::timeout, this, &ChangeAuthTokenWidget::onWaitTimeout);
    pages->addPage(WaitingPage, waitingPage);
    // This has to come after the pages are built: showPage stops the timer of waitingPage, a
    // pointer that is not set before then.
    showPage(InputPage);
}

QWidget* ChangeAuthTokenWidget::createInputPage()
{
    const DialogInputPage input = buildDialogInputPage(texts.title, 48, {newBox, retypeBox}, DialogButton::Change);
    connect(input.confirm, &QAbstractButton::clicked, this, &ChangeAuthTokenWidget::requestPinChange);
    connect(input.back, &QAbstractButton::clicked, this, &ChangeAuthTokenWidget::finish);
    return input.page;
}

void ChangeAuthTokenWidget::showPage(quint64 key)
{
    if (closed_)
        return;
    // The waiting page is the one that starts the countdown; the other pages stop it, so a late
    // timeout cannot replace a result.
    if (key == WaitingPage) {
        waitingPage->startTimeout();
        pages->setPage(key);
        return;
    }
    // This call returns only when the wait for a key is over, and the widget may be gone by then,
    // so no member is touched afterwards.
    if (key == TimeoutPage) {
        (void)showTimeoutPage();
        return;
    }
    waitingPage->stopTimeout();
    pages->setPage(key);
    if (key == FailurePage)
        focusPageButton(pages->page(key));
}

bool ChangeAuthTokenWidget::showTimeoutPage()
{
    waitingPage->stopTimeout();
    pages->setPage(TimeoutPage);
    // The screen may close the dialog while the key is awaited (PAM gave up meanwhile): then it
    // has finished already and may be gone.
    const QPointer<ChangeAuthTokenWidget> self(this);
    // Without a key, finished is not emitted and closed_ stays as it was.
    if (!execPressAnyKeyDialog())
        return false;
    if (self)
        finish();
    // True tells that a key was pressed, not that the widget still exists; callers must not use
    // members on the strength of it.
    return true;
}

bool ChangeAuthTokenWidget::showTimeout(const QString& text)
{
    // A closed dialog reports true, so that the caller does not mistake it for a process being
    // stopped.
    if (closed_)
        return true;
    timeoutPage->loader()->setText(text);
    return showTimeoutPage();
}

void ChangeAuthTokenWidget::finish()
{
    if (closed_)
        return;
    // Set before the signal, so that a slot that leads back here finds the dialog closed. Nothing
    // follows the emit, as a slot may delete the widget.
    closed_ = true;
    emit finished();
}

void ChangeAuthTokenWidget::succeed()
{
    showPage(SuccessPage);
}

void ChangeAuthTokenWidget::fail(QString error)
{
    // A failure that arrives late is dropped while the time-out page is up: showTimeoutPage is
    // still waiting for its key there, and the failure page would replace the text the user is
    // reading.
    if (pages->currentKey() == TimeoutPage)
        return;
    // The message goes to the input page, hidden at this point; it is there for the user when
    // retry returns to that page.
    newBox->setError(error);
    showPage(FailurePage);
    clearFields();
}

void ChangeAuthTokenWidget::requestPinChange()
{
    newBox->clearError();
    retypeBox->clearError();
    QString newSecret = newBox->text();
    if (newSecret.isEmpty()) {
        newBox->setError(texts.emptyError);
        return;
    }
    if (newSecret != retypeBox->text()) {
        retypeBox->setError(texts.mismatchError);
        return;
    }
    // The fields are not kept through the waiting and result pages.
    clearFields();
    // The waiting page is shown before the signal: a slot may call succeed or fail directly, and
    // its result page would otherwise be covered by the waiting page. After the signal only the
    // local copy of the secret is used.
    showPage(WaitingPage);
    emit pinChangeRequested(newSecret);
    releaseSecretText(newSecret);
}

void ChangeAuthTokenWidget::retry()
{
    showPage(InputPage);
    focusFieldToCorrect({newBox, retypeBox});
}

void ChangeAuthTokenWidget::clearFields()
{
    newBox->clear();
    retypeBox->clear();
}

void ChangeAuthTokenWidget::onWaitTimeout()
{
    // A slot of timeout may delete the widget, so texts is read only if it still exists.
    const QPointer<ChangeAuthTokenWidget> self(this);
    emit timeout();
    if (self)
        (void)showTimeout(texts.timeoutText);
}

void ChangeAuthTokenWidget::keyPressEvent(QKeyEvent* event)
{
    // Return counts as confirmation only while one of the two fields has the focus, so it does not
    // start a change from a result page.
    if (isReturnKey(*event) && (newBox->fieldHasFocus() || retypeBox->fieldHasFocus()))
        requestPinChange();
    QWidget::keyPressEvent(event);
}

void ChangeAuthTokenWidget::paintEvent(QPaintEvent*)
{
    paintDialogCard(*this);
}

}  // namespace Primitives
