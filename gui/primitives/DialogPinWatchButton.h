#pragma once

#include <QAbstractButton>

class QSvgWidget;

namespace Primitives {

// The eye inside a secret field: checked, the secret shows and the eye is crossed.
class DialogPinWatchButton : public QAbstractButton {
    Q_OBJECT

public:
    explicit DialogPinWatchButton(QWidget* parent = nullptr);

public slots:
    void onClicked();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QSvgWidget* icon_;
};

}  // namespace Primitives
