#pragma once

#include <QScrollArea>

namespace Primitives {

class ScrollBar;

// A transparent scrolling area whose thin bar floats over the right edge of the content. Unless
// told to keep the content's margins, it widens the content's right margin by the room of the
// bar while the content overflows, and narrows it again when it fits.
class ScrollArea : public QScrollArea {
    Q_OBJECT

public:
    explicit ScrollArea(bool keepContentMargins, QWidget* parent = nullptr);

    void setContent(QWidget* content);
    // The gap between the bar and the area's right edge.
    void setScrollBarMargin(int pixels);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    bool eventFilter(QObject* watched, QEvent* event) override;

protected:
    bool event(QEvent* event) override;

private:
    void adjustContentMargins();

    const bool keepContentMargins_;
    bool marginAdded_ = false;
    ScrollBar* bar_;
    QLayout* barLayout_;
};

}  // namespace Primitives
