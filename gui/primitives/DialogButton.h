#pragma once

#include <QAbstractButton>

class QLabel;

namespace Primitives {

// The red action button under a log-in form; its type tells the screen what a click means.
class DialogButton : public QAbstractButton {
public:
    enum Type { Continue = 0, Change = 1, GoToDesktop = 2, Unblock = 3 };

    explicit DialogButton(int type, QWidget* parent = nullptr);

    // Types outside the four keep the caption shown; the type is stored in any case.
    void setType(int type);
    int type() const { return type_; }
    QString caption() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    // Return and Enter click the button, as Space does.
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* label_;
    int type_ = Continue;
};

}  // namespace Primitives
