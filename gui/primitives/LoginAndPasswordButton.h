#pragma once

#include <QAbstractButton>

class QLabel;
class QSvgWidget;

namespace Primitives {

// The checkable "Login and password" tile: a key icon that turns green when the tile is checked
// or hovered, and its caption.
class LoginAndPasswordButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit LoginAndPasswordButton(QWidget* parent);

    void updateIcons();

protected:
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    bool highlighted() const;

    QSvgWidget* blackIcon;
    QSvgWidget* greenIcon;
    QLabel* caption;
};

}  // namespace Primitives
