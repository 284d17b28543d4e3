/*
 * Answers the prompts of a PAM conversation with the credentials the screens hand over, and passes
 * its outcome back to them as signals. Credentials are stored first; each prompt from the bridge
 * is then classified and answered from the matching value, and one that cannot be answered yet
 * waits in pendingPrompt_ for the next login() or changeAuthToken(). The conversation_ state
 * decides which reports still count: login() makes it Live, a success allows one startSession(),
 * and an abandoned conversation ignores late news. Secrets are moved out of their members when
 * used and released right after the answer.
 */
#include "LoginManager.h"

#include "CallbackGuard.h"
#include "SecureText.h"
#include "Translation.h"

#include "corvane/Logger.h"

// Each debug line carries the location of its own call.
#define LOGIN_DEBUG(text) CORVANE_DEBUG(QString(text).toStdString())

namespace Managers {

namespace {

// Kept untranslated, because onPamError() looks for both this text and its translation.
const char* const regenerationFailedText = translatable("Strong password regeneration failed");

// Moves a kept secret out, so that the caller holds the one reference and can wipe it.
QString takeSecret(std::optional<QString>& kept)
{
    QString secret = kept ? std::move(*kept) : QString();
    // Moving the string out leaves the optional engaged, so without the reset an emptied secret
    // would still count as present.
    kept.reset();
    return secret;
}

}  // namespace

LoginManager::LoginManager(std::shared_ptr<PamManager> bridge) : bridge_(std::move(bridge))
{
    connect(bridge_.get(), &PamManager::requestReceived, this, &LoginManager::onPamRequest);
    connect(bridge_.get(), &PamManager::messageReceived, this, &LoginManager::onPamMessage);
    connect(bridge_.get(), &PamManager::errorReceived, this, &LoginManager::onPamError);
    connect(bridge_.get(), &PamManager::loginFailed, this, &LoginManager::onPamLoginFailed);
    connect(bridge_.get(), &PamManager::successLogin, this, &LoginManager::onPamSuccess);
}

// Gives up this object's share of the bridge while the other members still exist.
LoginManager::~LoginManager() { bridge_.reset(); }

void LoginManager::login(const Username& user, const QString& secret, int expectedKind,
                         const std::optional<QString>& tokenId)
{
    regenerationFailed_ = false;
    user_ = user;
    secret_ = secret;
    expectedSecretKind_ = expectedKind;
    tokenId_ = tokenId;
    secretChange_ = false;
    regenerationState_ = NoRegeneration;
    // Set before the bridge is called, so that a report arriving during the call already counts as
    // belonging to this attempt.
    conversation_ = Conversation::Live;
    // A prompt left over from before is answered in the running conversation; a new one starts
    // only when none waits.
    if (pendingPrompt_)
        handleRequest(*pendingPrompt_);
    else
        bridge_->startAuthentication();
}

// With no prompt waiting, the values stay stored until the next request asks for them. The old
// secret is stored twice, as PAM may ask for it by an ordinary password prompt or by one for the
// old password.
void LoginManager::changeAuthToken(const Username& user, const QString& oldSecret, const QString& newSecret,
                                   const QString& confirmation)
{
    user_ = user;
    secret_ = oldSecret;
    oldSecret_ = oldSecret;
    newSecret_ = newSecret;
    confirmation_ = confirmation;
    secretChange_ = false;
    if (pendingPrompt_)
        handleRequest(*pendingPrompt_);
}

void LoginManager::startSession()
{
    // A screen that gave way while its success page waited must not open the session.
    if (conversation_ != Conversation::Succeeded) {
        LOGIN_DEBUG("No session for an abandoned conversation");
        return;
    }
    // Leaving Succeeded makes a second call a no-op, and lets onPamLoginFailed() accept a failure
    // to start the session.
    conversation_ = Conversation::SessionRequested;
    bridge_->startSession();
}

void LoginManager::cancelAuthtokChange()
{
    resetState();
    if (conversation_ == Conversation::Abandoned)
        return;  // a time-out told LightDM already
    conversation_ = Conversation::Abandoned;
    bridge_->cancelAuthtokChange();
}

void LoginManager::cancel()
{
    Gui::runGuarded("LoginManager::cancel", [this] {
        LOGIN_DEBUG("Conversation abandoned");
        abandon();
        // Cleared only after abandon(), which reads the flag to choose between cancelling a
        // password change and cancelling an authentication.
        secretChange_ = false;
        regenerationFailed_ = false;
    });
}

void LoginManager::endTimedOutAttempt()
{
    Gui::runGuarded("LoginManager::endTimedOutAttempt", [this] { abandon(); });
}

// True both before a regeneration starts and after it has finished.
bool LoginManager::noRegenerationInProgress() const { return regenerationState_ != RegenerationStarted; }

void LoginManager::setSessionHint(QString userSession)
{
    Gui::runGuarded("LoginManager::setSessionHint", [&] { bridge_->setSessionHint(userSession); });
}

void LoginManager::interrupt(const QString& message)
{
    Gui::runGuarded("LoginManager::interrupt", [&] {
        // LightDM is told first: the screens' reaction to the failure may wait for a key, and
        // PAM must not go on (and succeed) meanwhile.
        abandon();
        // Stored after abandon(), which clears error_; reportFailure() then sends it with
        // loginFailed.
        error_ = message;
        reportFailure();
    });
}

void LoginManager::abandon()
{
    resetState();
    error_.reset();
    if (conversation_ == Conversation::Abandoned)
        return;  // LightDM was told already
    // Set before the bridge is told, so that a failure it reports during the cancel call is
    // ignored.
    conversation_ = Conversation::Abandoned;
    if (secretChange_) {
        LOGIN_DEBUG("Interrupted. Failing authtok change");
        bridge_->cancelAuthtokChange();
    } else {
        LOGIN_DEBUG("Interrupted. Failing auth");
        bridge_->cancelAuthentication();
    }
}

// Idle is accepted too, so a prompt that comes before login() or after a failure is kept for the
// next attempt.
bool LoginManager::followsConversation(const char* news) const
{
    if (conversation_ != Conversation::Idle && conversation_ != Conversation::Live) {
        LOGIN_DEBUG(QString("Ignored for a conversation that ended: ") + news);
        return false;
    }
    return true;
}

void LoginManager::onPamRequest(const QString& request)
{
    if (followsConversation("request"))
        handleRequest(request);
}

void LoginManager::onPamMessage(const QString& message)
{
    if (followsConversation("message"))
        handleMessage(message);
}

// Takes a copy, because callers pass *pendingPrompt_, which is reset while the request is being
// answered.
void LoginManager::handleRequest(QString request)
{
    LOGIN_DEBUG("Request(genericMode): " + request);
    pendingPrompt_ = request;
    answerRequest(classifyPrompt(request), request);
    // answerGreeter() clears the prompt, so one still set here waits for input: a user name, or an
    // old or new password nobody has entered yet.
    if (pendingPrompt_) {
        reportStoredError();
        LOGIN_DEBUG("Handle request later");
    }
}

void LoginManager::answerRequest(PromptKind kind, const QString& request)
{
    switch (kind) {
    case PromptKind::UserName:
        if (user_) {
            const QString name = user_->toQString();
            // Each value answers one prompt; a repeated user name prompt waits for the next
            // login().
            user_.reset();
            answerGreeter(name, std::nullopt);
        }
        break;
    case PromptKind::Confirmation:
        if (confirmation_) {
            QString confirmation = takeSecret(confirmation_);
            answerGreeter(confirmation, QStringLiteral("NEW_AUTHTOK_CONFIRM"));
            releaseSecretText(confirmation);
        } else {
            sendEmptyAnswer();
        }
        break;
    case PromptKind::NewSecret:
        secretChange_ = true;
        if (newSecret_) {
            QString newSecret = takeSecret(newSecret_);
            answerGreeter(newSecret, QStringLiteral("NEW_AUTHTOK"));
            releaseSecretText(newSecret);
        } else {
            // The stored error goes out before the screen is asked for a password, and is cleared
            // by that, so handleRequest() does not send it twice.
            reportStoredError();
            emit passwordChangeRequested();
        }
        break;
    case PromptKind::OldSecret:
        secretChange_ = true;
        if (oldSecret_) {
            QString oldSecret = takeSecret(oldSecret_);
            answerGreeter(oldSecret, QStringLiteral("OLD_AUTHTOK"));
            releaseSecretText(oldSecret);
        } else {
            reportStoredError();
            emit passwordChangeRequested();
        }
        break;
    case PromptKind::Secret:
        answerSecretRequest(request);
        break;
    case PromptKind::TokenId:
        // Unlike the secrets, the token id is kept after use, so a repeated prompt gets the same
        // answer until resetState().
        if (tokenId_)
            answerGreeter(*tokenId_, *tokenId_);
        else
            answerGreeter(QString(), QStringLiteral("EMPTY_TOKEN_ID"));
        break;
    case PromptKind::Unknown:
        LOGIN_DEBUG("Unknown request handled.");
        sendEmptyAnswer();
        break;
    }
}

void LoginManager::answerSecretRequest(const QString& request)
{
    if (!secret_) {
        sendEmptyAnswer();
        return;
    }
    const int asked = promptAsksForPin(request) ? Pin : Password;
    // If PAM asks for a password while a PIN was entered, it gets an empty answer and the PIN
    // stays stored for a later prompt.
    if (asked != expectedSecretKind_) {
        answerGreeter(QString(), QStringLiteral("EMPTY"));
        return;
    }
    QString secret = takeSecret(secret_);
    answerGreeter(secret, QStringLiteral("AUTHTOK"));
    releaseSecretText(secret);
}

void LoginManager::handleMessage(const QString& message)
{
    LOGIN_DEBUG("Message(genericMode): " + message);
    if (message == QLatin1String("Strong password regeneration started"))
        regenerationState_ = RegenerationStarted;
    else if (message == QLatin1String("Strong password regeneration finished"))
        regenerationState_ = RegenerationFinished;
}

// The label stands in for the answer in the debug line; without one, as for the user name, the
// answer itself is logged.
void LoginManager::answerGreeter(const QString& answer, const std::optional<QString>& label)
{
    // Reset before respond(), since the bridge may deliver the next prompt within that call and it
    // must not be wiped afterwards.
    pendingPrompt_.reset();
    bridge_->respond(answer);
    LOGIN_DEBUG("Answer(genericMode): " + label.value_or(answer));
}

void LoginManager::sendEmptyAnswer()
{
    LOGIN_DEBUG("Sending empty answer to PAM to reset auth");
    resetState();
    answerGreeter(QString(), QStringLiteral("EMPTY_TO_RESET_AUTH"));
}

// Leaves error_, secretChange_ and conversation_ alone; callers that need those changed do it
// themselves.
void LoginManager::resetState()
{
    user_.reset();
    for (std::optional<QString>* secret : {&secret_, &oldSecret_, &newSecret_, &confirmation_}) {
        QString dropped = takeSecret(*secret);
        releaseSecretText(dropped);
    }
    tokenId_.reset();
    pendingPrompt_.reset();
    regenerationState_ = NoRegeneration;
}

void LoginManager::reportStoredError()
{
    if (!error_)
        return;
    const QString error = *error_;
    // Cleared before the signal, so a slot that leads back here does not report the same error
    // again.
    error_.reset();
    emit errorReceived(error);
}

void LoginManager::onPamSuccess()
{
    // LightDM still reports an authentication that was given up (a slow PAM stack answering
    // after the time-out): that one opens nothing. Nor does a second report of one success.
    if (conversation_ != Conversation::Live) {
        LOGIN_DEBUG("Success of an abandoned conversation ignored");
        return;
    }
    // Set before successLogin goes out, so a slot may call startSession() at once.
    conversation_ = Conversation::Succeeded;
    resetState();  // no secret outlives its conversation
    emit successLogin();
}

void LoginManager::onPamLoginFailed()
{
    // Once it succeeded, the conversation fails only when its session cannot start.
    if (conversation_ == Conversation::Abandoned || conversation_ == Conversation::Succeeded) {
        LOGIN_DEBUG("Failure of an abandoned conversation ignored");
        return;
    }
    // Back to Idle, so that prompts arriving before the next login() are accepted.
    conversation_ = Conversation::Idle;
    reportFailure();
}

void LoginManager::reportFailure()
{
    resetState();
    // resetState() keeps error_, so the last stored text goes out here; without one the signal
    // carries an empty string.
    emit loginFailed(error_.value_or(QString()));
    error_.reset();
    pendingPrompt_.reset();
}

void LoginManager::onPamError(const QString& message)
{
    LOGIN_DEBUG("Error(genericMode): " + message);
    // After a failed regeneration, later errors are dropped until login() or cancel() clears the
    // flag, so they cannot replace that message.
    if (!followsConversation("error") || regenerationFailed_)
        return;
    if (message.contains(translateToQString(regenerationFailedText)) ||
        message.contains(QLatin1String(regenerationFailedText)))
        regenerationFailed_ = true;
    // An empty message keeps the earlier error; otherwise the latest one wins.
    if (!message.isEmpty())
        error_ = gettextToQString("Linux-PAM", message.toUtf8().constData());
}

}  // namespace Managers
