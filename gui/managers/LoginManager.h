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
    void startSession();
    void cancelAuthtokChange();
    // Abandons the running conversation for good (its screen gave way to another): everything
    // stored for it, its error included, is forgotten and LightDM cancels it.
    void cancel();
    bool noRegenerationInProgress() const;

signals:
    void loginFailed(const QString& message);
    void successLogin();
    void errorReceived(const QString& message);
    void passwordChangeRequested();

public slots:
    void setSessionHint(QString userSession);
    // Fails the running conversation with the given text (the screens' time-out).
    void interrupt(const QString& message);

private:
    enum RegenerationState : int { NoRegeneration = 0, RegenerationStarted = 1, RegenerationFinished = 2 };

    // By value: login passes the pending prompt itself, which answering drops.
    void handleRequest(QString request);
    void answerRequest(PromptKind kind, const QString& request);
    void answerSecretRequest(const QString& request);
    void handleMessage(const QString& message);
    void answerGreeter(const QString& answer, const std::optional<QString>& label);
    void sendEmptyAnswer();
    void resetState();
    void reportStoredError();
    void onPamLoginFailed();
    void onPamError(const QString& message);
    void onPamSuccess();
    void cancelAtLightDm();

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
    // A conversation started by login runs and was neither failed, interrupted nor cancelled:
    // only its success is reported, and only then may a session be started.
    bool conversationLive_ = false;
};

}  // namespace Managers
