#pragma once

#include <QColor>
#include <QObject>
#include <QString>
#include <QStringList>

// The style vocabulary every widget draws with: one font family, twelve colours and the
// process-wide scale factor that every pixel constant passes through.
class GuiParams : public QObject {
    Q_OBJECT

public:
    struct Colors {
        QColor red;
        QColor teal;
        QColor tealFaint;
        QColor textSecondary;
        QColor white;
        QColor whiteTranslucent;
        QColor textPrimary;
        QColor shade;
        QColor transparent;
        QColor textHint;
        QColor disabledBorder;
        QColor disabledFill;
    };

    // The embedded faces in the order they are registered; the first one names the family.
    static const QStringList kFontFaces;

    static GuiParams& instance();

    QString fontFamily() const { return fontFamily_; }
    Colors colors() const { return colors_; }

    static void setScale(double scale);
    static double scale();
    // A pixel constant under the scale factor: rounded half away from zero; a constant that is
    // not zero never shrinks to zero.
    static int scaled(int pixels);
    // The same value for radii and pen widths, which painters take as floating point.
    static qreal scaledReal(int pixels) { return scaled(pixels); }

    // Adds the faces to the font database and returns the family of the first one; when that
    // face does not register, logs the failure and returns the application's default family.
    static QString registerFonts(const QStringList& faces);

private:
    GuiParams();

    QString fontFamily_;
    Colors colors_;
};
