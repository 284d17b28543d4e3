// The greeter program that LightDM starts, as the log-in screen or, with the lock hint, as the
// screen locker of a running session.
#include "MainWindow.h"

#include "GuiLogger.h"

#include "corvane/Application.h"
#include "corvane/Logger.h"
#include "kestova/pkcs11/ScopeGuard.h"

#include <QApplication>
#include <QDesktopWidget>

#include <exception>
#include <memory>

int main(int argc, char** argv)
{
    // Runs last, after the window and the Qt application are gone.
    const kestova::pkcs11::ScopeGuard releaseApplication([] { Corvane::Application::release(); });
    Corvane::Logger::setInstance(std::make_unique<Gui::GuiLogger>("lightdm-greeter"));
    try {
        // The screens paint with the raster engine alone; a window that may hold OpenGL would
        // make Qt load Mesa's software renderer (tens of megabytes) for nothing.
        QApplication::setAttribute(Qt::AA_ForceRasterWidgets);
        QApplication application(argc, argv);
        MainWindow window;
        if (!window.start())
            return 1;
        window.resize(QApplication::desktop()->geometry().size());
        window.show();
        return application.exec();
    } catch (const std::exception& e) {
        Corvane::Logger::instance().error(std::string("The greeter stopped: ") + e.what());
    } catch (...) {
        Corvane::Logger::instance().error("The greeter stopped on an unknown failure");
    }
    return 1;
}
