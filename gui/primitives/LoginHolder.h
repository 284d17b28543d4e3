#pragma once

#include "TokenDesc.h"

#include <QString>
#include <QStringList>
#include <QWidget>

#include <optional>

namespace Primitives {

class LoginDisabledInfo;
class LoginTokenInfo;
class PasswordBox;
class PromptedDialogLineEdit;
class StackedWidget;

// The right-hand part of the log-in panel: the account (typed, chosen or fixed) and the PIN or
// password field, or the reasons why the chosen token cannot be used.
class LoginHolder : public QWidget {
    Q_OBJECT
public:
    // Keys of the secret stack's pages.
    static constexpr quint64 kSecretPage = 1;
    static constexpr quint64 kDisabledPage = 2;

    static LoginHolder* createLoginAndPasswordForm(const QStringList& users, QWidget* parent);
    static LoginHolder* createPasswordForm(const QString& user, bool deviceRequired, QWidget* parent);
    static LoginHolder* createPinForm(const TokenDesc& token, const QString& user, QWidget* parent);
    static LoginHolder* createLoginAndPinForm(const TokenDesc& token, const QStringList& users, QWidget* parent);

    // The reasons why the token cannot be used for log-in (by this user, when one is given), or
    // null when there are none.
    static LoginDisabledInfo* createDisabledInfo(const TokenDesc& token, std::optional<QString> user);

    QString login() const;
    QString secret() const;
    void setSecretError(const QString& message);
    void clearSecret();
    // Puts the keyboard focus on the PIN or password field, when the form shows one.
    void focusSecret();
    // Puts the keyboard focus on the first field that still waits for input: the login while it
    // is empty, else the PIN or password. False when it has none, and while the form is not
    // shown: a hidden field would take the keys unseen.
    bool focusFirstField();
    void setLoginError(const QString& message);
    void clearErrors();

signals:
    void loginRequested();
    void userSelected(QString username);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    explicit LoginHolder(QWidget* parent);

    void addSecretStack(const QString& title);
    bool showsSecret() const;
    void onAccountChanged(const TokenDesc& token);

    PromptedDialogLineEdit* loginField = nullptr;
    LoginTokenInfo* loginInfo = nullptr;
    StackedWidget* secretStack = nullptr;
    PasswordBox* passwordBox = nullptr;
    LoginTokenInfo* tokenSummary = nullptr;
};

}  // namespace Primitives
