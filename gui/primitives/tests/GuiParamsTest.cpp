/*
 * Pins down the scaling arithmetic, the exact palette and the font fallback that GuiParams gives
 * the widgets. The scale belongs to the whole process, so the fixture puts it back to 1.0 after
 * each test and a test may change it freely. The application is created before GuiParams is first
 * used, and the font test reads the logged errors through a capturing logger.
 */
#include "GuiParams.h"

#include "CapturingLogger.h"
#include "TestApplication.h"

#include <QFont>
#include <QGuiApplication>

#include <gtest/gtest.h>

namespace {

class GuiParamsTest : public testing::Test {
protected:
    void SetUp() override
    {
        testApplication();
        GuiParams::instance();
    }
    void TearDown() override { GuiParams::setScale(1.0); }
};

TEST_F(GuiParamsTest, ScalingRule)
{
    struct Case {
        double scale;
        int constant;
        int expected;
    };
    // Halves round away from zero: 1.5 x 3 = 4.5 gives 5 and 0.5 x -5 = -2.5 gives -3. A positive
    // constant does not vanish, so 0.01 x 24 = 0.24 still gives 1, while 0 stays 0.
    const Case cases[] = {
        {1.0, 0, 0},   {1.0, 1, 1},    {1.0, 24, 24},   {1.0, 410, 410}, {1.0, -3, -3},
        {0.01, 24, 1}, {0.01, 0, 0},   {0.01, 60, 1},   {1.5, 3, 5},     {1.5, 1, 2},
        {0.5, 5, 3},   {0.5, -5, -3},  {2.0, 12, 24},   {1.25, 2, 3},    {0.1, 4, 1},
    };
    for (const Case& c : cases) {
        GuiParams::setScale(c.scale);
        EXPECT_EQ(GuiParams::scaled(c.constant), c.expected) << c.scale << " x " << c.constant;
        // The real-valued variant returns the same rounded number, 5.0 and not 4.5.
        EXPECT_EQ(GuiParams::scaledReal(c.constant), qreal(c.expected));
    }
}

TEST_F(GuiParamsTest, TwelveColoursReadBackExactlyInEightBits)
{
    const GuiParams::Colors colors = GuiParams::instance().colors();
    struct Case {
        const char* name;
        QColor color;
        int red, green, blue, alpha;
    };
    const Case cases[] = {
        {"red", colors.red, 221, 34, 51, 254},
        {"teal", colors.teal, 17, 119, 136, 254},
        {"tealFaint", colors.tealFaint, 17, 119, 136, 63},
        {"textSecondary", colors.textSecondary, 0, 0, 0, 153},
        {"white", colors.white, 255, 255, 255, 254},
        {"whiteTranslucent", colors.whiteTranslucent, 255, 255, 255, 153},
        {"textPrimary", colors.textPrimary, 0, 0, 0, 229},
        {"shade", colors.shade, 0, 0, 0, 30},
        {"transparent", colors.transparent, 0, 0, 0, 0},
        {"textHint", colors.textHint, 0, 0, 0, 102},
        {"disabledBorder", colors.disabledBorder, 0, 0, 0, 51},
        {"disabledFill", colors.disabledFill, 0, 0, 0, 25},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.color.red(), c.red) << c.name;
        EXPECT_EQ(c.color.green(), c.green) << c.name;
        EXPECT_EQ(c.color.blue(), c.blue) << c.name;
        EXPECT_EQ(c.color.alpha(), c.alpha) << c.name;
        // Multiplying by 257 widens eight bits to sixteen exactly (255 becomes 65535, 30 becomes
        // 7710), so an alpha stored with a finer fraction fails here even if it reads back right
        // in eight bits.
        EXPECT_EQ(c.color.rgba64().alpha(), c.alpha * 257) << c.name;
    }
}

TEST_F(GuiParamsTest, AFaceThatDoesNotRegisterFallsBackToTheDefaultFamilyAndIsLogged)
{
    auto log = CapturingLogger::install();
    // One face that fails is enough for the default family, even with another in the list.
    const QString family = GuiParams::registerFonts({":/fonts/none", ":/fonts/Ubuntu-Bold"});
    EXPECT_EQ(family, QGuiApplication::font().family());
    // Asserted, because the next line indexes the first entry.
    ASSERT_EQ(log->error.size(), 1u);
    EXPECT_NE(log->error[0].find(":/fonts/none"), std::string::npos);
    // An empty list falls back as well and adds one more error, hence two in total.
    EXPECT_EQ(GuiParams::registerFonts({}), QGuiApplication::font().family());
    EXPECT_EQ(log->error.size(), 2u);
}

}  // namespace
