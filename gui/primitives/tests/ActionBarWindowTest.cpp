#include "ActionBarGreeter.h"
#include "BlurredBackgroundWidget.h"
#include "NetworkList.h"
#include "PanelsTestSupport.h"
#include "PopupButton.h"
#include "PromptedDialogLineEdit.h"
#include "ShutdownList.h"
#include "WindowManagerList.h"

#include "testsupport/EventWait.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QLineEdit>
#include <QPainter>
#include <QProcess>
#include <QScreen>
#include <QSignalSpy>

#include <memory>

namespace {

using namespace PanelsTest;
using Primitives::ActionBarGreeter;
using Primitives::PopupButton;
using TestSupport::waitFor;

// The icon buttons of the bar's popups: network, sessions, shutdown.
QList<QAbstractButton*> popupIcons(const ActionBarGreeter& bar)
{
    QList<QAbstractButton*> icons;
    for (const PopupButton* button : bar.findChildren<PopupButton*>())
        icons << TestSupport::requireChild<QAbstractButton>(button);
    return icons;
}

// The bar as a top-level window with its popups, as an X server shows them.
class ActionBarWindowTest : public WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        bar = std::make_unique<ActionBarGreeter>("us", QStringList{"gnome", "xfce"}, "gnome", ConnectionList{},
                                                 Primitives::WiFiOn, nullptr);
        bar->setGeometry(100, 100, 600, 48);
        bar->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(bar.get()));
    }

    QWidget* open(int index)
    {
        popupIcons(*bar)[index]->click();
        QWidget* popups[] = {bar->networkList(), bar->windowManagerList(), bar->shutdownList()};
        QWidget* popup = popups[index];
        EXPECT_TRUE(QTest::qWaitForWindowExposed(popup));
        return popup;
    }

    void TearDown() override
    {
        bar.reset();
        WindowTest::TearDown();
    }

    QPoint barBottomRight() const { return bar->mapToGlobal(QPoint(bar->width(), bar->height())); }

    std::unique_ptr<ActionBarGreeter> bar;
};

TEST_F(ActionBarWindowTest, PopupsOpenBelowTheBar)
{
    QWidget* network = open(0);
    EXPECT_EQ(network->pos(), bar->mapToGlobal(QPoint(0, 48)) + QPoint(0, 8));
    EXPECT_FALSE(network->mask().isEmpty());

    QWidget* shutdown = open(2);
    EXPECT_EQ(shutdown->geometry().right() + 1, barBottomRight().x());
    EXPECT_EQ(shutdown->y(), barBottomRight().y() + 8);

    QWidget* sessions = open(1);
    EXPECT_EQ(sessions->width(), 242);
    EXPECT_EQ(sessions->geometry().right() + 1, barBottomRight().x() - 46);
    EXPECT_EQ(sessions->y(), barBottomRight().y() + 8);
}

TEST_F(ActionBarWindowTest, OpenPopupFollowsTheBar)
{
    QWidget* shutdown = open(2);
    QSignalSpy adjusted(bar.get(), &Primitives::ActionBar::popupAdjusted);

    bar->move(160, 220);
    EXPECT_TRUE(waitFor([&] { return shutdown->y() == barBottomRight().y() + 8; }))
        << "the popup stayed at y " << shutdown->y() << ", the bar ends at " << barBottomRight().y();
    EXPECT_EQ(shutdown->geometry().right() + 1, barBottomRight().x());

    bar->resize(700, 48);
    EXPECT_TRUE(waitFor([&] { return shutdown->geometry().right() + 1 == barBottomRight().x(); }))
        << "the popup ends at x " << shutdown->geometry().right() + 1 << ", the bar at "
        << barBottomRight().x();
    EXPECT_GE(adjusted.count(), 2);
}

// A window manager that keeps a window at a place of its own choosing, as one that clamps a
// popup to the screen edge does.
class ClampingWindowManager : public QObject {
public:
    ClampingWindowManager(QWidget* window, QPoint place) : window(window), place(place)
    {
        window->installEventFilter(this);
        window->move(place);
    }

    int moves = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Move && window->pos() != place) {
            ++moves;
            window->move(place);
        }
        return false;
    }

private:
    QWidget* window;
    QPoint place;
};

// Repaints never place a popup: a placement makes the screen blur and repaint, which would
// otherwise come back here in an endless loop wherever the popup cannot sit where the bar wants.
TEST_F(ActionBarWindowTest, RepaintsDoNotPlaceThePopup)
{
    QWidget* shutdown = open(2);
    ClampingWindowManager windowManager(shutdown, shutdown->pos() - QPoint(40, 0));
    QCoreApplication::processEvents();
    QSignalSpy adjusted(bar.get(), &Primitives::ActionBar::popupAdjusted);
    for (int i = 0; i < 10; ++i) {
        bar->repaint();
        shutdown->repaint();
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(adjusted.count(), 0);
    EXPECT_EQ(windowManager.moves, 0);
}

TEST_F(ActionBarWindowTest, IconButtonTogglesThePopup)
{
    QWidget* shutdown = open(2);
    EXPECT_TRUE(shutdown->isVisible());
    TestSupport::requireAt(bar->findChildren<PopupButton*>(), 2, "the bar's shutdown popup")
        ->setPopupWidgetActive(false);
    EXPECT_FALSE(shutdown->isVisible());
    EXPECT_FALSE(shutdown->isEnabled());
}

}  // namespace

namespace {

// The account list opened from the login field on an X server without a compositor, over a
// window of one colour: its rounded bottom corners show that colour, not black.
// The window that has the X server's input focus (no window manager runs here, as under LightDM).
WId inputFocus()
{
    QProcess query;
    query.start("xdotool", {"getwindowfocus"});
    query.waitForFinished();
    return query.readAllStandardOutput().trimmed().toULongLong();
}

// A popup that closes, by its icon or by a click beside it, gives the keyboard back to the
// window and the field that had it: with no window manager nobody else would.
TEST_F(ActionBarWindowTest, ClosedPopupGivesTheKeyboardBack)
{
    auto* field = new QLineEdit(bar.get());
    bar->QWidget::layout()->addWidget(field);
    bar->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(bar.get()));
    field->setFocus();
    for (int index = 0; index < 3; ++index) {
        for (const bool byIcon : {true, false}) {
            SCOPED_TRACE(std::to_string(index) + (byIcon ? " closed by its icon" : " closed by a click beside it"));
            QWidget* popup = open(index);
            ASSERT_TRUE(QTest::qWaitForWindowActive(popup));
            if (byIcon)
                popupIcons(*bar)[index]->click();
            else
                QTest::mouseClick(popup->window()->windowHandle(), Qt::LeftButton, {}, QPoint(-20, -20));
            ASSERT_TRUE(waitFor([&] { return popup->isHidden(); }));
            EXPECT_TRUE(waitFor([&] { return QApplication::activeWindow() == bar.get(); }));
            EXPECT_TRUE(waitFor([&] { return inputFocus() == bar->winId(); }))
                << "the X input focus stays with " << inputFocus();
            EXPECT_EQ(QApplication::focusWidget(), field);
        }
    }
}

TEST_F(WindowTest, LoginListCornersShowWhatIsBehindThem)
{
    QWidget window;
    window.setAutoFillBackground(true);
    QPalette palette = window.palette();
    const QColor behind(40, 120, 200);
    palette.setColor(QPalette::Window, behind);
    window.setPalette(palette);
    window.setGeometry(50, 50, 400, 400);
    auto* field = new Primitives::PromptedDialogLineEdit("Login", {"alice", "bob", "carol"}, false, &window);
    field->setGeometry(20, 20, 362, 46);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    field->comboBox()->showPopup();
    QWidget* popup = field->comboBox()->view()->window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(popup));
    QTest::qWait(200);
    const QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
    const QRect list = popup->geometry();
    for (const QPoint corner : {list.bottomLeft(), list.bottomRight()}) {
        SCOPED_TRACE(corner.x());
        EXPECT_EQ(screen.pixelColor(corner), behind);
    }
    // Inside the corners the list is drawn (right of the last item's text).
    const QPoint inside = list.bottomRight() - QPoint(GuiParams::scaled(24), GuiParams::scaled(16));
    EXPECT_EQ(screen.pixelColor(inside).rgb(), QColor(Qt::white).rgb());
    field->comboBox()->hidePopup();
}

// A backdrop whose blur differs from it everywhere: stripes two pixels wide in two blues.
class StripedBackdrop : public QWidget {
public:
    using QWidget::QWidget;

    static QColor colorAt(int x) { return x / 2 % 2 ? QColor(40, 120, 200) : QColor(90, 160, 230); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        for (int x = 0; x < width(); ++x)
            painter.fillRect(x, 0, 1, height(), colorAt(x));
    }
};

// The frosted cards of the screens, made as the screens make them: the bar and the log-in or
// dialog cards over the backdrop of their window, a popup over the window it opens from.
class FrostedCardsTest : public ActionBarWindowTest {
protected:
    void SetUp() override
    {
        ActionBarWindowTest::SetUp();
        stage = std::make_unique<QWidget>();
        stage->setGeometry(0, 0, 900, 700);
        backdrop = new StripedBackdrop(stage.get());
        backdrop->setGeometry(stage->rect());
        bar->setParent(stage.get());
        bar->setGeometry(280, 10, 600, 48);
        bar->show();
        loginCard = new QWidget(stage.get());
        loginCard->setGeometry(GuiParams::scaled(245), GuiParams::scaled(200), GuiParams::scaled(410),
                               GuiParams::scaled(480));
        stage->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(stage.get()));
    }

    void TearDown() override
    {
        bar.reset();
        stage.reset();
        ActionBarWindowTest::TearDown();
    }

    void frost(QWidget* card)
    {
        QWidget* source = card->window() == stage.get() ? static_cast<QWidget*>(backdrop) : stage.get();
        auto* blurred = new Primitives::BlurredBackgroundWidget(source, card, card);
        blurred->lower();
        blurred->show();
        blurred->updateBackground();
    }

    std::unique_ptr<QWidget> stage;
    StripedBackdrop* backdrop = nullptr;
    QWidget* loginCard = nullptr;
};

// Outside its rounding a card shows the sharp backdrop behind it, not a square of its blur.
TEST_F(FrostedCardsTest, CornersShowWhatIsBehindThem)
{
    const std::pair<const char*, QWidget*> cards[] = {
        {"action bar", bar.get()},
        {"log-in card", loginCard},
        {"power popup", open(2)},
    };
    for (const auto& [name, card] : cards)
        frost(card);
    QTest::qWait(200);
    const QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
    for (const auto& [name, card] : cards) {
        SCOPED_TRACE(name);
        const QRect place(card->mapToGlobal(QPoint(0, 0)), card->size());
        for (const QPoint corner : {place.topLeft(), place.topRight(), place.bottomLeft(), place.bottomRight()}) {
            SCOPED_TRACE(std::to_string(corner.x()) + "," + std::to_string(corner.y()));
            EXPECT_EQ(screen.pixelColor(corner).name(), StripedBackdrop::colorAt(corner.x() - stage->x()).name());
        }
        // Inside, the card is frosted: the stripes are blurred away.
        const QPoint inside(place.left() + GuiParams::scaled(4), place.center().y());
        const QColor left = screen.pixelColor(inside);
        const QColor right = screen.pixelColor(inside + QPoint(2, 0));
        EXPECT_LE(std::abs(left.blue() - right.blue()), 4);
    }
}

}  // namespace
