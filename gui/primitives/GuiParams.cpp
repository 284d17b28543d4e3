#include "GuiParams.h"

#include "corvane/Logger.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QResource>

#include <cmath>

// Outside any namespace, as the resource initialiser must be.
static void initEmbeddedResources() { Q_INIT_RESOURCE(resources); }

namespace {

double scaleFactor = 1.0;

// The face's bytes where the program holds them: a face stored uncompressed is handed over in
// place, so the font database neither copies it nor touches more of it than it draws.
QByteArray embeddedFace(const QString& face)
{
    const QResource resource(face);
    if (!resource.isValid())
        return {};
    if (resource.compressionAlgorithm() == QResource::NoCompression)
        return QByteArray::fromRawData(reinterpret_cast<const char*>(resource.data()), int(resource.size()));
    return resource.uncompressedData();
}

// A colour from 8-bit channels, stored at 16 bits each so the 8-bit reading is exact.
QColor rgba8(int red, int green, int blue, int alpha)
{
    return QColor::fromRgba64(red * 257, green * 257, blue * 257, alpha * 257);
}

}  // namespace

const QStringList GuiParams::kFontFaces = {
    ":/fonts/Ubuntu-Regular",     ":/fonts/Ubuntu-Bold",  ":/fonts/Ubuntu-BoldItalic",
    ":/fonts/Ubuntu-Italic",      ":/fonts/Ubuntu-Light", ":/fonts/Ubuntu-LightItalic",
    ":/fonts/Ubuntu-Medium",      ":/fonts/Ubuntu-MediumItalic",
};

GuiParams& GuiParams::instance()
{
    static GuiParams params;
    return params;
}

GuiParams::GuiParams()
{
    initEmbeddedResources();
    fontFamily_ = registerFonts(kFontFaces);
    colors_ = Colors{
        .red = rgba8(221, 34, 51, 254),
        .teal = rgba8(17, 119, 136, 254),
        .tealFaint = rgba8(17, 119, 136, 63),
        .textSecondary = rgba8(0, 0, 0, 153),
        .white = rgba8(255, 255, 255, 254),
        .whiteTranslucent = rgba8(255, 255, 255, 153),
        .textPrimary = rgba8(0, 0, 0, 229),
        .shade = rgba8(0, 0, 0, 30),
        .transparent = rgba8(0, 0, 0, 0),
        .textHint = rgba8(0, 0, 0, 102),
        .disabledBorder = rgba8(0, 0, 0, 51),
        .disabledFill = rgba8(0, 0, 0, 25),
    };
    setScale(1.0);
}

QString GuiParams::registerFonts(const QStringList& faces)
{
    QString family;
    for (const QString& face : faces) {
        const int id = QFontDatabase::addApplicationFontFromData(embeddedFace(face));
        if (face != faces.front())
            continue;
        const QStringList families = QFontDatabase::applicationFontFamilies(id);
        if (!families.isEmpty())
            family = families.front();
    }
    if (family.isEmpty()) {
        family = QGuiApplication::font().family();
        Corvane::Logger::instance().error("Cannot register the font " + (faces.isEmpty() ? QString() : faces.front()).toStdString() +
                                          "; using the default family " + family.toStdString());
    }
    return family;
}

void GuiParams::setScale(double scale) { scaleFactor = scale; }

double GuiParams::scale() { return scaleFactor; }

int GuiParams::scaled(int pixels)
{
    if (pixels == 0)
        return 0;
    const long result = std::lround(pixels * scaleFactor);
    return result == 0 ? 1 : static_cast<int>(result);
}
