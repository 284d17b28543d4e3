// LightDM's headers first: GLib names a structure member "signals", which Qt defines as a macro.
#include <lightdm.h>

#include "MainWindow.h"

#include "GreeterWidget.h"
#include "LockScreenWidget.h"

#include "Common.h"
#include "CommonKeyboardManager.h"
#include "FocusMark.h"
#include "GuiLogger.h"
#include "LoginManager.h"
#include "NetworkMonitor.h"
#include "PamManagerGreeter.h"
#include "PowerOffManagerGreeter.h"
#include "TokenMonitor.h"
#include "Username.h"
#include "UsersManagerGreeter.h"

#include "corvane/Application.h"
#include "corvane/Logger.h"

#include <QGuiApplication>
#include <QScreen>
#include <QThreadPool>
#include <QTimer>
#include <QVBoxLayout>

#include <memory>
#include <stdexcept>

namespace {

void installLogger(const char* name)
{
    Corvane::Logger::setInstance(std::make_unique<Gui::GuiLogger>(name));
}

}  // namespace

MainWindow::MainWindow(QWidget* parent) : QWidget(parent) {}

bool MainWindow::start()
{
    if (!connectToDaemon())
        return false;
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    // The window takes the desktop's size, whatever the screen's layout would ask for: a
    // minimum size from it would keep the window larger than a desktop that shrank.
    layout_->setSizeConstraint(QLayout::SetNoConstraint);
    keyboardManager = createKeyboardManager();
    loginManager = std::make_unique<Managers::LoginManager>(createPamBridge());
    tokenMonitor = new Utils::TokenMonitor(this);
    networkMonitor = new Utils::Network::Monitor(this);
    Primitives::FocusMark::followFocus();
    buildScreen();
    followScreens();
    return true;
}

void MainWindow::followScreens()
{
    // Each report only starts the fit, which runs once the change is over: a screen being
    // removed may still be listed while its removal is reported.
    refit_ = new QTimer(this);
    refit_->setSingleShot(true);
    refit_->setInterval(0);
    connect(refit_, &QTimer::timeout, this, &MainWindow::fitToDesktop);
    connect(qApp, &QGuiApplication::screenAdded, this, [this](QScreen* screen) {
        followScreen(screen);
        refit_->start();
    });
    connect(qApp, &QGuiApplication::screenRemoved, refit_, qOverload<>(&QTimer::start));
    connect(qApp, &QGuiApplication::primaryScreenChanged, refit_, qOverload<>(&QTimer::start));
    for (QScreen* screen : QGuiApplication::screens())
        followScreen(screen);
}

// A screen's geometry (the desktop widget's resized signal only relays it) and the desktop's.
void MainWindow::followScreen(QScreen* screen)
{
    connect(screen, &QScreen::geometryChanged, refit_, qOverload<>(&QTimer::start), Qt::UniqueConnection);
    connect(screen, &QScreen::virtualGeometryChanged, refit_, qOverload<>(&QTimer::start), Qt::UniqueConnection);
}

DesktopPlacement MainWindow::desktopPlacement() const { return placeOnCurrentDesktop(); }

void MainWindow::fitToDesktop()
{
    placement_ = desktopPlacement();
    setGeometry(placement_.window);
    if (screen_)
        screen_->setContentArea(placement_.content);
}

// Without a daemon the window could log no one in: it says so in the log and builds nothing.
bool MainWindow::connectToDaemon()
{
    LightDMGreeter* candidate = lightdm_greeter_new();
    if (!candidate) {
        Corvane::Logger::instance().error("Cannot create the LightDM greeter object");
        return false;
    }
    GError* error = nullptr;
    if (!lightdm_greeter_connect_to_daemon_sync(candidate, &error)) {
        Corvane::Logger::instance().error(std::string("Cannot connect to the LightDM daemon: ") +
                                          (error ? error->message : "no reason given"));
        if (error)
            g_error_free(error);
        g_object_unref(candidate);
        return false;
    }
    greeter = candidate;
    return true;
}

bool MainWindow::lockHint() const { return lightdm_greeter_get_lock_hint(greeter); }

QString MainWindow::selectUserHint() const
{
    const char* hint = lightdm_greeter_get_select_user_hint(greeter);
    return hint ? QString::fromUtf8(hint) : QString();
}

std::shared_ptr<Managers::PamManager> MainWindow::createPamBridge()
{
    return std::make_shared<Managers::PamManagerGreeter>(greeter);
}

std::unique_ptr<Managers::KeyBoardManager> MainWindow::createKeyboardManager()
{
    return std::make_unique<Managers::CommonKeyboardManager>();
}

std::unique_ptr<Managers::UserManager> MainWindow::createUsersManager()
{
    return std::make_unique<Managers::UsersManagerGreeter>(greeter);
}

std::shared_ptr<Managers::PowerOffManager> MainWindow::createPowerOffManager()
{
    return std::make_shared<Managers::PowerOffManagerGreeter>();
}

void MainWindow::buildScreen()
{
    BaseWidget* screen = nullptr;
    if (lockHint()) {
        installLogger("lightdm-lockscreen");
        try {
            screen = createLockScreenWidget();
            auto* lockScreen = static_cast<LockScreenWidget*>(screen);
            connect(lockScreen, &LockScreenWidget::switchToGreeterRequested, this,
                    [this, lockScreen] { switchToGreeter(lockScreen); });
        } catch (...) {
            delete screen;
            CORVANE_DEBUG("Cannot determine user for screen-locker");
            installLogger("lightdm-greeter");
            screen = createGreeterWidget();
        }
    } else {
        installLogger("lightdm-greeter");
        screen = createGreeterWidget();
    }
    layout_->addWidget(screen);
    screen_ = screen;
    screen_->setContentArea(placement_.content);
}

BaseWidget* MainWindow::createLockScreenWidget()
{
    const QString hint = selectUserHint();
    if (hint.isEmpty())
        throw std::runtime_error("Can't get lock screen username");
    const Username user = Username::fromQString(hint);
    tokenMonitor->setUser(user);
    auto screen =
        std::make_unique<LockScreenWidget>(user, loginManager.get(), keyboardManager.get(), tokenMonitor, nullptr);
    screen->initWidget();
    return screen.release();
}

BaseWidget* MainWindow::createGreeterWidget()
{
    tokenMonitor->resetUser();
    usersManager = createUsersManager();
    powerOffManager = createPowerOffManager();
    auto* screen = new GreeterWidget(loginManager.get(), keyboardManager.get(), usersManager.get(),
                                     powerOffManager.get(), tokenMonitor, networkMonitor, nullptr);
    screen->initWidget();
    return screen;
}

// The lock screen leaves for good: it must neither answer the log-in manager's outcomes nor
// start a session beside the greeter screen, and the locked user's conversation ends with it
// (the next user's name would otherwise answer its waiting prompt).
void MainWindow::switchToGreeter(BaseWidget* lockScreen)
{
    for (QObject* manager : std::initializer_list<QObject*>{loginManager.get(), keyboardManager.get(), tokenMonitor})
        disconnect(manager, nullptr, lockScreen, nullptr);
    lockScreen->disconnect();
    loginManager->cancel();
    BaseWidget* greeterScreen = createGreeterWidget();
    delete layout_->replaceWidget(lockScreen, greeterScreen, Qt::FindChildrenRecursively);
    screen_ = greeterScreen;
    screen_->setContentArea(placement_.content);
    lockScreen->hide();
    lockScreen->deleteLater();
}

void MainWindow::keyPressEvent(QKeyEvent* event)
{
    if (keyboardManager)
        Managers::handleLayoutShortcut(event, keyboardManager.get());
}

MainWindow::~MainWindow()
{
    // Pool tasks use the application object and its tokens: they end before it goes.
    QThreadPool::globalInstance()->waitForDone();
    Corvane::Application::release();
    // The screens go before the services they use.
    delete screen_;
    powerOffManager.reset();
    usersManager.reset();
    loginManager.reset();
    keyboardManager.reset();
    if (greeter)
        g_object_unref(greeter);
}
