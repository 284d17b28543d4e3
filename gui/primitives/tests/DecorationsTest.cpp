/*
 * Checks small widgets by driving them as a user would and then reading back their properties and
 * their painted pixels. Most tests build a widget, change its state, wait where a colour is
 * animated, grab an image and compare single pixels with the style's colours within a tolerance.
 * The fixture supplies the application object and those colours. The last part, in its own
 * namespace, puts several focusable widgets into one active window and counts focus-coloured
 * pixels in narrow bands around each of them.
 */
#include "AnimatedButton.h"
#include "BackgroundWidget.h"
#include "Blur.h"
#include "BlurredBackgroundWidget.h"
#include "ColoredSvg.h"
#include "FocusMark.h"
#include "GuiParams.h"
#include "KestovaLogo.h"
#include "NavigationButton.h"
#include "RoundedMask.h"
#include "ScrollArea.h"
#include "Switch.h"

#include "TestApplication.h"
#include "testsupport/EventWait.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using Primitives::AnimatedButton;
using Primitives::BackgroundWidget;
using Primitives::Switch;
using TestSupport::waitFor;

std::string argb(const QColor& color) { return color.name(QColor::HexArgb).toStdString(); }

// Colours as painted: the 254 alphas of the style leave a step of rounding.
::testing::AssertionResult near(const QColor& actual, const QColor& expected, int tolerance = 3)
{
    // Only red, green and blue are compared, each on its own; alpha is ignored. With the default
    // tolerance a channel may be off by 3 but not by 4.
    for (const auto& [a, e] : {std::pair{actual.red(), expected.red()}, {actual.green(), expected.green()},
                               {actual.blue(), expected.blue()}})
        if (std::abs(a - e) > tolerance)
            return ::testing::AssertionFailure() << actual.name().toStdString() << " is not near "
                                                 << expected.name().toStdString();
    return ::testing::AssertionSuccess();
}

class Decorations : public testing::Test {
protected:
    QApplication& app = testApplication();  // before anything reads the style
    // Members are initialised in the order of their declaration, so this one must stay below the
    // application reference.
    const GuiParams::Colors colors = GuiParams::instance().colors();
};

TEST_F(Decorations, SwitchRestsUncheckedAndAnimatesToCheckedLook)
{
    Switch toggle;
    EXPECT_EQ(toggle.size(), QSize(36, 24));
    EXPECT_TRUE(toggle.isCheckable());
    QImage image = toggle.grab().toImage();
    // The knob's centre lies 9 pixels right of circlePos: 3 + 9 = 12 at rest, and 15 + 9 = 24 once
    // checked. The pixel checks in both switch tests rest on this.
    EXPECT_TRUE(near(image.pixelColor(12, 12), colors.teal));  // knob at the left
    EXPECT_TRUE(near(image.pixelColor(2, 12), colors.teal));   // outline

    QSignalSpy toggled(&toggle, &QAbstractButton::toggled);
    toggle.setChecked(true);
    EXPECT_EQ(toggled.count(), 1);
    // The signal comes at once but the look is animated, so the test waits for the final track
    // colour. The position is read straight afterwards, which requires the knob to have arrived by
    // the time the colour has.
    EXPECT_TRUE(waitFor([&] { return toggle.backColor() == colors.teal; })) << argb(toggle.backColor());
    EXPECT_EQ(toggle.circlePos(), 15);
    image = toggle.grab().toImage();
    EXPECT_TRUE(near(image.pixelColor(24, 12), colors.white));  // knob at the right
    EXPECT_TRUE(near(image.pixelColor(9, 12), colors.teal));    // teal track behind where it was
    EXPECT_EQ(toggle.circleColor(), colors.white);

    toggle.setChecked(false);
    EXPECT_TRUE(waitFor([&] { return toggle.backColor() == colors.whiteTranslucent; }))
        << argb(toggle.backColor());
    // Going back must restore both the position and the knob colour, not just the track that was
    // waited for.
    EXPECT_EQ(toggle.circlePos(), 3);
    EXPECT_EQ(toggle.circleColor(), colors.teal);
}

TEST_F(Decorations, DisabledSwitchPaintsTheDisabledColoursInEitherState)
{
    for (const bool checked : {false, true}) {
        QWidget window;
        // The switch paints with translucent colours, so an opaque white window is put behind it
        // and the window is grabbed, not the switch. The expected greys hold only over white.
        window.setAutoFillBackground(true);
        window.setPalette(QPalette(Qt::white));
        window.resize(36, 24);
        auto* toggle = new Switch(&window);
        toggle->setChecked(checked);
        const QColor track = checked ? colors.teal : colors.whiteTranslucent;
        // The fade has to end before the switch is disabled; otherwise the picture could be taken
        // with a half-way track colour or knob position.
        EXPECT_TRUE(waitFor([&] { return toggle->backColor() == track; }))
            << (checked ? "checked: " : "unchecked: ") << argb(toggle->backColor());
        toggle->setEnabled(false);
        const QImage image = window.grab().toImage();
        // The expected grey of the knob comes from two blends: 255 * (1 - 25/255) = 230 for the
        // track over white, then 230 * (1 - 102/255) = 138 for the knob over that.
        const int knobCentre = checked ? 24 : 12;
        // textHint (black at 102) over the track (black at 25) over white
        EXPECT_TRUE(near(image.pixelColor(knobCentre, 12), QColor(138, 138, 138)));
        // The sample must miss the knob, which is centred on 24 when checked and on 12 when not,
        // so it is taken on the opposite side. A single layer of alpha 25 over white gives 230.
        const int trackX = checked ? 8 : 28;  // the track beside the knob: disabledFill, 25 over white
        EXPECT_TRUE(near(image.pixelColor(trackX, 12), QColor(230, 230, 230)));
    }
}

TEST_F(Decorations, AnimatedButtonFadesOnHoverAndPress)
{
    AnimatedButton button;
    EXPECT_EQ(button.contentsMargins(), QMargins(11, 11, 11, 11));
    EXPECT_EQ(button.focusPolicy(), Qt::NoFocus);
    // At rest only the alpha is compared, because the other channels of a fully transparent colour
    // cannot be seen.
    EXPECT_EQ(button.backColor().alpha(), 0);
    EXPECT_EQ(button.textColor(), colors.textPrimary);

    // The hover events are sent directly to the button, so the test needs neither a shown window
    // nor the real pointer. The button is still hovered during the press and release below.
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(&button, &enter);
    EXPECT_TRUE(waitFor([&] { return button.backColor() == colors.whiteTranslucent; }))
        << argb(button.backColor());
    QTest::mousePress(&button, Qt::LeftButton);
    EXPECT_TRUE(waitFor([&] { return button.textColor() == colors.teal; })) << argb(button.textColor());
    // Pressing changes two colours. Only the text colour is waited for, so the background must
    // have reached white by then.
    EXPECT_EQ(button.backColor(), colors.white);
    QTest::mouseRelease(&button, Qt::LeftButton);
    EXPECT_TRUE(waitFor([&] { return button.textColor() == colors.textPrimary; }))
        << argb(button.textColor());
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&button, &leave);
    // The leave event comes after the release, so this fade starts from an unpressed button.
    EXPECT_TRUE(waitFor([&] { return button.backColor().alpha() == 0; })) << argb(button.backColor());
}

TEST_F(Decorations, TextColourReachesTheStyleSheetWithoutAlpha)
{
    AnimatedButton button;
    // The style sheet gets the plain #rrggbb form, while textColor() must still return the colour
    // with its alpha of 100. A getter that read the colour back from the sheet would lose it.
    QColor translucent = colors.teal;
    translucent.setAlpha(100);
    button.setTextColor(translucent);
    EXPECT_EQ(button.styleSheet(), "QWidget { color: #117788 }");
    EXPECT_EQ(button.textColor(), translucent);
}

TEST_F(Decorations, ColoredSvgTakesTheTextColourOfItsButton)
{
    AnimatedButton button;
    button.resize(60, 60);
    auto* icon = new Primitives::ColoredSvg(":images/checked_arrow", &button);
    EXPECT_EQ(icon->size(), QSize(24, 24));
    // The colour is set on the button after the icon was created, so it has to pass from parent to
    // child.
    button.setTextColor(colors.red);
    button.show();
    QCoreApplication::processEvents();
    // A QColor built from an rgb() value is opaque, which matches a colour that has reached the
    // icon without its alpha.
    EXPECT_EQ(icon->palette().color(QPalette::Text), QColor(colors.red.rgb()));
    QImage image(icon->size(), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    // Empty render flags leave out the window background and the children. The image therefore
    // stays transparent wherever the icon itself paints nothing, and the alpha test below picks
    // out the icon's own pixels.
    icon->render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
    int tinted = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) > 200) {
                // Half-transparent edge pixels are skipped, as their colour is less exact. The
                // count makes sure that the loop compared something: an icon that painted nothing
                // would otherwise pass.
                ++tinted;
                EXPECT_TRUE(near(image.pixelColor(x, y), colors.red, 30));
            }
    EXPECT_GT(tinted, 10);
}

TEST_F(Decorations, BackgroundFillsWiderScreensWithItsColour)
{
    BackgroundWidget background;
    // At this height the picture is 2880 pixels wide, twice the 1440 of the half-height test
    // below. Columns 2881 and 3999 therefore lie just past its right edge and at the far end of
    // the fill.
    background.resize(4000, 2048);
    const QImage image = background.grab().toImage();
    const QColor field(QRgba64::fromRgba64(BackgroundWidget::kBackgroundColor));
    // The constant has 16 bits per channel. Multiplying an 8-bit value by 257 gives its exact
    // 16-bit equal, as 255 * 257 = 65535.
    EXPECT_EQ(field, QColor::fromRgba64(183 * 257, 214 * 257, 219 * 257, 254 * 257));
    EXPECT_TRUE(near(image.pixelColor(3999, 1000), field, 1));
    EXPECT_TRUE(near(image.pixelColor(2881, 10), field, 1));
    EXPECT_TRUE(near(image.pixelColor(298, 1948), QColor(34, 129, 144), 40));  // a bar at its own size
}

TEST_F(Decorations, BackgroundScalesThePictureToTheHeight)
{
    BackgroundWidget background;
    background.resize(1920, 1024);  // half the picture's height: the picture is 1440 wide
    const QImage image = background.grab().toImage();
    // This is the bar from the full-size test at half scale: (298, 1948) becomes (149, 974). The
    // wide tolerance allows for scaling and for the picture's own shading.
    EXPECT_TRUE(near(image.pixelColor(149, 974), QColor(34, 129, 144), 40));
    // Column 1700 is beyond the 1440 pixels of the scaled picture, so the plain fill must show
    // here.
    EXPECT_TRUE(near(image.pixelColor(1700, 500), QColor(183, 214, 219), 1));
}

TEST_F(Decorations, FrostedPanelsCutTheirPieceFromOneBlurPerSize)
{
    QWidget window;
    window.resize(800, 600);
    auto* background = new BackgroundWidget(&window);
    background->resize(window.size());
    auto* panel = new QWidget(&window);
    panel->setGeometry(100, 50, 300, 200);
    auto* frosted = new Primitives::BlurredBackgroundWidget(background, panel, panel);
    // The panel's size is taken over by this call, which is why the size is checked only after it.
    frosted->updateBackground();
    EXPECT_EQ(frosted->size(), QSize(300, 200));
    // An equal cache key means that the image data is the same, so comparing keys shows whether
    // the blur was made anew. A second panel and a repeated update must leave it alone.
    const qint64 blurKey = background->blurredPicture().cacheKey();
    auto* second = new Primitives::BlurredBackgroundWidget(background, panel, panel);
    second->updateBackground();
    frosted->updateBackground();
    EXPECT_EQ(background->blurredPicture().cacheKey(), blurKey);
    // Widening from 800 to 900 is enough to need another blur, although the height stays at 600.
    background->resize(900, 600);
    EXPECT_NE(background->blurredPicture().cacheKey(), blurKey);

    // The face: translucent white over the blur, a white outline.
    const QImage image = frosted->grab().toImage();
    const QColor centre = image.pixelColor(150, 100);
    // 183 is the red of the plain background colour, and the white face has to lift the centre
    // above it.
    EXPECT_GT(centre.red(), 183);
}

// The blur is kept small, but a piece drawn from it must come from the place asked for, at the
// size asked for, and blend smoothly across an edge of the picture.
TEST_F(Decorations, FrostedPieceComesFromItsPlaceInThePicture)
{
    QImage picture(800, 400, QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::black);
    // The temporary painter ends with this statement, so the picture is complete before it is
    // handed on. Columns 0 to 399 are black and 400 to 799 white.
    QPainter(&picture).fillRect(400, 0, 400, 400, Qt::white);
    const Primitives::FrostedPicture frosted(picture);
    EXPECT_EQ(frosted.size(), picture.size());

    const auto piece = [&](QPoint origin) {
        QImage out(100, 100, QImage::Format_ARGB32_Premultiplied);
        // Red marks what drawPiece leaves unpainted: a missed pixel would be far from both black
        // and white.
        out.fill(Qt::red);
        QPainter painter(&out);
        frosted.drawPiece(painter, out.rect(), origin);
        return out;
    };
    const QImage dark = piece({0, 150});
    const QImage light = piece({700, 150});
    // This piece covers columns 350 to 449 of the picture, so the edge at 400 falls on its column
    // 50. The blur must rise from left to right and be about mid-grey there.
    const QImage edge = piece({350, 150});
    EXPECT_TRUE(near(dark.pixelColor(0, 0), Qt::black, 8));
    EXPECT_TRUE(near(dark.pixelColor(99, 99), Qt::black, 8));  // the whole target is covered
    EXPECT_TRUE(near(light.pixelColor(50, 50), Qt::white, 8));
    EXPECT_LT(edge.pixelColor(0, 50).red(), edge.pixelColor(50, 50).red());
    EXPECT_LT(edge.pixelColor(50, 50).red(), edge.pixelColor(99, 50).red());
    EXPECT_TRUE(near(edge.pixelColor(50, 50), QColor(128, 128, 128), 24));
}

TEST_F(Decorations, LogoHasItsOwnFixedSize)
{
    Primitives::KestovaLogo logo;
    EXPECT_EQ(logo.sizeHint(), QSize(148, 24));
    EXPECT_EQ(logo.minimumSizeHint(), QSize(148, 24));
    EXPECT_EQ(logo.sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
    // A valid renderer means that the logo's SVG was loaded.
    EXPECT_TRUE(logo.renderer()->isValid());
}

// A panel that paints a rounded rectangle and nothing else.
class RoundedPanel : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::white);
        // With a radius of 12 the corner pixels stay unpainted, while the middle of the top row is
        // covered. The mask test below samples both.
        painter.drawRoundedRect(rect(), 12, 12);
    }
};

TEST_F(Decorations, RoundedMaskHasTheShapeThePanelPaints)
{
    RoundedPanel panel;
    panel.resize(100, 60);
    // A small mask is set beforehand to show that it neither clips the result nor gets lost. The
    // point (50, 30) lies outside it and must still be set in the new mask.
    panel.setMask(QRegion(0, 0, 10, 10));
    const QBitmap mask = Primitives::roundedMask(&panel);
    const QImage bits = mask.toImage();
    EXPECT_EQ(bits.pixelIndex(0, 0), 0);      // cut corner
    EXPECT_EQ(bits.pixelIndex(99, 59), 0);
    EXPECT_EQ(bits.pixelIndex(50, 30), 1);    // inside the face, also outside the old mask
    EXPECT_EQ(bits.pixelIndex(50, 0), 1);
    EXPECT_EQ(panel.mask(), QRegion(0, 0, 10, 10));  // the widget's own mask is restored
}

}  // namespace

namespace {

// Pixels of the style's focus colour inside a rectangle of a rendered window.
int focusPixels(const QImage& image, const QRect& area)
{
    const QColor teal = GuiParams::instance().colors().teal;
    int count = 0;
    // The loops include bottom() and right(), since QRect gives the last row and column inside the
    // rectangle. The wider tolerance also accepts softened pixels of the outline.
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (near(image.pixelColor(x, y), teal, 24))
                ++count;
    return count;
}

// Whatever takes the keyboard focus shows an outline in the style's colour around it (buttons,
// tiles, a form, a scroll area, a choice whose field is read-only), and only while it has the
// focus; a text field that takes typing shows its caret instead.
TEST_F(Decorations, TheFocusedWidgetShowsAMark)
{
    QWidget window;
    // The widgets are at least 16 pixels apart and keep a margin to the window's edge, so the
    // 4-pixel bands measured below neither overlap nor leave the image.
    window.setFixedSize(300, 360);
    auto* button = new Primitives::NavigationButton(1, &window);
    button->setGeometry(20, 20, 120, 44);
    auto* panel = new QWidget(&window);
    panel->setFocusPolicy(Qt::StrongFocus);
    panel->setGeometry(20, 90, 200, 60);
    auto* area = new Primitives::ScrollArea(false, &window);
    area->setGeometry(20, 170, 200, 60);
    auto* text = new QLineEdit(&window);
    text->setGeometry(20, 250, 200, 30);
    // A form and a choice that fill their parents, as on the log-in page: the mark drawn outside
    // them must not be cut away by the parent.
    auto* page = new QWidget(&window);
    page->setGeometry(240, 20, 50, 130);
    auto* form = new QWidget(page);
    form->setFocusPolicy(Qt::StrongFocus);
    form->setGeometry(page->rect());
    auto* field = new QWidget(&window);
    field->setGeometry(20, 310, 200, 30);
    auto* choice = new QComboBox(field);
    choice->setEditable(true);
    choice->lineEdit()->setReadOnly(true);
    choice->addItems({"alice", "bob"});
    choice->setGeometry(field->rect());
    // Following starts before the first focus change, so that none is missed.
    Primitives::FocusMark::followFocus();
    window.show();
    QApplication::setActiveWindow(&window);
    // A widget gets the keyboard focus only in an active window, so without this nothing below
    // would mean anything.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

    // Teal pixels in a band just above a widget, where only the mark can be.
    const auto markAbove = [&window](const QWidget* widget) {
        // mapTo gives window coordinates for nested widgets too. For the button at (20, 20), sized
        // 120 x 44, the enlarged rectangle starts at (16, 16), and its top band is rows 16 to 19,
        // ending right above the button.
        const QRect around = QRect(widget->mapTo(&window, QPoint()), widget->size()).adjusted(-4, -4, 4, 4);
        return focusPixels(window.grab().toImage(), QRect(around.left(), around.top(), around.width(), 4));
    };
    const auto markBelow = [&window](const QWidget* widget) {
        // The lower band of the same button is rows 64 to 67: bottom() is 67, and the button's own
        // last row is 63.
        const QRect around = QRect(widget->mapTo(&window, QPoint()), widget->size()).adjusted(-4, -4, 4, 4);
        return focusPixels(window.grab().toImage(), QRect(around.left(), around.bottom() - 3, around.width(), 4));
    };
    const QList<QWidget*> stops{button, panel, area, text, form, choice};
    for (QWidget* focused : stops) {
        SCOPED_TRACE(focused->metaObject()->className());
        focused->setFocus(Qt::TabFocusReason);
        QApplication::processEvents();
        const bool marked = focused != text;
        // More than half the width in teal pixels counts as an outline, so gaps at rounded corners
        // do no harm. The button needs more than 60, the form more than 25.
        EXPECT_EQ(markAbove(focused) > focused->width() / 2, marked);
        EXPECT_EQ(markBelow(focused) > focused->width() / 2, marked);
        for (const QWidget* other : stops) {
            if (other != focused) {
                // Here not a single pixel is allowed, which shows that the mark has left the
                // widget focused before.
                EXPECT_EQ(markAbove(other), 0);
            }
        }
    }
}

}  // namespace
