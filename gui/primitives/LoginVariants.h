#pragma once

#include "TokenDesc.h"

#include <QList>
#include <QString>
#include <QWidget>

#include <optional>

namespace Primitives {

class ScrollArea;

// The heading of the log-in variants column, with a separator line below it.
class LoginVariantsLabel : public QWidget {
public:
    explicit LoginVariantsLabel(QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The column of ways to log in: the "Login and password" tile and one tile per connected token,
// exactly one of them checked. It keeps the chosen token across rebuilds of the token list.
class LoginVariants : public QWidget {
    Q_OBJECT
public:
    LoginVariants();

    // Rebuilds the tiles. A token whose id is preselectedId gets checked; else the token chosen
    // before, while it is still listed; else "Login and password".
    void setTokens(const QList<Primitives::TokenDesc>& tokens, std::optional<QString> preselectedId, bool pkcs11Missing);

    // The token of the checked tile, as the last token list described it; empty while
    // "Login and password" is checked.
    std::optional<Primitives::TokenDesc> selectedToken() const;

signals:
    void loginAndPasswordVariantSelected();
    void tokenVariantSelected(Primitives::TokenDesc token);

public slots:
    void onLoginAndPasswordVariantSelected();
    void onTokenVariantSelected(Primitives::TokenDesc token);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ScrollArea* scrollArea;
    std::optional<Primitives::TokenDesc> selection;
};

}  // namespace Primitives
