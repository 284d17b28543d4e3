#pragma once

#include "PamManager.h"
#include "PromptClassifier.h"
#include "Username.h"

#include <QObject>
#include <QString>

#include <memory>
#include <optional>

namespace Managers {

// Drives the PAM conversation for the screens: classifies each prompt that the bridge relays,
// answers it from what the user entered, and reports the outcome.
class LoginManager : public QObject {
    Q_OBJECT

public:
    // The kind of secret prompt the stored secret may answer.
    enum SecretKind : int { Pin = 0, Password = 1 };

    explicit LoginManager(std::shared_ptr<PamManager> bridge);
    ~LoginManager() override;

    // Starts a log-in, or answers the prompt that waits for the user.
    void login(const Username& user, const QString& secret, int expectedKind, const std::optional<QString>& tokenId);
    // Supplies the data of a secret change that PAM asked for.
    void changeAuthToken(const Username& user, const QString& oldSecret, const QString& newSecret,
                         const QString& confirmation);
    // Opens the session of the conversation that succeeded last; nothing for any other.
    void startSession();
    void cancelAuthtokChange();
    // Abandons the running conversation for good (its screen gave way to another): everything
    // stored for it, its error included, is forgotten and LightDM cancels it.
    void cancel();
    // Ends an attempt that timed out, before any page waits for the user: LightDM cancels the
    // conversation, everything stored for it is forgotten, and whatever LightDM still reports of it
    // (success, failure, prompts, messages) is ignored until the next log-in starts.
    void endTimedOutAttempt();
    bool noRegenerationInProgress() const;

signals:
    void loginFailed(const QString& message);
    void successLogin();
    void errorReceived(const QString& message);
    void passwordChangeRequested();

public slots:
    void setSessionHint(QString userSession);
    // The screens' time-out: ends the attempt (endTimedOutAttempt), then reports its failure
    // with the given text.
    void interrupt(const QString& message);

private:
    enum RegenerationState : int { NoRegeneration = 0, RegenerationStarted = 1, RegenerationFinished = 2 };
    // Idle: none started yet, or PAM failed the last one. Live: started by login. Succeeded: its
    // session may start, once. SessionRequested: only the session's own failure to start is news.
    // Abandoned: the screen gave it up (time-out, cancel): LightDM's late news of it changes nothing.
    enum class Conversation { Idle, Live, Succeeded, SessionRequested, Abandoned };

    // By value: login passes the pending prompt itself, which answering drops.
    void handleRequest(QString request);
    void answerRequest(PromptKind kind, const QString& request);
    void answerSecretRequest(const QString& request);
    void handleMessage(const QString& message);
    void answerGreeter(const QString& answer, const std::optional<QString>& label);
    void sendEmptyAnswer();
    void resetState();
    void reportStoredError();
    void onPamRequest(const QString& request);
    void onPamMessage(const QString& message);
    void onPamLoginFailed();
    void onPamError(const QString& message);
    void onPamSuccess();
    void reportFailure();
    // Forgets what is stored for the conversation and, once, has LightDM cancel it.
    void abandon();
    // Whether LightDM's news belongs to a conversation the screen still follows.
    bool followsConversation(const char* news) const;

    std::optional<QString> pendingPrompt_;
    std::optional<Username> user_;
    std::optional<QString> secret_;
    std::optional<QString> oldSecret_;
    std::optional<QString> newSecret_;
    std::optional<QString> confirmation_;
    std::optional<QString> tokenId_;
    int expectedSecretKind_ = Pin;
    std::optional<QString> error_;
    int regenerationState_ = NoRegeneration;
    std::shared_ptr<PamManager> bridge_;
    bool secretChange_ = false;
    bool regenerationFailed_ = false;
    Conversation conversation_ = Conversation::Idle;
};

}  // namespace Managers
