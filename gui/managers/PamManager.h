#pragma once

#include <QObject>
#include <QString>

namespace Managers {

// The PAM conversation as Qt signals and slots; the log-in manager is its only user.
class PamManager : public QObject {
    Q_OBJECT

signals:
    void errorReceived(const QString& message);
    void messageReceived(const QString& message);
    void requestReceived(const QString& request);
    void loginFailed();
    void successLogin();

public slots:
    // The first answer after startAuthentication is the user name; later ones answer prompts.
    virtual void respond(const QString& answer) = 0;
    virtual void startAuthentication() = 0;
    virtual void cancelAuthentication() = 0;
    virtual void cancelAuthtokChange() = 0;
    virtual void setSessionHint(const QString& session) = 0;
    virtual void startSession() {}
};

}  // namespace Managers
