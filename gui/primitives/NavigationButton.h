#pragma once

#include <QAbstractButton>

class QLabel;

namespace Primitives {

// A teal text button of the status pages; it paints nothing but its label.
class NavigationButton : public QAbstractButton {
    Q_OBJECT

public:
    enum Type { Back = 0, TryAgain = 1, ChangeUser = 2, Ok = 3 };

    // A type outside the four shows no text.
    explicit NavigationButton(int type, QWidget* parent = nullptr);

    QString caption() const;

protected:
    // Return and Enter click the button, as Space does.
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* label_;
};

}  // namespace Primitives
