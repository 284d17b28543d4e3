#pragma once

#include <QScrollBar>

namespace Primitives {

// A thin vertical bar that paints only its teal handle, and nothing when there is nothing to
// scroll.
class ScrollBar : public QScrollBar {
    Q_OBJECT

public:
    explicit ScrollBar(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace Primitives
