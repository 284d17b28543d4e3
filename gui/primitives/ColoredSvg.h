#pragma once

#include <QPixmap>
#include <QSvgRenderer>
#include <QWidget>

namespace Primitives {

// An SVG icon drawn in its widget's text colour, so that it follows the colour animations of
// the button it sits in. The image is rendered once per size; painting only tints a copy.
class ColoredSvg : public QWidget {
    Q_OBJECT

public:
    explicit ColoredSvg(const QString& path, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QSvgRenderer renderer_;
    QPixmap pixmap_;
};

}  // namespace Primitives
