/*
 * Drives the dialog that changes a password or PIN and the dialog that unblocks a PIN, as well as
 * the buttons they use, through public methods, signals and simulated keys. Most checks ask the
 * same three things after a step: which page is up, which error stands under which field, and what
 * text is left in the fields. The helpers address fields by their position among the dialog's
 * children, so the indexes in the cases depend on that order. Pages that ask for a key hold the
 * calling code until it comes, so a test must queue the key press before it opens such a page.
 */
#include "ChangeAuthTokenWidget.h"
#include "DialogButton.h"
#include "LoaderWidget.h"
#include "NavigationButton.h"
#include "PanelsTestSupport.h"
#include "StatusWidgets.h"
#include "UnblockPinWidget.h"

#include <QSignalSpy>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

namespace {

using namespace PanelsTest;
using Primitives::ChangeAuthTokenWidget;
using Primitives::PasswordBox;
using Primitives::UnblockPinWidget;

// The tests index this list: in the change dialog 0 is the new secret and 1 the retype; in the
// unblock dialog 0 is the administrator PIN, 1 the new PIN and 2 its repeat.
QList<PasswordBox*> boxesOf(const QWidget* dialog)
{
    return dialog->findChildren<PasswordBox*>();
}

// Gives one entry per box, empty ones included, so a cleared change dialog yields two empty
// strings and not an empty list.
QStringList fieldTexts(const QWidget* dialog)
{
    QStringList texts;
    for (const PasswordBox* box : boxesOf(dialog))
        texts << box->text();
    return texts;
}

// Runs parallel to fieldTexts(). A hidden message reads as empty whatever text its label still
// holds, and since only explicit hiding counts, this also works on a dialog that was never shown.
QStringList errorTexts(const QWidget* dialog)
{
    QStringList texts;
    for (const PasswordBox* box : boxesOf(dialog))
        texts << errorText(box);
    return texts;
}

QString loaderText(const QWidget* page)
{
    return TestSupport::requireChild<Primitives::LoaderWidget>(page)->text();
}

// Throws when there is no such button instead of returning null, so callers can use the result
// directly and the test fails with a readable reason.
Primitives::NavigationButton* backButton(const QWidget* dialog)
{
    for (Primitives::NavigationButton* button : dialog->findChildren<Primitives::NavigationButton*>())
        if (button->caption() == "Back")
            return button;
    throw TestSupport::MissingWidget("not found: the dialog's \"Back\"");
}

// Return or Enter in a field of the shown dialog, as a user types it.
void pressInField(QWidget* dialog, PasswordBox* box, Qt::Key key)
{
    // A field takes the focus only in a shown, active window, so the order of show, activate and
    // focus matters. If the focus never comes, the ASSERT leaves just this helper and the calling
    // test goes on; callers therefore check the page or the errors right after it.
    dialog->show();
    QApplication::setActiveWindow(dialog);
    field(box)->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return field(box)->hasFocus(); }));
    QTest::keyClick(field(box), key);
}

// The focused field of the dialog's window, where typing goes.
Primitives::DialogPinEdit* typingField(const QWidget* dialog)
{
    // Null when the focus is on something other than a secret field, for example a button, so a
    // comparison with the expected field fails cleanly.
    return qobject_cast<Primitives::DialogPinEdit*>(dialog->focusWidget());
}

// A key as a user presses it: to whatever has the focus in the active window.
void pressKey(QWidget* dialog, Qt::Key key)
{
    dialog->show();
    QApplication::setActiveWindow(dialog);
    // With a null target QTest looks up the receiver itself. Naming a widget here would deliver
    // the key even with the focus elsewhere, and the focus tests would prove nothing.
    QTest::keyClick(static_cast<QWidget*>(nullptr), key);
}

using DialogButtonsTest = WidgetTest;

TEST_F(DialogButtonsTest, ReturnEnterAndSpaceClickTheFocusedButton)
{
    Primitives::DialogButton action(Primitives::DialogButton::Continue);
    Primitives::NavigationButton navigation(Primitives::NavigationButton::Ok);
    for (QAbstractButton* button : std::initializer_list<QAbstractButton*>{&action, &navigation}) {
        for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space}) {
            SCOPED_TRACE(testing::Message() << button->metaObject()->className() << " " << key);
            // A new spy for each key, so every count starts from zero.
            QSignalSpy clicked(button, &QAbstractButton::clicked);
            QTest::keyClick(button, key);
            EXPECT_EQ(clicked.count(), 1);
        }
        // A held Return clicks once.
        QSignalSpy clicked(button, &QAbstractButton::clicked);
        QTest::keyPress(button, Qt::Key_Return);
        // The last argument marks the event as an auto-repeat. Press, repeat and release together
        // must give one click; a button that reacted to the repeat as well would give two.
        QKeyEvent repeated(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QString(), true);
        QApplication::sendEvent(button, &repeated);
        QTest::keyRelease(button, Qt::Key_Return);
        EXPECT_EQ(clicked.count(), 1);
    }
}

using SecretChangeDialogTest = WidgetTest;

// The entries are checked in order and only the first problem is shown: with an empty new secret
// the retype is not looked at, even if it holds "x". An empty retype after "secret" counts as a
// mismatch, not as an unfilled field.
TEST_F(SecretChangeDialogTest, ChecksTheTwoEntries)
{
    struct Case {
        int mode;
        QString entered;
        QString retyped;
        QStringList errors;  // under the new-secret and the retype field
        bool requested;
    };
    const Case cases[] = {
        {0, "", "", {"Password field is not filled", ""}, false},
        {1, "", "", {"PIN-code field doesn't filled", ""}, false},
        {0, "", "x", {"Password field is not filled", ""}, false},
        {0, "secret", "", {"", "Passwords don't match"}, false},
        {1, "1234", "4321", {"", "PIN-codes don't match"}, false},
        {0, "secret", "secret", {"", ""}, true},
        {1, "1234", "1234", {"", ""}, true},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(testing::Message() << test.mode << " " << test.entered.toStdString() << "/"
                                        << test.retyped.toStdString());
        ChangeAuthTokenWidget dialog(test.mode, nullptr);
        QSignalSpy requests(&dialog, &ChangeAuthTokenWidget::pinChangeRequested);
        const QList<PasswordBox*> boxes = boxesOf(&dialog);
        type(boxes[0], test.entered);
        type(boxes[1], test.retyped);
        dialog.requestPinChange();
        EXPECT_EQ(errorTexts(&dialog), test.errors);
        // An ASSERT, because requests[0] below would be out of range without an emission.
        ASSERT_EQ(requests.count(), test.requested ? 1 : 0);
        if (!test.requested) {
            EXPECT_EQ(currentPage(&dialog), ChangeAuthTokenWidget::InputPage);
            continue;
        }
        // The signal must carry the secret as entered, although the fields are already empty by
        // the time it is compared.
        EXPECT_EQ(requests[0][0].toString(), test.entered);
        EXPECT_EQ(currentPage(&dialog), ChangeAuthTokenWidget::WaitingPage);
        // Nothing of the new secret stays in the fields while the change runs.
        EXPECT_EQ(fieldTexts(&dialog), (QStringList{"", ""}));
    }
}

TEST_F(SecretChangeDialogTest, TextsOfBothModes)
{
    const ChangeAuthTokenWidget password(0, nullptr);
    const ChangeAuthTokenWidget pin(1, nullptr);
    // Collects the labels of all pages, shown or not. The pages' texts are there from
    // construction, so no page has to be opened first.
    auto texts = [](const QWidget& dialog) {
        QStringList all;
        for (const QLabel* label : dialog.findChildren<QLabel*>())
            all << label->text();
        return all;
    };
    for (const char* text : {"Change\npassword", "Please wait,\npassword is changing",
                             "Password has been changed successfully", "Can't change password"})
        EXPECT_TRUE(texts(password).contains(text)) << text;
    for (const char* text : {"Changing the default\nPIN-code", "PIN-code is changing,\nplease, don't extract smart-card",
                             "PIN-code has been changed successfully", "Can't change PIN-code"})
        EXPECT_TRUE(texts(pin).contains(text)) << text;
    EXPECT_EQ(password.size(), QSize(412, 482));
}

TEST_F(SecretChangeDialogTest, Outcomes)
{
    ChangeAuthTokenWidget dialog(0, nullptr);
    const QList<PasswordBox*> boxes = boxesOf(&dialog);
    type(boxes[0], "secret");
    type(boxes[1], "secret");
    // Return in the retype field starts the change just as requestPinChange() does.
    pressInField(&dialog, boxes[1], Qt::Key_Return);
    ASSERT_EQ(currentPage(&dialog), ChangeAuthTokenWidget::WaitingPage);

    dialog.fail("Weak password");
    EXPECT_EQ(currentPage(&dialog), ChangeAuthTokenWidget::FailurePage);
    // The text given to fail() moves to the first field as its error, and both fields stay empty,
    // so the user enters the new secret twice again.
    dialog.retry();
    EXPECT_EQ(currentPage(&dialog), ChangeAuthTokenWidget::InputPage);
    EXPECT_EQ(errorTexts(&dialog), (QStringList{"Weak password", ""}));
    EXPECT_EQ(fieldTexts(&dialog), (QStringList{"", ""}));

    // Called from the input page, which shows that the success page does not depend on the waiting
    // page being up.
    dialog.succeed();
    EXPECT_EQ(currentPage(&dialog), ChangeAuthTokenWidget::SuccessPage);
}

// "Try again" from the keyboard; typing then goes on in the field that shows the error, not in the
// retype field that had the focus before.
TEST_F(SecretChangeDialogTest, TryAgainFocusesTheFieldWithTheError)
{
    ChangeAuthTokenWidget dialog(1, nullptr);
    const QList<PasswordBox*> boxes = boxesOf(&dialog);
    type(boxes[0], "1234");
    type(boxes[1], "1234");
    // Leaves the focus in the retype field, the wrong place for typing after the failure.
    pressInField(&dialog, boxes[1], Qt::Key_Return);
    ASSERT_EQ(currentPage(&dialog), ChangeAuthTokenWidget::WaitingPage);
    dialog.fail("PIN-code is too short");
    ASSERT_EQ(currentPage(&dialog), ChangeAuthTokenWidget::FailurePage);
    // The key reaches the failure page's own button only if that page took the focus when it
    // opened.
    pressKey(&dialog, Qt::Key_Return);
    ASSERT_EQ(currentPage(&dialog), ChangeAuthTokenWidget::InputPage);
    EXPECT_EQ(typingField(&dialog), field(boxes[0]));
}

TEST_F(SecretChangeDialogTest, BackFinishes)
{
    ChangeAuthTokenWidget dialog(1, nullptr);
    QSignalSpy finished(&dialog, &ChangeAuthTokenWidget::finished);
    backButton(&dialog)->click();
    EXPECT_EQ(finished.count(), 1);
}

// The time-out is reported before its page waits for a key (the screen ends the attempt first),
// and the dialog finishes after the key.
TEST_F(SecretChangeDialogTest, TimeoutIsReportedThenWaitsForAKeyThenFinishes)
{
    ChangeAuthTokenWidget dialog(1, nullptr);
    QStringList order;
    QObject::connect(&dialog, &ChangeAuthTokenWidget::finished, [&] { order << "finished"; });
    QObject::connect(&dialog, &ChangeAuthTokenWidget::timeout, [&] {
        // An active popup would mean that the key is already being awaited, so the recorded word
        // tells whether the signal came too late.
        order << (QApplication::activePopupWidget() ? "timeout while waiting" : "timeout");
    });
    dialog.showPage(ChangeAuthTokenWidget::WaitingPage);
    // Its signal is emitted by hand below, so the test does not wait for the real time limit.
    auto* waiting = TestSupport::requireChild<Primitives::LoadingStatusWidget>(&dialog);

    // An outcome that arrives while the key is awaited leaves the time-out on the screen.
    std::optional<quint64> pageAfterLateOutcome;
    // Runs inside the wait for the key, ahead of the key press queued after it. The page is noted
    // at once, because after the key it could no longer be told what the late failure did.
    QTimer::singleShot(0, [&] {
        dialog.fail("late");
        pageAfterLateOutcome = currentPage(&dialog);
    });
    pressKeyWhenAsked();
    // Returns only after the queued key has ended the wait, so everything below sees the finished
    // state.
    emit waiting->timeout();

    EXPECT_EQ(pageAfterLateOutcome, ChangeAuthTokenWidget::TimeoutPage);
    EXPECT_EQ(order, (QStringList{"timeout", "finished"}));
    EXPECT_EQ(currentPage(&dialog), ChangeAuthTokenWidget::TimeoutPage);
    const auto* page = TestSupport::requireChild<Primitives::ClickableFailStatusWidget>(&dialog);
    EXPECT_EQ(loaderText(page), "PIN-code change took more time\nthan expected. Please,\ntry again");

    // An outcome that arrives after the time-out changes nothing.
    dialog.fail("late");
    EXPECT_EQ(currentPage(&dialog), ChangeAuthTokenWidget::TimeoutPage);
}

TEST_F(SecretChangeDialogTest, ShowTimeoutTakesTheGivenText)
{
    ChangeAuthTokenWidget dialog(0, nullptr);
    QSignalSpy finished(&dialog, &ChangeAuthTokenWidget::finished);
    pressKeyWhenAsked();
    // The call blocks until the queued key press; by the time it returns true, finished has been
    // emitted once.
    EXPECT_TRUE(dialog.showTimeout("Authentication failure"));
    EXPECT_EQ(finished.count(), 1);
    EXPECT_EQ(loaderText(TestSupport::requireChild<Primitives::ClickableFailStatusWidget>(&dialog)),
              "Authentication failure");
}

using UnblockDialogTest = WidgetTest;

// Fields are checked from top to bottom and only the first problem is reported. Unlike in the
// change dialog, an empty repeat is an unfilled field here: "8765", "1234", "" gives that message
// under the third field, while "4321" as the repeat gives the mismatch.
TEST_F(UnblockDialogTest, ChecksTheThreeEntries)
{
    struct Case {
        QStringList entered;  // administrator, new, repeat
        QStringList errors;
        bool requested;
    };
    const QString empty = "PIN-code field doesn't filled";
    const Case cases[] = {
        {{"", "", ""}, {empty, "", ""}, false},
        {{"8765", "", ""}, {"", empty, ""}, false},
        {{"8765", "1234", ""}, {"", "", empty}, false},
        {{"", "1234", "1234"}, {empty, "", ""}, false},
        {{"8765", "1234", "4321"}, {"", "", "PIN-codes don't match"}, false},
        {{"8765", "1234", "1234"}, {"", "", ""}, true},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.entered.join('/').toStdString());
        UnblockPinWidget dialog(nullptr);
        QSignalSpy requests(&dialog, &UnblockPinWidget::unblockUserPinRequested);
        const QList<PasswordBox*> boxes = boxesOf(&dialog);
        ASSERT_EQ(boxes.size(), 3);
        for (int i = 0; i < 3; ++i)
            type(boxes[i], test.entered[i]);
        // Uses the keypad's Enter; other cases of this dialog submit with Return, and both must
        // work.
        pressInField(&dialog, boxes[2], Qt::Key_Enter);
        EXPECT_EQ(errorTexts(&dialog), test.errors);
        ASSERT_EQ(requests.count(), test.requested ? 1 : 0);
        EXPECT_EQ(currentPage(&dialog), test.requested ? UnblockPinWidget::WaitingPage : UnblockPinWidget::InputPage);
        if (test.requested) {
            // The administrator PIN is the first argument and the new PIN the second; swapping
            // them would still compile, as both are strings.
            EXPECT_EQ(requests[0][0].toString(), "8765");
            EXPECT_EQ(requests[0][1].toString(), "1234");
        }
    }
}

TEST_F(UnblockDialogTest, ShowsResultOnlyOnResultPages)
{
    UnblockPinWidget dialog(nullptr);
    // Pages 2 and 3 count as results. The list ends with page 0 again to show that the answer
    // follows the current page and does not stick after a result.
    const std::pair<quint64, bool> cases[] = {{0, false}, {1, false}, {2, true}, {3, true}, {0, false}};
    for (const auto& [page, result] : cases) {
        dialog.showPage(page);
        EXPECT_EQ(dialog.showsResult(), result) << page;
    }
    // The device page is kept out of the table because showPage() waits for a key there. It does
    // not count as a result, although the dialog finishes after it.
    pressKeyWhenAsked();
    dialog.showPage(UnblockPinWidget::DevicePage);
    EXPECT_FALSE(dialog.showsResult());
}

TEST_F(UnblockDialogTest, SuccessClearsEveryField)
{
    UnblockPinWidget dialog(nullptr);
    const QList<PasswordBox*> boxes = boxesOf(&dialog);
    for (int i = 0; i < 3; ++i)
        type(boxes[i], i == 0 ? "8765" : "1234");
    dialog.onUnblockBtnClicked();
    dialog.showPage(UnblockPinWidget::SuccessPage);
    EXPECT_EQ(fieldTexts(&dialog), (QStringList{"", "", ""}));

    // Created after the page is up, so it counts only what the button's click emits.
    QSignalSpy finished(&dialog, &UnblockPinWidget::finished);
    TestSupport::requireChild<Primitives::SuccessStatusWidget>(&dialog)->navigationButton()->click();
    EXPECT_EQ(finished.count(), 1);
}

TEST_F(UnblockDialogTest, ErrorSettersClearTheFieldsConcerned)
{
    UnblockPinWidget dialog(nullptr);
    const QList<PasswordBox*> boxes = boxesOf(&dialog);
    for (int i = 0; i < 3; ++i)
        type(boxes[i], i == 0 ? "8765" : "1234");
    // A wrong administrator PIN says nothing about the new one, so only the first field is
    // cleared. A refused new PIN clears the new one and its repeat and keeps the administrator
    // PIN.
    dialog.setAdminError("Wrong administrator PIN-code");
    EXPECT_EQ(fieldTexts(&dialog), (QStringList{"", "1234", "1234"}));
    EXPECT_EQ(errorText(boxes[0]), "Wrong administrator PIN-code");

    // Filled again because the setter above emptied it; otherwise the next check could not show
    // that the administrator PIN survives.
    type(boxes[0], "8765");
    dialog.setNewPinError("PIN-code is too short");
    EXPECT_EQ(fieldTexts(&dialog), (QStringList{"8765", "", ""}));
    EXPECT_EQ(errorText(boxes[1]), "PIN-code is too short");
}

// Whatever the screen reports, the failure page leaves no PIN behind for the eye to show, and "Try
// again" (from the keyboard) puts the typing in the field that shows the error, else the first.
TEST_F(UnblockDialogTest, FailureClearsEveryFieldAndTryAgainFocusesTheError)
{
    struct Case {
        const char* name;
        // What the screen tells the dialog before it opens the failure page. The last case reports
        // nothing, which leaves no field with an error and sends the focus to the first.
        std::function<void(UnblockPinWidget&)> report;
        int focused;  // index of the box
    };
    const Case cases[] = {
        {"wrong administrator PIN", [](UnblockPinWidget& d) { d.setAdminError("Incorrect Administrator PIN-code"); }, 0},
        {"refused new PIN", [](UnblockPinWidget& d) { d.setNewPinError("PIN-code is too short"); }, 1},
        {"other failure", [](UnblockPinWidget&) {}, 0},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        UnblockPinWidget dialog(nullptr);
        const QList<PasswordBox*> boxes = boxesOf(&dialog);
        for (int i = 0; i < 3; ++i)
            type(boxes[i], i == 0 ? "8765" : "1234");
        pressInField(&dialog, boxes[2], Qt::Key_Return);
        ASSERT_EQ(currentPage(&dialog), UnblockPinWidget::WaitingPage);
        // The report comes before the page change, while the waiting page is up; the dialog has to
        // remember which field is concerned until "Try again".
        test.report(dialog);
        dialog.showPage(UnblockPinWidget::FailurePage);
        // Checked in the last case too, where no setter ran, so the clearing cannot be left to the
        // error setters.
        EXPECT_EQ(fieldTexts(&dialog), (QStringList{"", "", ""}));
        pressKey(&dialog, Qt::Key_Return);
        ASSERT_EQ(currentPage(&dialog), UnblockPinWidget::InputPage);
        EXPECT_EQ(typingField(&dialog), field(boxes[test.focused]));
    }
}

TEST_F(UnblockDialogTest, ReturnOnTheSuccessPageFinishes)
{
    UnblockPinWidget dialog(nullptr);
    const QList<PasswordBox*> boxes = boxesOf(&dialog);
    for (int i = 0; i < 3; ++i)
        type(boxes[i], i == 0 ? "8765" : "1234");
    pressInField(&dialog, boxes[2], Qt::Key_Return);
    dialog.showPage(UnblockPinWidget::SuccessPage);
    QSignalSpy finished(&dialog, &UnblockPinWidget::finished);
    // No focus is set by the test after the page change, so the success page must have given it to
    // its button.
    pressKey(&dialog, Qt::Key_Return);
    EXPECT_EQ(finished.count(), 1);
}

TEST_F(UnblockDialogTest, LeavingClearsEveryField)
{
    UnblockPinWidget dialog(nullptr);
    const QList<PasswordBox*> boxes = boxesOf(&dialog);
    type(boxes[0], "8765");
    type(boxes[1], "1234");
    QSignalSpy finished(&dialog, &UnblockPinWidget::finished);
    // Leaving from the input page with two of the three fields filled: the entries must go
    // although nothing was submitted.
    backButton(&dialog)->click();
    EXPECT_EQ(finished.count(), 1);
    EXPECT_EQ(fieldTexts(&dialog), (QStringList{"", "", ""}));
}

TEST_F(UnblockDialogTest, DevicePageWaitsForAKeyThenFinishes)
{
    UnblockPinWidget dialog(nullptr);
    type(boxesOf(&dialog)[0], "8765");
    QSignalSpy finished(&dialog, &UnblockPinWidget::finished);
    // Starts as true so that the test fails if the queued function never runs.
    bool finishedBeforeKey = true;
    QTimer::singleShot(0, [&] {
        finishedBeforeKey = finished.count() > 0;
        // Escape here and Space in pressKeyWhenAsked() both end the wait, so the prompt is not
        // tied to one key.
        QTest::keyClick(QApplication::activePopupWidget(), Qt::Key_Escape);
    });
    // Blocks until the key press queued above, so the lambda has already run when the checks below
    // are reached.
    dialog.showPage(UnblockPinWidget::DevicePage);
    EXPECT_FALSE(finishedBeforeKey);
    EXPECT_EQ(finished.count(), 1);
    EXPECT_EQ(currentPage(&dialog), UnblockPinWidget::DevicePage);
    EXPECT_EQ(fieldTexts(&dialog), (QStringList{"", "", ""}));
}

}  // namespace
