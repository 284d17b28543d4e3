/*
 * Checks the text fields, dialog button and issue panel of the dialogs through their public state,
 * their style sheets and their painted pixels. Where a prompt is drawn by the widget itself, the
 * tests grab an image and look for dark pixels, since no property tells what was painted. The
 * other tests compare captions, wrapped text, editor settings, error looks, signals and the place
 * of the popup list. The fixture creates the application before it reads the style's colours.
 */
#include "CustomLineEdit.h"
#include "DialogButton.h"
#include "DialogIssueDesc.h"
#include "GuiParams.h"
#include "PromptedDialogLineEdit.h"
#include "ScrollBar.h"
#include "WrapText.h"

#include "TestApplication.h"
#include "testsupport/EventWait.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using Primitives::DialogButton;
using Primitives::DialogIssueDesc;
using Primitives::PromptedDialogLineEdit;

class Fields : public testing::Test {
protected:
    QApplication& app = testApplication();  // before anything reads the style
    const GuiParams::Colors colors = GuiParams::instance().colors();
};

TEST_F(Fields, DialogButtonTypes)
{
    DialogButton button(DialogButton::Unblock);
    EXPECT_EQ(button.caption(), "Unblock");
    // One button goes through all the types in turn, so a caption left over from the type before
    // would be noticed. The values 5 and -1 are reported unchanged by type() while the caption
    // reads "Unblock".
    const std::pair<int, const char*> cases[] = {
        {0, "Continue"}, {1, "Change"}, {2, "Go to the desktop"}, {3, "Unblock"}, {5, "Unblock"}, {-1, "Unblock"},
    };
    int previous = DialogButton::Unblock;
    for (const auto& [type, caption] : cases) {
        button.setType(type);
        EXPECT_EQ(button.type(), type);
        EXPECT_EQ(button.caption(), caption) << type << " after " << previous;
        previous = type;
    }
    EXPECT_EQ(button.minimumSizeHint(), QSize(150, 44));
    button.resize(230, 44);
    // The size hint follows the current size, here 230 wide, while the minimum was 150.
    EXPECT_EQ(button.sizeHint(), QSize(230, 44));
}

TEST_F(Fields, IssuePanelWrapsToItsFixedTextWidthWhateverItsSize)
{
    DialogIssueDesc panel;
    const QString text = "The certificate of this account expires in 5 days. Ask your administrator for a new "
                         "certificate before it expires";
    panel.setWarning(text);
    EXPECT_EQ(panel.text(), text);
    const QLabel* label = panel.findChild<QLabel*>();
    ASSERT_NE(label, nullptr);
    // The expected text is wrapped with the label's own font, so the result does not depend on
    // which fonts are installed. The line-break check makes sure that the sample is long enough to
    // be wrapped at all.
    const QString wrapped = Primitives::wrapText(text, label->font(), 298);
    EXPECT_GT(wrapped.count('\n'), 0);
    EXPECT_EQ(panel.shownText(), wrapped);
    // Neither a narrower nor a wider panel may move the line breaks: the text width stays 298 even
    // at the full panel width of 362.
    panel.resize(200, 100);
    EXPECT_EQ(panel.shownText(), wrapped);
    panel.resize(362, 140);
    EXPECT_EQ(panel.shownText(), wrapped);
    EXPECT_EQ(panel.maximumWidth(), 362);

    // An empty error clears the text shown before, and the label keeps the primary text colour.
    panel.setError("");
    EXPECT_TRUE(panel.shownText().isEmpty());
    EXPECT_EQ(label->palette().color(QPalette::WindowText), colors.textPrimary);
    EXPECT_EQ(label->font().pixelSize(), 14);
}

// The darkest pixel of the field's text area and the rightmost column painted darker than the base.
struct Ink {
    // The starting values stand for a blank field: 255 is white, and -1 means that no column was
    // dark enough.
    int darkest = 255;
    int rightmost = -1;
};

Ink inkOf(Primitives::CustomLineEdit& field)
{
    // The scan leaves out 6 rows at the top and bottom and 4 columns at each side, so edge pixels
    // do not count as text. For a field of 200 x 44 that leaves rows 6 to 37 and columns 4 to 195.
    const QImage image = field.grab().toImage();
    Ink ink;
    for (int y = 6; y < image.height() - 6; ++y)
        for (int x = 4; x < image.width() - 4; ++x) {
            const int grey = qGray(image.pixel(x, y));
            ink.darkest = std::min(ink.darkest, grey);
            if (grey < 200)
                ink.rightmost = std::max(ink.rightmost, x);
        }
    return ink;
}

TEST_F(Fields, PromptShowsInTheSecondaryColourUntilTheFirstCharacterAndIsElided)
{
    Primitives::CustomLineEdit field("Login", 12);
    // Without a frame and on a white base, the text is what remains to be measured as ink.
    field.setFrame(false);
    field.setPalette(QPalette(Qt::white));
    field.resize(200, 44);
    const Ink prompt = inkOf(field);
    // textSecondary is black at 153 of 255 over white: never darker than 102
    EXPECT_GE(prompt.darkest, 95);
    // The upper limit shows that the prompt was painted: a blank field would give 255.
    EXPECT_LT(prompt.darkest, 150);
    EXPECT_GT(prompt.rightmost, 12);

    field.setText("x");
    QPalette black(Qt::white);
    // Typed text is made pure black to tell it from the prompt, whose darkest possible value is
    // 102.
    black.setColor(QPalette::Text, Qt::black);
    field.setPalette(black);
    const Ink typed = inkOf(field);
    EXPECT_LT(typed.darkest, 60);                     // the text itself, in black
    // A single "x" is much narrower than "Login", so a prompt still painted would reach further
    // right.
    EXPECT_LT(typed.rightmost, prompt.rightmost);     // and no prompt beside it

    Primitives::CustomLineEdit narrow("A prompt far wider than the field it is painted in", 12);
    narrow.setFrame(false);
    narrow.setPalette(QPalette(Qt::white));
    narrow.resize(120, 44);
    const Ink cut = inkOf(narrow);
    EXPECT_GT(cut.rightmost, 90);   // the elided prompt runs to the right edge
    EXPECT_LT(cut.rightmost, 120);  // and stops inside it
}

TEST_F(Fields, LoginFieldEditors)
{
    // The first two members are what the field is built from, and the rest is what it must then
    // show. A null arrow means that no arrow is looked for.
    struct Case {
        QStringList items;
        bool selectOnly;
        bool combo;
        bool readOnly;
        const char* arrow;
        const char* background;
    };
    // A combo box appears when there are items or when the field is select-only, and select-only
    // makes the editor read-only. The closing bracket in the plain arrow's name matters: without
    // it the search would also match the grey arrow, whose name starts the same way.
    const Case cases[] = {
        {{}, false, false, false, nullptr, "#99ffffff"},
        {{}, true, true, true, ":images/drop_down_arrow_grey", "#feffffff"},
        {{"alice", "bob"}, true, true, true, ":images/drop_down_arrow)", "#99ffffff"},
        {{"alice", "bob"}, false, true, false, ":images/drop_down_arrow)", "#99ffffff"},
    };
    for (const Case& c : cases) {
        PromptedDialogLineEdit field("Login", c.items, c.selectOnly);
        const std::string name = c.items.join(",").toStdString() + (c.selectOnly ? " select-only" : "");
        EXPECT_EQ(field.comboBox() != nullptr, c.combo) << name;
        EXPECT_EQ(field.lineEdit()->isReadOnly(), c.readOnly) << name;
        EXPECT_EQ(field.lineEdit()->prompt(), "Login");
        const QString sheet = field.styleSheet();
        EXPECT_TRUE(sheet.contains(QString("background: ") + c.background + ";}")) << name << sheet.toStdString();
        if (c.arrow) {
            EXPECT_TRUE(sheet.contains(c.arrow)) << name;
        }
        EXPECT_TRUE(sheet.startsWith("QComboBox, QLineEdit { border: 1px solid #feffffff; border-radius: 8px; "
                                     "padding-left:12px; padding-right: 10px;"))
            << sheet.toStdString();
        EXPECT_TRUE(field.text().isEmpty()) << name;
        if (QComboBox* combo = field.comboBox()) {
            // QComboBox selects the first item added to an empty list by itself, so -1 shows that
            // no account is chosen in advance.
            EXPECT_EQ(combo->currentIndex(), -1);
            EXPECT_EQ(combo->maxVisibleItems(), 3);
            // With NoInsert, a name typed by the user is not added to the list of accounts.
            EXPECT_EQ(combo->insertPolicy(), QComboBox::NoInsert);
            // The cast gives null for a scroll bar of another class.
            EXPECT_NE(qobject_cast<Primitives::ScrollBar*>(combo->view()->verticalScrollBar()), nullptr);
            EXPECT_EQ(combo->view()->window()->windowFlags() & Qt::FramelessWindowHint, Qt::FramelessWindowHint);
        }
    }
}

TEST_F(Fields, LoginFieldPlainEditorPadsItsPrompt)
{
    PromptedDialogLineEdit field("Login", {}, false);
    field.lineEdit()->resize(200, 46);
    QImage empty = field.lineEdit()->grab().toImage();
    // The prompt starts 12 pixels in: nothing of it left of that.
    bool promptLeftOfPadding = false;
    bool promptPainted = false;
    for (int y = 0; y < empty.height(); ++y)
        for (int x = 2; x < empty.width() - 2; ++x) {
            const QColor c = empty.pixelColor(x, y);
            // Transparent pixels have a lightness of 0 and would count as dark, hence the alpha
            // test.
            const bool dark = c.lightness() < 200 && c.alpha() > 0;
            promptPainted = promptPainted || dark;
            // The limit of 11 leaves one pixel of slack before the padding of 12 for soft glyph
            // edges. Rows near the top and bottom are left out because the border runs there.
            promptLeftOfPadding = promptLeftOfPadding || (dark && x < 11 && y > 4 && y < empty.height() - 4);
        }
    // Without this check, a field that painted no prompt at all would pass the next one.
    EXPECT_TRUE(promptPainted);
    EXPECT_FALSE(promptLeftOfPadding);
}

TEST_F(Fields, LoginFieldErrorState)
{
    PromptedDialogLineEdit field("Login", {"alice"}, false);
    // isVisible() is true only when the parents are shown too, so the field must be on screen
    // before the label is checked.
    field.show();
    const QLabel* message = field.findChild<QLabel*>();
    ASSERT_NE(message, nullptr);
    EXPECT_FALSE(message->isVisible());
    // The border and the message are separate: an empty error turns the border thick and red but
    // brings up no label.
    field.setError("");
    EXPECT_FALSE(message->isVisible());  // an empty message keeps the label as it was
    EXPECT_TRUE(field.styleSheet().contains("border: 2px solid #fedd2233"));
    field.setError("Unknown user");
    EXPECT_TRUE(message->isVisible());
    EXPECT_EQ(message->text(), "Unknown user");
    EXPECT_EQ(message->palette().color(QPalette::WindowText), colors.red);
    EXPECT_TRUE(field.showsError());
    // Clearing must undo all three signs of the error: the label, the border and the reported
    // state.
    field.clearError();
    EXPECT_FALSE(message->isVisible());
    EXPECT_TRUE(field.styleSheet().contains("border: 1px solid #feffffff"));
    EXPECT_FALSE(field.showsError());
}

TEST_F(Fields, ChoosingAnotherAccountEmitsItemChanged)
{
    PromptedDialogLineEdit field("Login", {"alice", "bob"}, true);
    QSignalSpy changed(&field, &PromptedDialogLineEdit::itemChanged);
    // No item is chosen at first, so going to index 1 is already a change. The spy keeps adding
    // up, hence 2 after the second choice.
    field.comboBox()->setCurrentIndex(1);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(field.text(), "bob");
    field.comboBox()->setCurrentIndex(0);
    EXPECT_EQ(changed.count(), 2);
    EXPECT_EQ(field.text(), "alice");
}

TEST_F(Fields, PopupListHangsFromTheFieldsLowerEdge)
{
    QWidget window;
    window.resize(400, 300);
    auto* field = new PromptedDialogLineEdit("Login", {"alice", "bob", "carol", "dave"}, true, &window);
    field->setGeometry(20, 20, 300, 46);
    window.show();
    // The window must be on screen first, because the list's position is compared in global
    // coordinates.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QComboBox* combo = field->comboBox();
    combo->showPopup();
    // The frame is looked up after showPopup because QComboBox creates its popup container only
    // when needed.
    QFrame* frame = combo->findChild<QFrame*>();
    ASSERT_NE(frame, nullptr);
    ASSERT_TRUE(TestSupport::waitFor([&] { return frame->isVisible(); })) << "the popup list did not show";
    // The list starts 4 pixels above the last row of the combo box. With a height of 46, the last
    // row is 45 and the list begins at row 41, covering the lowest 5 rows.
    EXPECT_EQ(frame->pos(), combo->mapToGlobal(QPoint(0, combo->height() - 1)) - QPoint(0, 4));
    combo->hidePopup();
}

}  // namespace
