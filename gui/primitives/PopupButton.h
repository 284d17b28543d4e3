#pragma once

#include <QList>
#include <QPointer>
#include <QWidget>

#include <optional>

namespace Primitives {

class AnimatedButton;

// An icon button of the action bar that opens its popup (a separate top-level window with a
// rounded shape) below the bar and keeps it there while the bar moves.
class PopupButton : public QWidget {
    Q_OBJECT
public:
    // Where the popup opens below the bar.
    enum Placement : int {
        PlaceLeft = 0,               // flush with the bar's left edge
        PlaceRight = 1,              // flush with the bar's right edge
        PlaceRightBesideButton = 2,  // one icon button further left than PlaceRight
    };

    PopupButton(const QString& iconPath, QWidget* popup, int placement, QWidget* parent);
    ~PopupButton() override;

    // Takes the popup over (a previous one is deleted later) and makes it a popup window.
    void setPopupWidget(QWidget* popup);

signals:
    void popupAdjusted();

public slots:
    void setPopupWidgetActive(bool active);

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QPoint popupPosition() const;
    void updatePopupGeometry();
    void watchAncestors();
    bool popupHasEmptyList() const;
    void giveKeyboardBack();

    bool popupActive = false;
    AnimatedButton* iconButton;
    QPointer<QWidget> popup;
    int placement;
    // Where the popup was last put (forgotten when it hides, so that each showing places it
    // once) and the size its mask was made for.
    std::optional<QPoint> placedAt;
    QSize maskedSize;
    // The bar and every widget above it: when one of them moves, the popup follows.
    QList<QPointer<QWidget>> ancestors;
};

}  // namespace Primitives
