#include "BackgroundWidget.h"
#include "BlurredBackgroundWidget.h"
#include "ChangeAuthTokenWidget.h"
#include "DialogButton.h"
#include "FocusMark.h"
#include "GuiParams.h"
#include "LoginHolder.h"
#include "LoginVariants.h"
#include "NavigationButton.h"
#include "PasswordBox.h"
#include "StackedWidget.h"
#include "StatusWidgets.h"
#include "TestApplication.h"
#include "TokenButton.h"
#include "UnblockPinWidget.h"
#include "testsupport/RequireChild.h"

#include <QBoxLayout>
#include <QDir>
#include <QFocusFrame>
#include <QLineEdit>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <functional>
#include <optional>
#include <ostream>

namespace {

using Primitives::ChangeAuthTokenWidget;
using Primitives::UnblockPinWidget;

// The screens' arrangement of their pages (the greeter and the lock screen share it): a
// full-screen window over the background picture whose centred page stack holds each page's card
// in a wrapper that centres it, with the frosted panel under the card.
class ScreenModel {
public:
    ScreenModel()
    {
        window.resize(1280, 800);
        background->resize(window.size());
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(20, 20, 20, 20);
        layout->addStretch(1);
        layout->addWidget(stack, 0, Qt::AlignCenter);
        layout->addStretch(1);
    }

    template <typename Card> Card* addPage(int key, Card* card)
    {
        auto* wrapper = new QWidget;
        stack->addPage(key, wrapper);
        auto* layout = new QHBoxLayout(wrapper);
        layout->addStretch(1);
        layout->addWidget(card, 0, Qt::AlignCenter);
        layout->addStretch(1);
        auto* frosted = new Primitives::BlurredBackgroundWidget(background, card, card);
        frosted->lower();
        frosted->updateBackground();
        return card;
    }

    void showPage(int key)
    {
        stack->setPage(key);
        QApplication::processEvents();
    }

    void show()
    {
        window.show();
        // On a bare X server no window manager hands out the focus: the window asks for it.
        window.activateWindow();
        QApplication::setActiveWindow(&window);
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    }

    QRect inWindow(const QWidget* widget) const
    {
        return QRect(widget->mapTo(&window, QPoint()), widget->size());
    }

    // The card of the page on screen.
    QWidget* shownCard() const
    {
        const QWidget* wrapper = stack->shownPage();
        return wrapper->layout()->itemAt(1)->widget();
    }

    QWidget window;
    Primitives::BackgroundWidget* background = new Primitives::BackgroundWidget(&window);
    Primitives::StackedWidget* stack = new Primitives::StackedWidget;
};

enum MainPage { LoginPanelPage, WaitingPage, FailPage, DialogPage };

// The log-in panel as far as the focus goes: the column of log-in tiles (in its scroll area, where
// the mark hangs in the viewport) at the left, the form and the "Continue" button at the right.
struct LoginPanel {
    QWidget* card = new QWidget;
    Primitives::LoginVariants* tiles = new Primitives::LoginVariants;
    Primitives::LoginHolder* form = Primitives::LoginHolder::createLoginAndPasswordForm({}, nullptr);
    Primitives::DialogButton* button = new Primitives::DialogButton(Primitives::DialogButton::Continue);

    LoginPanel()
    {
        card->setFixedSize(GuiParams::scaled(602), GuiParams::scaled(480));
        Primitives::TokenDesc token;
        token.model = 0;
        token.id = "1";
        token.hasAccounts = true;
        tiles->setTokens({token}, std::nullopt, false);
        auto* layout = new QHBoxLayout(card);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(tiles, 0, Qt::AlignTop);
        auto* right = new QVBoxLayout;
        right->setContentsMargins(GuiParams::scaled(24), GuiParams::scaled(120), GuiParams::scaled(24), 0);
        right->setSpacing(GuiParams::scaled(24));
        right->addWidget(form);
        right->addWidget(button);
        right->addStretch();
        layout->addLayout(right);
    }
};

// Found by its C++ type: the dialog button has no meta-object of its own, so Qt's lookup cannot
// tell it from the other buttons.
template <typename Button> Button* shownButton(const QWidget* card)
{
    for (QAbstractButton* button : card->findChildren<QAbstractButton*>())
        if (auto* found = dynamic_cast<Button*>(button); found && button->isVisible())
            return found;
    return nullptr;
}

void fillFields(const QWidget* dialog)
{
    for (Primitives::PasswordBox* box : dialog->findChildren<Primitives::PasswordBox*>())
        TestSupport::requireChild<QLineEdit>(box)->setText("1234");
}

// The dialog's own button ("Change", "Unblock") takes the focus from the keyboard and is pressed
// with Return: the waiting page follows.
void confirmFromTheKeyboard(QWidget* dialog)
{
    fillFields(dialog);
    auto* confirm =
        TestSupport::require(shownButton<Primitives::DialogButton>(dialog), "the dialog's shown button");
    confirm->setFocus(Qt::TabFocusReason);
    QTest::keyClick(confirm, Qt::Key_Return);
    QApplication::processEvents();
}

// Runs the check while the page waits for a key (a modal popup), then presses the key.
void whileAwaitingAKey(const std::function<void()>& check, const std::function<void()>& showPage)
{
    QTimer::singleShot(0, [check] {
        check();
        QTest::keyClick(QApplication::activePopupWidget(), Qt::Key_Escape);
    });
    showPage();
}

// Checks the mark against what should carry it (null: nothing should).
using Check = std::function<void(QWidget*)>;

// One page as a user reaches it from the log-in panel. reach() returns what should carry the mark
// there, to be checked once it returns; a page that waits for a key is checked by reach() itself,
// while the key is awaited.
struct PageCase {
    const char* name;
    std::function<QWidget*(ScreenModel&, const Check& check)> reach;
};

void PrintTo(const PageCase& page, std::ostream* os)
{
    *os << page.name;
}

// The teal of the mark, as antialiasing leaves it: a straight side keeps it nearly whole, the
// diagonal of an arc mixes it with the background more.
bool isMarkColour(const QColor& colour, int tolerance = 24)
{
    const QColor teal = GuiParams::instance().colors().teal;
    return std::abs(colour.red() - teal.red()) <= tolerance &&
           std::abs(colour.green() - teal.green()) <= tolerance &&
           std::abs(colour.blue() - teal.blue()) <= tolerance;
}

// How far outside the rectangle the first teal pixel lies, looking out from the middle of each
// side (left, top, right, bottom); none where no teal is within reach.
std::array<std::optional<int>, 4> markDistances(const QImage& image, const QRect& marked)
{
    const QPoint middle = marked.center();
    const std::array<std::pair<QPoint, QPoint>, 4> rays{
        {{QPoint(marked.left(), middle.y()), QPoint(-1, 0)},
         {QPoint(middle.x(), marked.top()), QPoint(0, -1)},
         {QPoint(marked.right(), middle.y()), QPoint(1, 0)},
         {QPoint(middle.x(), marked.bottom()), QPoint(0, 1)}}};
    std::array<std::optional<int>, 4> distances;
    for (size_t side = 0; side < rays.size(); ++side)
        for (int step = 1; step <= 8 && !distances[side]; ++step)
            if (isMarkColour(image.pixelColor(rays[side].first + step * rays[side].second)))
                distances[side] = step;
    return distances;
}

// Whether the mark's rounded corners are drawn: teal on the diagonal through each corner of the
// marked rectangle, where the arcs pass.
bool cornersDrawn(const QImage& image, const QRect& marked)
{
    const std::array<std::pair<QPoint, QPoint>, 4> diagonals{{{marked.topLeft(), QPoint(1, 1)},
                                                              {marked.topRight(), QPoint(-1, 1)},
                                                              {marked.bottomLeft(), QPoint(1, -1)},
                                                              {marked.bottomRight(), QPoint(-1, -1)}}};
    return std::all_of(diagonals.begin(), diagonals.end(), [&image](const auto& diagonal) {
        for (int step = -2; step <= 5; ++step)
            if (isMarkColour(image.pixelColor(diagonal.first + step * diagonal.second), 48))
                return true;
        return false;
    });
}

// Shots of every page with its mark, for a person to look at, when FOCUS_MARK_SHOTS names a
// directory.
void saveShot(ScreenModel& screen, const char* name)
{
    const QString dir = qEnvironmentVariable("FOCUS_MARK_SHOTS");
    if (dir.isEmpty())
        return;
    QDir().mkpath(dir);
    screen.window.grab().save(QDir(dir).filePath(QString("%1.png").arg(name)));
}

class FocusMarkOnPages : public testing::TestWithParam<PageCase> {
protected:
    void SetUp() override
    {
        testApplication();
        GuiParams::instance();
        Primitives::FocusMark::followFocus();
    }

    // The mark frames what it should and nothing else: evenly on every side, all of it inside the
    // page's card, and drawn so.
    void checkMark(ScreenModel& screen, QWidget* expected)
    {
        QApplication::processEvents();
        saveShot(screen, GetParam().name);
        const auto* mark = screen.window.findChild<QFocusFrame*>();
        ASSERT_NE(mark, nullptr);
        if (expected == nullptr) {
            EXPECT_FALSE(mark->isVisible()) << "marks a " << mark->widget()->metaObject()->className();
            return;
        }
        ASSERT_TRUE(mark->isVisible());
        ASSERT_EQ(mark->widget(), expected);
        const QRect marked = screen.inWindow(expected);
        const QRect frame = screen.inWindow(mark);
        const int margin = marked.left() - frame.left();
        EXPECT_GT(margin, 0);
        EXPECT_EQ(marked.top() - frame.top(), margin);
        EXPECT_EQ(frame.right() - marked.right(), margin);
        EXPECT_EQ(frame.bottom() - marked.bottom(), margin);
        const QRect card = screen.inWindow(screen.shownCard());
        EXPECT_TRUE(card.contains(frame)) << "mark " << frame.x() << "," << frame.y() << " " << frame.width()
                                          << "x" << frame.height() << " outside the card " << card.x() << ","
                                          << card.y() << " " << card.width() << "x" << card.height();
        const QImage shown = screen.window.grab().toImage();
        const auto drawn = markDistances(shown, marked);
        ASSERT_TRUE(drawn[0].has_value());
        for (const std::optional<int>& side : drawn)
            EXPECT_EQ(side, drawn[0]);
        EXPECT_TRUE(cornersDrawn(shown, marked));
    }
};

TEST_P(FocusMarkOnPages, FramesWhatHasTheFocusEvenlyInsideTheCard)
{
    ScreenModel screen;
    LoginPanel panel;
    screen.addPage(LoginPanelPage, panel.card);
    screen.addPage(WaitingPage, new Primitives::LoadingStatusWidget(QString()));
    screen.addPage(FailPage, new Primitives::ClickableFailStatusWidget("Couldn't set password"));
    screen.show();
    // Every path starts on the panel, the button pressed from the keyboard.
    panel.button->setFocus(Qt::TabFocusReason);
    bool checked = false;
    QWidget* expected = GetParam().reach(screen, [&](QWidget* marked) {
        checked = true;
        checkMark(screen, marked);
    });
    if (!checked)
        checkMark(screen, expected);
}

PageCase changeDialogCase(const char* name, int mode, quint64 page)
{
    return {name, [mode, page](ScreenModel& screen, const Check& check) -> QWidget* {
                auto* dialog = screen.addPage(DialogPage, new ChangeAuthTokenWidget(mode, nullptr));
                screen.showPage(DialogPage);
                if (page == ChangeAuthTokenWidget::InputPage) {
                    fillFields(dialog);
                    auto* confirm = TestSupport::require(shownButton<Primitives::DialogButton>(dialog),
                                                         "the dialog's shown button");
                    confirm->setFocus(Qt::TabFocusReason);
                    return confirm;
                }
                confirmFromTheKeyboard(dialog);
                switch (page) {
                case ChangeAuthTokenWidget::FailurePage:
                    dialog->fail("Weak password");
                    return shownButton<Primitives::NavigationButton>(dialog);
                case ChangeAuthTokenWidget::SuccessPage:
                    dialog->succeed();
                    return nullptr;
                case ChangeAuthTokenWidget::TimeoutPage:
                    whileAwaitingAKey([&check] { check(nullptr); },
                                      [dialog] { (void)dialog->showTimeout("Too long"); });
                    return nullptr;
                default:
                    return nullptr;
                }
            }};
}

PageCase unblockDialogCase(const char* name, quint64 page)
{
    return {name, [page](ScreenModel& screen, const Check& check) -> QWidget* {
                auto* dialog = screen.addPage(DialogPage, new UnblockPinWidget(nullptr));
                screen.showPage(DialogPage);
                if (page == UnblockPinWidget::InputPage) {
                    fillFields(dialog);
                    auto* confirm = TestSupport::require(shownButton<Primitives::DialogButton>(dialog),
                                                         "the dialog's shown button");
                    confirm->setFocus(Qt::TabFocusReason);
                    return confirm;
                }
                confirmFromTheKeyboard(dialog);
                if (page == UnblockPinWidget::DevicePage) {
                    whileAwaitingAKey([&check] { check(nullptr); },
                                      [dialog] { dialog->showPage(UnblockPinWidget::DevicePage); });
                    return nullptr;
                }
                dialog->showPage(page);
                return page == UnblockPinWidget::WaitingPage
                           ? nullptr
                           : shownButton<Primitives::NavigationButton>(dialog);
            }};
}

PageCase mainPageCase(const char* name, MainPage page)
{
    return {name, [page](ScreenModel& screen, const Check&) -> QWidget* {
                if (page == LoginPanelPage)
                    return QApplication::focusWidget();
                screen.showPage(WaitingPage);
                screen.showPage(page);
                return nullptr;
            }};
}

// A tile or the form of the panel, given the focus from the keyboard.
PageCase loginPanelCase(const char* name, QWidget* (*find)(const QWidget* card))
{
    return {name, [find](ScreenModel& screen, const Check&) -> QWidget* {
                QWidget* widget = find(screen.shownCard());
                widget->setFocus(Qt::TabFocusReason);
                return widget;
            }};
}

QWidget* tokenTile(const QWidget* card)
{
    return shownButton<Primitives::TokenButton>(card);
}

QWidget* loginForm(const QWidget* card)
{
    return TestSupport::requireChild<Primitives::LoginHolder>(card);
}

const PageCase kPages[] = {
    loginPanelCase("LoginForm", loginForm),
    loginPanelCase("LoginTile", tokenTile),
    mainPageCase("LoginButton", LoginPanelPage),
    mainPageCase("LoginWaiting", WaitingPage),
    mainPageCase("LoginFailOrTimeout", FailPage),
    changeDialogCase("PasswordInput", 0, ChangeAuthTokenWidget::InputPage),
    changeDialogCase("PasswordWaiting", 0, ChangeAuthTokenWidget::WaitingPage),
    changeDialogCase("PasswordSuccess", 0, ChangeAuthTokenWidget::SuccessPage),
    changeDialogCase("PasswordFailure", 0, ChangeAuthTokenWidget::FailurePage),
    changeDialogCase("PasswordTimeout", 0, ChangeAuthTokenWidget::TimeoutPage),
    changeDialogCase("PinInput", 1, ChangeAuthTokenWidget::InputPage),
    changeDialogCase("PinWaiting", 1, ChangeAuthTokenWidget::WaitingPage),
    changeDialogCase("PinSuccess", 1, ChangeAuthTokenWidget::SuccessPage),
    changeDialogCase("PinFailure", 1, ChangeAuthTokenWidget::FailurePage),
    changeDialogCase("PinTimeout", 1, ChangeAuthTokenWidget::TimeoutPage),
    unblockDialogCase("UnblockInput", UnblockPinWidget::InputPage),
    unblockDialogCase("UnblockWaiting", UnblockPinWidget::WaitingPage),
    unblockDialogCase("UnblockSuccess", UnblockPinWidget::SuccessPage),
    unblockDialogCase("UnblockFailure", UnblockPinWidget::FailurePage),
    unblockDialogCase("UnblockDevice", UnblockPinWidget::DevicePage),
};

// Each page of the secret dialogs sits evenly in the dialog's card, so that what it centres (and
// the mark round its button) is centred on the card too.
TEST(DialogPages, SitEvenlyInTheCard)
{
    testApplication();
    GuiParams::instance();
    ChangeAuthTokenWidget password(0, nullptr);
    ChangeAuthTokenWidget pin(1, nullptr);
    UnblockPinWidget unblock(nullptr);
    const std::pair<QWidget*, Primitives::StackedWidget*> dialogs[] = {
        {&password, TestSupport::requireChild<Primitives::StackedWidget>(&password)},
        {&pin, TestSupport::requireChild<Primitives::StackedWidget>(&pin)},
        {&unblock, &unblock}};
    for (const auto& [dialog, pages] : dialogs) {
        dialog->show();
        for (const quint64 key : {0, 1, 2, 3, 4}) {
            SCOPED_TRACE(testing::Message() << dialog->metaObject()->className() << " page " << key);
            // Only the stack switches: the pages that wait for a key are not run.
            pages->setPage(key);
            QApplication::processEvents();
            const QWidget* page = pages->shownPage();
            const QRect placed(page->mapTo(dialog, QPoint()), page->size());
            EXPECT_EQ(placed.left(), dialog->width() - 1 - placed.right());
            EXPECT_EQ(placed.top(), dialog->height() - 1 - placed.bottom());
        }
        dialog->hide();
    }
}

INSTANTIATE_TEST_SUITE_P(, FocusMarkOnPages, testing::ValuesIn(kPages),
                         [](const testing::TestParamInfo<PageCase>& info) { return info.param.name; });

}  // namespace
