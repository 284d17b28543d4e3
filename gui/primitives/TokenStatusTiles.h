#pragma once

#include <QWidget>

namespace Primitives {

// Shown below the "Login and password" tile when no token is connected.
class TokenNotInserted : public QWidget {
    Q_OBJECT
public:
    explicit TokenNotInserted(QWidget* parent);
};

// Shown below the tiles when the PKCS#11 modules are missing, so tokens cannot be seen.
class Pkcs11NotFound : public QWidget {
    Q_OBJECT
public:
    explicit Pkcs11NotFound(QWidget* parent);
};

}  // namespace Primitives
