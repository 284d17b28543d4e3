// The greeter program that LightDM starts, as the log-in screen or, with the lock hint, as the
// screen locker of a running session.
#include "MainWindow.h"

#include "GuiLogger.h"

#include "corvane/Application.h"
#include "corvane/Logger.h"
#include "kestova/pkcs11/ScopeGuard.h"

#include <QApplication>
#include <QTimer>

#include <malloc.h>

#include <chrono>
#include <exception>
#include <memory>

namespace {

// The greeter stays up for hours after a start that passes through many large short-lived
// blocks (the picture decoded at full size, its scaled copies, the blur). Blocks of this size
// and more get pages of their own that go back to the system when freed; glibc would otherwise
// raise this threshold after the first such block and keep the next ones in the heap for good.
constexpr int kOwnPagesFrom = 256 * 1024;
// Long enough for the first screen to be painted and the first token list to be shown.
constexpr std::chrono::milliseconds kStartSettled{500};

void returnFreedStartMemory() { malloc_trim(0); }

}  // namespace

int main(int argc, char** argv)
{
    mallopt(M_MMAP_THRESHOLD, kOwnPagesFrom);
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
        window.fitToDesktop();
        window.show();
        // Without a window manager (LightDM runs greeters without one) no window is made active,
        // and no key would reach a field until a click: the window takes the keyboard itself.
        window.activateWindow();
        QTimer::singleShot(kStartSettled, &returnFreedStartMemory);
        return application.exec();
    } catch (const std::exception& e) {
        Corvane::Logger::instance().error(std::string("The greeter stopped: ") + e.what());
    } catch (...) {
        Corvane::Logger::instance().error("The greeter stopped on an unknown failure");
    }
    return 1;
}
