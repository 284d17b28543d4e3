#pragma once

#include <QAbstractButton>

namespace Primitives {

// A checkable tile for one connected token: its picture, model name and id, with badges for a
// token without accounts and for a blocked user PIN.
class TokenButton : public QAbstractButton {
public:
    TokenButton(int model, const QString& id, bool hasAccounts, bool userPinBlocked, QWidget* parent);

protected:
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void addStatusIcon(const QString& path, int y);
};

}  // namespace Primitives
