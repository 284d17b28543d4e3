#pragma once

#include <QWidget>

typedef struct _LightDMGreeter LightDMGreeter;

class BaseWidget;
class QKeyEvent;
class QVBoxLayout;

namespace Managers {
class KeyBoardManager;
class LoginManager;
class PowerOffManagerGreeter;
class UserManager;
}  // namespace Managers

namespace Utils {
class TokenMonitor;
namespace Network {
class Monitor;
}
}  // namespace Utils

// The greeter's one top-level window: the connection to the LightDM daemon, the session
// services, and the screen that LightDM's lock hint asks for (the lock screen, which can hand
// over to the greeter screen, or the greeter screen).
class MainWindow : public QWidget {
    Q_OBJECT

public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    // False when there is no LightDM daemon to talk to: then nothing else was built and the
    // program must end, since such a window could log no one in.
    bool isConnected() const { return greeter != nullptr; }

    BaseWidget* createLockScreenWidget();
    BaseWidget* createGreeterWidget();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    bool connectToDaemon();
    void buildScreen();
    void switchToGreeter(BaseWidget* lockScreen);

    LightDMGreeter* greeter = nullptr;
    Managers::KeyBoardManager* keyboardManager = nullptr;
    Managers::LoginManager* loginManager = nullptr;
    Managers::UserManager* usersManager = nullptr;
    Managers::PowerOffManagerGreeter* powerOffManager = nullptr;
    Utils::TokenMonitor* tokenMonitor = nullptr;
    Utils::Network::Monitor* networkMonitor = nullptr;
    QVBoxLayout* layout_ = nullptr;
};
