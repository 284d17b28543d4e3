#pragma once

#include <QWidget>

class QLabel;

namespace Primitives {

class ElidedLabel;

// The fixed account and token of a log-in form: a token row (model name, id) above a user row
// (user, "User is logged in"), each hidden until it is filled.
class LoginTokenInfo : public QWidget {
    Q_OBJECT
public:
    // One row: a text at the left and a grey text at the right. The left text is cut with an
    // ellipsis where it would reach the right one (long domain accounts), whole in its tooltip.
    class Item : public QWidget {
    public:
        explicit Item(QWidget* parent);

        void setTexts(const QString& leftText, const QString& rightText);
        QString leftText() const;

        QLabel* left;
        QLabel* right;

    private:
        ElidedLabel* leftElided;
    };

    explicit LoginTokenInfo(QWidget* parent = nullptr);

    void setToken(const QString& modelName, const QString& id);
    void setUser(const QString& user);
    QString userName() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Item* tokenRow;
    Item* userRow;
};

}  // namespace Primitives
