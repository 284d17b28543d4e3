#pragma once

#include "DesktopPlacement.h"

#include <QWidget>

#include <memory>

typedef struct _LightDMGreeter LightDMGreeter;

class BaseWidget;
class QKeyEvent;
class QScreen;
class QTimer;
class QVBoxLayout;

namespace Managers {
class KeyBoardManager;
class LoginManager;
class PamManager;
class PowerOffManager;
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

    // Connects to the daemon and builds the screen. False when there is no LightDM daemon to
    // talk to: then nothing else was built and the program must end, since such a window could
    // log no one in.
    bool start();

    BaseWidget* createLockScreenWidget();
    BaseWidget* createGreeterWidget();
    // The lock screen or the greeter screen, whichever is shown.
    BaseWidget* currentScreen() const { return screen_; }
    // Covers the whole desktop again and lays the screen out on its primary monitor. Runs by
    // itself on every change of the monitors once the window is started.
    void fitToDesktop();

protected:
    void keyPressEvent(QKeyEvent* event) override;

    // LightDM's side of the window, which a test replaces with its own.
    virtual bool connectToDaemon();
    virtual bool lockHint() const;
    // The user whose session is locked; empty when LightDM names none.
    virtual QString selectUserHint() const;
    virtual std::shared_ptr<Managers::PamManager> createPamBridge();
    virtual std::unique_ptr<Managers::KeyBoardManager> createKeyboardManager();
    virtual std::unique_ptr<Managers::UserManager> createUsersManager();
    // Shared, as its interface cannot be destroyed through: the owner holds the concrete type.
    virtual std::shared_ptr<Managers::PowerOffManager> createPowerOffManager();
    // The monitors as the windowing system reports them.
    virtual DesktopPlacement desktopPlacement() const;

private:
    void buildScreen();
    void switchToGreeter(BaseWidget* lockScreen);
    void followScreens();
    void followScreen(QScreen* screen);

    LightDMGreeter* greeter = nullptr;
    std::unique_ptr<Managers::KeyBoardManager> keyboardManager;
    std::unique_ptr<Managers::LoginManager> loginManager;
    std::unique_ptr<Managers::UserManager> usersManager;
    std::shared_ptr<Managers::PowerOffManager> powerOffManager;
    Utils::TokenMonitor* tokenMonitor = nullptr;
    Utils::Network::Monitor* networkMonitor = nullptr;
    QVBoxLayout* layout_ = nullptr;
    BaseWidget* screen_ = nullptr;
    // Several reports of one change (a screen's geometry, the desktop's, the primary) give one fit.
    QTimer* refit_ = nullptr;
    DesktopPlacement placement_;
};
