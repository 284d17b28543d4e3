#pragma once

#include <QWidget>

class QLabel;

namespace Primitives {

// The fixed account and token of a log-in form: a token row (model name, id) above a user row
// (user, "User is logged in"), each hidden until it is filled.
class LoginTokenInfo : public QWidget {
    Q_OBJECT
public:
    // One row: a text at the left and a grey text at the right.
    class Item : public QWidget {
    public:
        explicit Item(QWidget* parent);

        QLabel* left;
        QLabel* right;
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
