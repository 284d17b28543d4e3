/*
 * Drives a real DialogPinEdit with synthetic key, mouse, drag and menu events to check that its
 * text can neither be copied out nor changed by paste, cut, drop or undo, masked or revealed. The
 * fixture shows the field, types a known text and puts a different marker text on the clipboard
 * and in the X selection. Two tests run the same table of attempts, and one shared check compares
 * text and markers after each entry. Nothing is restored between entries, so one leak can also
 * fail the entries after it. The remaining tests cover border, spacing, clearing and the reveal
 * button.
 */
#include "DialogPinEdit.h"
#include "DialogPinWatchButton.h"
#include "GuiParams.h"

#include "TestApplication.h"
#include "XvfbDisplay.h"

#include <QClipboard>
#include <QMimeData>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

namespace {

using Primitives::DialogPinEdit;

// Under Xvfb: the offscreen platform has neither an X selection nor a clipboard to leak into.
QApplication& xApplication()
{
    // The display must exist before the QApplication, which reads DISPLAY and QT_QPA_PLATFORM as
    // it is built; an application made earlier in the process would miss both. Statics die in
    // reverse order, so the application also closes before its X server is stopped.
    static XvfbDisplay display;
    return testApplication();
}

class SecretField : public testing::Test {
protected:
    void SetUp() override
    {
        xApplication();
        field_ = std::make_unique<DialogPinEdit>("PIN-code");
        field_->resize(300, 44);
        field_->show();
        // Focus and typed keys need a window that is really on screen. A failed assertion in SetUp
        // makes gtest skip the test body.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(field_.get()));
        field_->activateWindow();
        field_->setFocus();
        QTest::keyClicks(field_.get(), "s3cret");
        ASSERT_EQ(field_->text(), "s3cret");
        // The two markers differ, so a failure tells which of the two was overwritten, and a paste
        // from either would show up in the field's text.
        QGuiApplication::clipboard()->setText("on the clipboard", QClipboard::Clipboard);
        QGuiApplication::clipboard()->setText("in the selection", QClipboard::Selection);
    }
    // The click toggles, so this must start from a masked field; on a revealed one it would mask
    // it and fail. The assertions only leave this helper, and the calling test runs on.
    void reveal()
    {
        QTest::mouseClick(field_->revealButton(), Qt::LeftButton);
        ASSERT_TRUE(field_->isRevealed());
        ASSERT_EQ(field_->echoMode(), QLineEdit::Normal);
    }
    // x = 20 lies past the 10px left padding, so clicks land on the text; at height 44 the point
    // is (20, 22).
    QPoint textPoint() const { return QPoint(20, field_->height() / 2); }

    std::unique_ptr<DialogPinEdit> field_;
};

struct Attempt {
    const char* name;
    std::function<void(DialogPinEdit&, QPoint)> act;
};

// Each entry sets up the selection or cursor it needs, because the loops drop the selection after
// every attempt. A new way to copy, paste or undo only needs a row here to be tried in both echo
// modes.
const Attempt kAttempts[] = {
    {"Ctrl+C", [](DialogPinEdit& f, QPoint) { f.selectAll(); QTest::keyClick(&f, Qt::Key_C, Qt::ControlModifier); }},
    {"Ctrl+Insert", [](DialogPinEdit& f, QPoint) { f.selectAll(); QTest::keyClick(&f, Qt::Key_Insert, Qt::ControlModifier); }},
    {"Ctrl+X", [](DialogPinEdit& f, QPoint) { f.selectAll(); QTest::keyClick(&f, Qt::Key_X, Qt::ControlModifier); }},
    {"Shift+Delete", [](DialogPinEdit& f, QPoint) { f.selectAll(); QTest::keyClick(&f, Qt::Key_Delete, Qt::ShiftModifier); }},
    {"Copy key (F16)", [](DialogPinEdit& f, QPoint) { f.selectAll(); QTest::keyClick(&f, Qt::Key_F16); }},
    {"Cut key (F20)", [](DialogPinEdit& f, QPoint) { f.selectAll(); QTest::keyClick(&f, Qt::Key_F20); }},
    // The emacs-style deletions of the X11 key scheme select, copy and delete.
    {"Home, Ctrl+K", [](DialogPinEdit& f, QPoint) { f.home(false); QTest::keyClick(&f, Qt::Key_K, Qt::ControlModifier); }},
    {"Ctrl+U", [](DialogPinEdit& f, QPoint) { QTest::keyClick(&f, Qt::Key_U, Qt::ControlModifier); }},
    {"Ctrl+V", [](DialogPinEdit& f, QPoint) { QTest::keyClick(&f, Qt::Key_V, Qt::ControlModifier); }},
    {"Shift+Insert", [](DialogPinEdit& f, QPoint) { QTest::keyClick(&f, Qt::Key_Insert, Qt::ShiftModifier); }},
    {"Ctrl+Z", [](DialogPinEdit& f, QPoint) { QTest::keyClick(&f, Qt::Key_Z, Qt::ControlModifier); }},
    {"middle click", [](DialogPinEdit& f, QPoint p) { QTest::mouseClick(&f, Qt::MiddleButton, {}, p); }},
    {"double click", [](DialogPinEdit& f, QPoint p) {
         QTest::mouseClick(&f, Qt::LeftButton, {}, p);
         QTest::mouseDClick(&f, Qt::LeftButton, {}, p);
     }},
    {"triple click", [](DialogPinEdit& f, QPoint p) {
         // QLineEdit selects the whole text when a press follows a double click closely, so these
         // two calls must stay together.
         QTest::mouseDClick(&f, Qt::LeftButton, {}, p);
         QTest::mouseClick(&f, Qt::LeftButton, {}, p);
     }},
    {"drag selection", [](DialogPinEdit& f, QPoint p) {
         QTest::mousePress(&f, Qt::LeftButton, {}, QPoint(8, p.y()));
         // The event carries the held left button, since QLineEdit extends a selection only while
         // that button is down. At width 300 the drag runs from x = 8 to x = 240.
         QMouseEvent move(QEvent::MouseMove, QPoint(f.width() - 60, p.y()), Qt::LeftButton, Qt::LeftButton, {});
         QApplication::sendEvent(&f, &move);
         QTest::mouseRelease(&f, Qt::LeftButton, {}, QPoint(f.width() - 60, p.y()));
     }},
    {"Shift+Home", [](DialogPinEdit& f, QPoint) { f.end(false); QTest::keyClick(&f, Qt::Key_Home, Qt::ShiftModifier); }},
    {"Ctrl+A", [](DialogPinEdit& f, QPoint) { QTest::keyClick(&f, Qt::Key_A, Qt::ControlModifier); }},
    {"drop", [](DialogPinEdit& f, QPoint p) {
         QMimeData data;
         data.setText("dropped");
         // Enter precedes drop, as in a real drag. Both events only point to the data, which must
         // outlive them.
         QDragEnterEvent enter(p, Qt::CopyAction, &data, Qt::LeftButton, {});
         QApplication::sendEvent(&f, &enter);
         QDropEvent drop(p, Qt::CopyAction, &data, Qt::LeftButton, {});
         QApplication::sendEvent(&f, &drop);
     }},
    {"context menu", [](DialogPinEdit& f, QPoint p) {
         QContextMenuEvent menu(QContextMenuEvent::Mouse, p, f.mapToGlobal(p));
         QApplication::sendEvent(&f, &menu);
         EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
     }},
};

void expectNothingLeaked(const DialogPinEdit& field, const char* attempt)
{
    // Lets queued work finish first, so that a late clipboard change or popup is still caught.
    QCoreApplication::processEvents();
    EXPECT_EQ(field.text(), "s3cret") << attempt;
    EXPECT_EQ(QGuiApplication::clipboard()->text(QClipboard::Clipboard), "on the clipboard") << attempt;
    EXPECT_EQ(QGuiApplication::clipboard()->text(QClipboard::Selection), "in the selection") << attempt;
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr) << attempt;
}

TEST_F(SecretField, MaskedSecretNeitherLeavesNorTakesIn)
{
    // Without an X selection, half of the leak check would have nothing to look at.
    ASSERT_TRUE(QGuiApplication::clipboard()->supportsSelection());
    for (const Attempt& attempt : kAttempts) {
        attempt.act(*field_, textPoint());
        expectNothingLeaked(*field_, attempt.name);
        field_->deselect();
    }
}

TEST_F(SecretField, RevealedSecretNeitherLeavesNorTakesIn)
{
    // The plain echo mode is the harder case: QLineEdit itself refuses to copy or cut masked text,
    // but allows both once the text is shown.
    reveal();
    for (const Attempt& attempt : kAttempts) {
        attempt.act(*field_, textPoint());
        expectNothingLeaked(*field_, attempt.name);
        field_->deselect();
    }
}

TEST_F(SecretField, ASelectionMadeWhileMaskedDoesNotReachTheSelectionWhenShown)
{
    field_->selectAll();
    reveal();
    // A selection kept across the switch to plain echo mode would become copyable, so revealing
    // has to drop it.
    EXPECT_FALSE(field_->hasSelectedText());
    QTest::keyClick(field_.get(), Qt::Key_End);
    expectNothingLeaked(*field_, "reveal with a selection");
}

TEST_F(SecretField, TypingStillWorksAndUndoIsRefused)
{
    QTest::keyClicks(field_.get(), "42");
    QTest::keyClick(field_.get(), Qt::Key_Z, Qt::ControlModifier);
    // The typed digits must survive Ctrl+Z; Backspace then removes just the last one, so ordinary
    // editing is not blocked along with undo.
    EXPECT_EQ(field_->text(), "s3cret42");
    QTest::keyClick(field_.get(), Qt::Key_Backspace);
    EXPECT_EQ(field_->text(), "s3cret4");
}

// The border as the style sheet draws it: width and colour.
std::string border(const DialogPinEdit& field)
{
    // Takes the text between "border: " (8 characters) and the next semicolon. For "QLineEdit
    // {border: 1px solid #ffffff;" the match is at 11, start is 19 and the result is "1px solid
    // #ffffff". The sheet must contain "border: ", or the piece cut out is meaningless.
    const QString sheet = field.styleSheet();
    const int start = sheet.indexOf("border: ") + 8;
    return sheet.mid(start, sheet.indexOf(';', start) - start).toStdString();
}

TEST_F(SecretField, BorderFollowsTheBoxErrorTheEyeAndTyping)
{
    EXPECT_EQ(border(*field_), "1px solid #ffffff");
    field_->updateStyle(DialogPinEdit::Error);  // the box shows an error
    EXPECT_EQ(border(*field_), "2px solid #dd2233");
    reveal();
    // While the text is shown, the reveal border takes precedence over the error border.
    EXPECT_EQ(border(*field_), "2px solid #117788");
    QTest::mouseClick(field_->revealButton(), Qt::LeftButton);
    EXPECT_FALSE(field_->isRevealed());
    EXPECT_EQ(field_->echoMode(), QLineEdit::Password);
    EXPECT_EQ(border(*field_), "2px solid #dd2233");  // the box still shows its error
    QTest::keyClick(field_.get(), Qt::Key_1);
    EXPECT_EQ(border(*field_), "1px solid #ffffff");  // typing clears the border, not the box error
    // Showing and hiding again brings the error border back, so the field remembers the box state
    // apart from what typing did to the border.
    QTest::mouseClick(field_->revealButton(), Qt::LeftButton);
    QTest::mouseClick(field_->revealButton(), Qt::LeftButton);
    EXPECT_EQ(border(*field_), "2px solid #dd2233");
    field_->updateStyle(DialogPinEdit::Normal);  // the box clears its error
    reveal();
    QTest::mouseClick(field_->revealButton(), Qt::LeftButton);
    EXPECT_EQ(border(*field_), "1px solid #ffffff");

    // The right padding of 34px is the 24px button plus its 10px gap, which keeps text from
    // running under the button.
    const QString sheet = field_->styleSheet();
    EXPECT_TRUE(sheet.startsWith("QLineEdit {border: 1px solid #ffffff;padding-left:10px;padding-right: 34px;"
                                 "border-radius: 8px;background : #99ffffff;}"))
        << sheet.toStdString();
}

TEST_F(SecretField, ClearingWipesTheFieldAndMasksItAgain)
{
    reveal();
    field_->clear();
    EXPECT_TRUE(field_->text().isEmpty());
    EXPECT_FALSE(field_->isRevealed());
    EXPECT_EQ(field_->echoMode(), QLineEdit::Password);
    // An undo step left behind could bring the wiped secret back.
    EXPECT_FALSE(field_->isUndoAvailable());
    // Emptied by hand, a shown secret field masks itself as well.
    reveal();
    QTest::keyClick(field_.get(), Qt::Key_X);
    field_->selectAll();
    QTest::keyClick(field_.get(), Qt::Key_Backspace);
    EXPECT_FALSE(field_->isRevealed());
}

TEST_F(SecretField, MaskDotsSpreadOutOnlyWhileMaskedAndNotEmpty)
{
    EXPECT_EQ(field_->font().letterSpacingType(), QFont::AbsoluteSpacing);
    // 2.56 * 64 is 163.84, so the stored value is off by less than one step of 1/64, whichever way
    // it is rounded.
    EXPECT_NEAR(field_->font().letterSpacing(), 2.56, 1.0 / 64);  // QFont keeps 1/64 pixels
    reveal();
    EXPECT_EQ(field_->font().letterSpacingType(), QFont::PercentageSpacing);
    EXPECT_DOUBLE_EQ(field_->font().letterSpacing(), 100);
    EXPECT_TRUE(field_->inputMethodHints() & Qt::ImhSensitiveData);
    EXPECT_TRUE(field_->inputMethodHints() & Qt::ImhNoPredictiveText);
    field_->clear();
    // The field is masked again here but empty, so the spacing has to stay at the normal 100
    // percent.
    EXPECT_EQ(field_->font().letterSpacingType(), QFont::PercentageSpacing);
    EXPECT_EQ(field_->font().pixelSize(), 16);
    EXPECT_EQ(field_->font().family(), GuiParams::instance().fontFamily());
}

TEST_F(SecretField, RevealButtonSitsAtTheRightAndFollowsResizes)
{
    auto* button = field_->revealButton();
    EXPECT_EQ(button->size(), QSize(24, 24));
    // x is 300 - 24 - 10 = 266, and y centres the button: (44 - 24) / 2 = 10. At width 200 only x
    // changes, to 166.
    EXPECT_EQ(button->pos(), QPoint(300 - 24 - 10, 10));
    field_->resize(200, 44);
    EXPECT_EQ(button->pos(), QPoint(200 - 24 - 10, 10));
    EXPECT_EQ(field_->height(), 44);
    EXPECT_EQ(field_->minimumSizeHint(), field_->sizeHint());
    EXPECT_EQ(field_->contextMenuPolicy(), Qt::PreventContextMenu);
    EXPECT_FALSE(field_->acceptDrops());
}

}  // namespace
