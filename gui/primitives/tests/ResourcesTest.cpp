#include "GuiParams.h"
#include "TestApplication.h"

#include <QFile>
#include <QFontDatabase>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QRawFont>
#include <QSvgRenderer>

#include <gtest/gtest.h>

namespace {

struct SvgEntry {
    const char* name;
    QSize canvas;
};

// Every image the widgets name, with the canvas it is drawn on.
const SvgEntry kSvgImages[] = {
    {"kestova-logo", {148, 24}},
    {"eye", {24, 24}},
    {"eye_crossed", {24, 24}},
    {"no_tokens", {22, 22}},
    {"checked_arrow", {24, 24}},
    {"dialog_error_icon", {20, 20}},
    {"dialog_warning_icon", {20, 20}},
    {"drop_down_arrow", {24, 24}},
    {"drop_down_arrow_grey", {24, 24}},
    {"drop_down_arrow_open", {24, 24}},
    {"empty", {24, 24}},
    {"success", {68, 68}},
    {"failed", {68, 68}},
    {"gray_exclamation_icon", {24, 24}},
    {"key_outline_black", {24, 24}},
    {"key_outline_green", {24, 24}},
    {"net_ethernet", {24, 24}},
    {"net_manager", {24, 24}},
    {"net_retry", {24, 24}},
    {"net_wifi", {24, 24}},
    {"net_wifi_new", {24, 24}},
    {"reboot_button", {24, 24}},
    {"settings_icon", {24, 24}},
    {"shutdown_button", {24, 24}},
    {"token_icon_jc", {54, 53}},
    {"token_icon_kv", {65, 65}},
    {"token_icon_yk", {430, 408}},
    {"token_status_blocked", {24, 24}},
    {"token_status_no_account", {24, 24}},
};

class EmbeddedResources : public testing::Test {
protected:
    void SetUp() override
    {
        testApplication();
        GuiParams::instance();
    }
};

TEST_F(EmbeddedResources, EverySvgIsValidAtItsCanvasUnderBothPrefixes)
{
    for (const SvgEntry& entry : kSvgImages) {
        for (const QString prefix : {":/images/", ":images/"}) {
            const QString path = prefix + entry.name;
            QSvgRenderer renderer(path);
            EXPECT_TRUE(renderer.isValid()) << path.toStdString();
            EXPECT_EQ(renderer.defaultSize(), entry.canvas) << path.toStdString();
        }
    }
}

TEST_F(EmbeddedResources, VisibleImagesPaintSomething)
{
    for (const SvgEntry& entry : kSvgImages) {
        QImage image(entry.canvas, QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        QSvgRenderer(QString(":/images/") + entry.name).render(&painter);
        painter.end();
        bool painted = false;
        for (int y = 0; y < image.height() && !painted; ++y)
            for (int x = 0; x < image.width() && !painted; ++x)
                painted = qAlpha(image.pixel(x, y)) > 0;
        EXPECT_EQ(painted, std::string(entry.name) != "empty") << entry.name;
    }
}

TEST_F(EmbeddedResources, BackgroundIsARgbaPngOfItsSizeUnderBothPrefixes)
{
    for (const QString path : {":/images/background", ":images/background"}) {
        QImageReader reader(path);
        EXPECT_EQ(reader.format(), "png") << path.toStdString();
        const QImage image = reader.read();
        EXPECT_EQ(image.size(), QSize(2880, 2048)) << path.toStdString();
        EXPECT_TRUE(image.hasAlphaChannel()) << path.toStdString();
    }
}

TEST_F(EmbeddedResources, BackgroundShowsTheFieldAndTheTealBars)
{
    const QImage image(":/images/background");
    EXPECT_EQ(image.pixelColor(2800, 100), QColor(183, 214, 219));  // top right: the field
    // the lower-left corner region is crossed by the bars in teal shades
    const QColor bar = image.pixelColor(298, 1948);
    EXPECT_LT(bar.red(), 100);
    EXPECT_GT(bar.blue(), bar.red());
}

// What the embedded faces register, whatever fonts the system has (an installed Ubuntu family
// would answer for the same family and styles): one application font of the family per face, the
// faces' own styles being the family's eight. Application fonts are numbered from 0 as they are
// added; in this case's process only the screens' parameters add any.
TEST_F(EmbeddedResources, EightFacesOfTheUbuntuFamilyRegister)
{
    EXPECT_EQ(GuiParams::instance().fontFamily(), "Ubuntu");
    int registered = 0;
    for (int id = 0; id < 4 * GuiParams::kFontFaces.size(); ++id)
        registered += QFontDatabase::applicationFontFamilies(id) == QStringList{"Ubuntu"};
    EXPECT_EQ(registered, GuiParams::kFontFaces.size());
    QStringList styles;
    for (const QString& face : GuiParams::kFontFaces) {
        QFile file(face);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << face.toStdString();
        const QRawFont font(file.readAll(), 16);
        EXPECT_EQ(font.familyName(), "Ubuntu") << face.toStdString();
        styles.append(font.styleName());
    }
    EXPECT_EQ(styles, (QStringList{"Regular", "Bold", "Bold Italic", "Italic", "Light", "Light Italic",
                                   "Medium", "Medium Italic"}));
}

}  // namespace
