/*
 * Builds the account and secret side of a log-in form in one of four layouts and answers for it
 * afterwards. Each factory creates only the child widgets its layout needs and leaves the other
 * pointers null, so the remaining methods test those pointers to learn what the form contains. A
 * form that is blocked from the start gets a panel of reasons and no secret stack. Where the
 * account can change on a token, each change instead switches the stack between the secret field
 * and an expiry panel.
 */
#include "LoginHolder.h"

#include "GuiParams.h"
#include "LoginDisabledInfo.h"
#include "LoginTokenInfo.h"
#include "PasswordBox.h"
#include "PromptedDialogLineEdit.h"
#include "StackedWidget.h"
#include "TokenModel.h"
#include "Translation.h"

#include "corvane/CertificateExpiryWarning.h"

#include <QKeyEvent>
#include <QVBoxLayout>

namespace Primitives {
namespace {

constexpr int kExpiredDays = -1;

// An account that the token does not list counts as not expired, and so does a day count other
// than exactly -1.
bool certificateExpired(const TokenDesc& token, const QString& user)
{
    const auto account = token.accounts.constFind(user);
    return account != token.accounts.constEnd() && *account == kExpiredDays;
}

QString expiredCertificateText()
{
    return QString::fromStdString(Corvane::certificateExpiryWarning(kExpiredDays).value_or(std::string()));
}

bool unblockingSupported(int model)
{
    // Unblocking works on the brand's own models and on JaCarta PKI.
    const auto value = static_cast<unsigned>(model);
    // The cast turns a negative model into a huge number, so one comparison bounds both ends: 0 to
    // 3 and 5 pass, while 4, 6 and -1 do not.
    return value <= 5 && value != 4;
}

}  // namespace

LoginHolder::LoginHolder(QWidget* parent)
    : QWidget(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(GuiParams::scaled(12));
    layout->setContentsMargins(0, 0, 0, 0);
}

// Sets secretStack and passwordBox together, so a form has either both or neither. It appends to
// the layout made by the constructor, so the moment of the call decides the field's place on the
// form.
void LoginHolder::addSecretStack(const QString& title)
{
    secretStack = new StackedWidget(this);
    passwordBox = new PasswordBox(title);
    secretStack->addPage(kSecretPage, passwordBox);
    layout()->addWidget(secretStack);
}

LoginHolder* LoginHolder::createLoginAndPasswordForm(const QStringList& users, QWidget* parent)
{
    auto* holder = new LoginHolder(parent);
    holder->loginField = new PromptedDialogLineEdit(translateToQString("Login"), users, false, holder);
    holder->layout()->addWidget(holder->loginField);
    holder->addSecretStack(translateToQString("Password"));
    return holder;
}

LoginHolder* LoginHolder::createPasswordForm(const QString& user, bool deviceRequired, QWidget* parent)
{
    auto* holder = new LoginHolder(parent);
    holder->loginInfo = new LoginTokenInfo(holder);
    holder->loginInfo->setUser(user);
    holder->layout()->addWidget(holder->loginInfo);
    if (deviceRequired)
        holder->layout()->addWidget(
            new LoginDisabledInfo({translateToQString("The required device is not connected")}, holder));
    else
        holder->addSecretStack(translateToQString("Password"));
    return holder;
}

LoginHolder* LoginHolder::createPinForm(const TokenDesc& token, const QString& user, QWidget* parent)
{
    auto* holder = new LoginHolder(parent);
    holder->loginInfo = new LoginTokenInfo(holder);
    holder->loginInfo->setUser(user);
    holder->loginInfo->setToken(tokenModelName(token.model), token.id);
    holder->layout()->addWidget(holder->loginInfo);
    // The user is known here, so an expired certificate is among the reasons that keep the PIN
    // field off the form.
    if (LoginDisabledInfo* reasons = createDisabledInfo(token, user))
        holder->layout()->addWidget(reasons);
    else
        holder->addSecretStack(translateToQString("PIN-code"));
    return holder;
}

LoginHolder* LoginHolder::createLoginAndPinForm(const TokenDesc& token, const QStringList& users, QWidget* parent)
{
    auto* holder = new LoginHolder(parent);
    // Kept in tokenSummary and not in loginInfo: login() prefers loginInfo, whose user row is not
    // filled here, and would then never reach the login field.
    holder->tokenSummary = new LoginTokenInfo(holder);
    holder->tokenSummary->setToken(tokenModelName(token.model), token.id);
    holder->layout()->addWidget(holder->tokenSummary);
    // No account is chosen yet, so only reasons that concern the token itself count; expiry is
    // checked for each account in onAccountChanged().
    if (LoginDisabledInfo* reasons = createDisabledInfo(token, std::nullopt)) {
        holder->layout()->addWidget(reasons);
        return holder;
    }
    holder->loginField = new PromptedDialogLineEdit(translateToQString("Login"), users, true, holder);
    holder->layout()->addWidget(holder->loginField);
    holder->addSecretStack(translateToQString("PIN-code"));
    // The lambda holds its own copy of the token, since the reference passed in may be gone when
    // an account changes. The handler uses secretStack, so the stack has to be added before this.
    connect(holder->loginField, &PromptedDialogLineEdit::itemChanged, holder,
            [holder, token] { holder->onAccountChanged(token); });
    return holder;
}

void LoginHolder::onAccountChanged(const TokenDesc& token)
{
    emit userSelected(login());
    if (!certificateExpired(token, login())) {
        secretStack->setPage(kSecretPage);
        return;
    }
    // Built on first need and then reused, as its text does not depend on the account.
    if (!secretStack->page(kDisabledPage))
        secretStack->addPage(kDisabledPage, new LoginDisabledInfo({expiredCertificateText()}));
    // A PIN typed before this account was chosen must not wait unseen behind the panel.
    passwordBox->clear();
    secretStack->setPage(kDisabledPage);
}

// The panel is returned without a parent, so the caller has to give it one, here by adding it to a
// layout. The admin PIN and unblocking matter only once the user PIN is blocked: both PINs blocked
// on model 4 give three reasons, the admin PIN alone gives none.
LoginDisabledInfo* LoginHolder::createDisabledInfo(const TokenDesc& token, std::optional<QString> user)
{
    QStringList reasons;
    if (token.userPinBlocked) {
        reasons << translateToQString("User PIN-code is blocked");
        if (token.adminPinBlocked)
            reasons << translateToQString("Admin PIN-code is blocked");
        if (!unblockingSupported(token.model))
            reasons << translateToQString("Unblocking is not available on %1").arg(tokenModelName(token.model));
    }
    if (!token.hasAccounts)
        reasons << translateToQString("No accounts present");
    if (user && certificateExpired(token, *user))
        reasons << expiredCertificateText();
    return reasons.isEmpty() ? nullptr : new LoginDisabledInfo(reasons);
}

QString LoginHolder::login() const
{
    if (loginInfo)
        return loginInfo->userName();
    if (loginField)
        return loginField->text();
    return QString();
}

bool LoginHolder::showsSecret() const
{
    return secretStack && secretStack->currentKey() == kSecretPage;
}

// Text on a page that is not in front is withheld, so it cannot be submitted for an account whose
// expiry panel is showing.
QString LoginHolder::secret() const
{
    return showsSecret() ? passwordBox->text() : QString();
}

void LoginHolder::setSecretError(const QString& message)
{
    if (showsSecret())
        passwordBox->setError(message);
}

void LoginHolder::clearSecret()
{
    // Cleared whichever page shows, so that no secret survives behind another page.
    if (passwordBox)
        passwordBox->clear();
}

void LoginHolder::focusSecret()
{
    if (passwordBox && showsSecret())
        passwordBox->focusField();
}

bool LoginHolder::focusFirstField()
{
    if (!isVisible())
        return false;
    if (loginField && loginField->text().isEmpty()) {
        loginField->focusField();
        return true;
    }
    if (!passwordBox || !showsSecret())
        return false;
    passwordBox->focusField();
    return true;
}

void LoginHolder::setLoginError(const QString& message)
{
    if (loginField)
        loginField->setError(message);
}

void LoginHolder::clearErrors()
{
    if (loginField)
        loginField->clearError();
    if (showsSecret())
        passwordBox->clearError();
}

void LoginHolder::keyPressEvent(QKeyEvent* event)
{
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // Enter arrives here when the focused child leaves the event unaccepted. While a panel of
    // reasons shows, secret() is empty and nothing is requested.
    if (enter && !login().isEmpty() && !secret().isEmpty())
        emit loginRequested();
    QWidget::keyPressEvent(event);
}

}  // namespace Primitives
