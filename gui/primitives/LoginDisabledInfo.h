#pragma once

#include <QStringList>
#include <QWidget>

namespace Primitives {

// The panel that lists why the chosen token or account cannot be used to log in.
class LoginDisabledInfo : public QWidget {
    Q_OBJECT
public:
    explicit LoginDisabledInfo(const QStringList& reasons, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace Primitives
