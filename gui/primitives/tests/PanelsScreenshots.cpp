// Renders every form, dialog page and popup of the log-in panels over the screen background,
// for a person to look at; it checks only that each picture shows something.

#include "ActionBarGreeter.h"
#include "BackgroundWidget.h"
#include "ChangeAuthTokenWidget.h"
#include "LoginHolder.h"
#include "LoginVariants.h"
#include "NetworkList.h"
#include "PanelsTestSupport.h"
#include "PopupButton.h"
#include "ShutdownList.h"
#include "UnblockPinWidget.h"
#include "WindowManagerList.h"

#include <QComboBox>
#include <QDir>
#include <QPainter>

#include <memory>

namespace {

using namespace PanelsTest;
using namespace Primitives;

// Width in pixels of the background left visible on each side of a widget, so a 320x240 form makes
// a 368x288 picture. Origin of the drawing, clip region and picture size in onBackground() all
// depend on it together.
constexpr int kPad = 24;

// The screen background, scaled once for all pictures.
const QImage& screenBackground()
{
    // The image is made on the first call, not at program start, because a widget can be built
    // only once the fixture has created the application. The widget is gone after the grab; only
    // its picture is kept.
    static const QImage image = [] {
        BackgroundWidget background(nullptr);
        background.resize(1280, 1024);
        return background.grab().toImage();
    }();
    return image;
}

// The widget with its children over a piece of the screen background, clipped to its window
// shape when it has one; the window background of a top-level widget is left out, as on screen.
QImage onBackground(QWidget* widget)
{
    // Only a shown widget lays out what changed since it was built.
    const bool wasHidden = widget->isHidden();
    widget->show();
    // Runs the pending layout and show events, so that the size read below is the final one.
    QCoreApplication::processEvents();
    // processEvents() does not carry out deleteLater(), so children already replaced would still
    // be drawn without this line.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const QSize size = widget->size();
    // The copy is taken from the top-left corner of the 1280x1024 background; whatever part of a
    // larger widget reaches beyond it gets zero pixels instead of the picture.
    QImage image = screenBackground().copy(0, 0, size.width() + 2 * kPad, size.height() + 2 * kPad);
    QPainter painter(&image);
    // An empty mask means that the widget has no shape of its own. Setting it as the clip would
    // hide the whole widget, so it is skipped; a real mask is in widget coordinates and has to
    // move by the same margin as the drawing.
    if (!widget->mask().isEmpty())
        painter.setClipRegion(widget->mask().translated(kPad, kPad));
    widget->render(&painter, QPoint(kPad, kPad), QRegion(), QWidget::DrawChildren);
    // A widget that was already on the screen stays there. The greeter's bar relies on this, since
    // its popups are opened after its own picture is taken.
    if (wasHidden)
        widget->hide();
    return image;
}

// Compares each pixel with the top-left one and stops at the first that differs; only a picture of
// one single colour counts as showing nothing.
bool showsSomething(const QImage& image)
{
    const QRgb first = image.pixel(0, 0);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) != first)
                return true;
    return false;
}

// The checks are EXPECT, not ASSERT, so one bad picture is reported by name and the rest of the
// gallery is still written. Pictures with the same name overwrite each other, so names must be
// unique.
void save(const QImage& image, const QString& name)
{
    QDir().mkpath(PANELS_SCREENSHOT_DIR);
    const QString path = QString(PANELS_SCREENSHOT_DIR) + "/panels-" + name + ".png";
    EXPECT_TRUE(showsSomething(image)) << name.toStdString();
    EXPECT_TRUE(image.save(path)) << path.toStdString();
}

// The default QSize is invalid (-1 by -1), which selects the widget's own preferred size. Pass a
// size for widgets whose width is normally set by their parent, or whose current geometry must be
// kept.
void shoot(QWidget* widget, const QString& name, QSize size = {})
{
    if (size.isValid())
        widget->resize(size);
    else
        widget->adjustSize();
    save(onBackground(widget), name);
}


void shootLoginVariants()
{
    LoginVariants empty;
    shoot(&empty, "variants-empty");

    LoginVariants tokens;
    // The booleans after the id are hasAccounts and userPinBlocked: the first and third tokens
    // have accounts, while the second has none and a blocked user PIN.
    tokens.setTokens({token(0, "0A1B2C3D", true), token(4, "0123456789-GOST", false, true), token(6, "17554321", true)},
                     QString("0A1B2C3D"), false);
    shoot(&tokens, "variants-tokens");

    LoginVariants missing;
    missing.setTokens({token(5, "9988-PKI")}, std::nullopt, true);
    shoot(&missing, "variants-pkcs11-missing");
}

void shootLoginForms()
{
    const QSize formSize(320, 240);
    const TokenDesc usable = token(1, "0A1B2C3D", true, false, false, {{"alice", -1}, {"bob", 12}});

    std::unique_ptr<LoginHolder> password(LoginHolder::createLoginAndPasswordForm({"alice", "bob"}, nullptr));
    shoot(password.get(), "form-login-password", formSize);
    // The errors are set on the form already shot clean, so the two pictures can be compared side
    // by side.
    password->setLoginError("Enter login");
    password->setSecretError("Enter password");
    shoot(password.get(), "form-login-password-errors", formSize);

    std::unique_ptr<LoginHolder> pin(LoginHolder::createLoginAndPinForm(usable, {"alice", "bob"}, nullptr));
    shoot(pin.get(), "form-login-pin", formSize);
    // The form is shot before and after its first entry is chosen.
    TestSupport::requireChild<QComboBox>(pin.get())->setCurrentIndex(0);
    shoot(pin.get(), "form-login-pin-expired", formSize);

    std::unique_ptr<LoginHolder> disabled(
        LoginHolder::createLoginAndPinForm(token(4, "0123456789-GOST", false, true, true), {}, nullptr));
    shoot(disabled.get(), "form-token-disabled", formSize);

    std::unique_ptr<LoginHolder> lockPassword(LoginHolder::createPasswordForm("alice", false, nullptr));
    shoot(lockPassword.get(), "form-lock-password", formSize);

    std::unique_ptr<LoginHolder> lockDevice(LoginHolder::createPasswordForm("alice", true, nullptr));
    shoot(lockDevice.get(), "form-lock-device-required", formSize);

    std::unique_ptr<LoginHolder> lockPin(LoginHolder::createPinForm(usable, "bob", nullptr));
    shoot(lockPin.get(), "form-lock-pin", formSize);

    std::unique_ptr<LoginHolder> lockDomainUser(
        LoginHolder::createPinForm(usable, "administrator.of.the.branch@moscow.region.example.org", nullptr));
    shoot(lockDomainUser.get(), "form-lock-pin-long-user", formSize);
}

void shootSecretChangeDialog()
{
    // One dialog per mode is led through its states in order, and each picture builds on the state
    // left by the one before.
    for (int mode : {0, 1}) {
        const QString prefix = mode == 0 ? "change-password-" : "change-pin-";
        ChangeAuthTokenWidget dialog(mode, nullptr);
        shoot(&dialog, prefix + "input");
        // Both fields are still empty, so the request is refused and the input page stays, now
        // with an error. That is why the waiting page is opened directly below.
        dialog.requestPinChange();
        shoot(&dialog, prefix + "input-error");
        dialog.showPage(ChangeAuthTokenWidget::WaitingPage);
        shoot(&dialog, prefix + "waiting");
        dialog.succeed();
        shoot(&dialog, prefix + "success");
        dialog.fail("Authentication token manipulation error");
        shoot(&dialog, prefix + "failure");
        // Goes back to the input page with the text given to fail() under the first field, which
        // is what this picture shows.
        dialog.retry();
        shoot(&dialog, prefix + "retry");
        // showTimeout() returns only after a key is pressed, so the key press must be queued
        // before the call or the run would hang there.
        pressKeyWhenAsked();
        (void)dialog.showTimeout(mode == 0 ? "Operation took longer\nthan expected. Please\ntry again."
                                     : "PIN-code change took more time\nthan expected. Please,\ntry again");
        shoot(&dialog, prefix + "timeout");
    }
}

void shootUnblockDialog()
{
    UnblockPinWidget dialog(nullptr);
    shoot(&dialog, "unblock-input");
    dialog.onUnblockBtnClicked();
    shoot(&dialog, "unblock-input-error");
    // These replace the errors of the empty form with reported ones, under two fields at once.
    dialog.setAdminError("Wrong administrator PIN-code, 9 attempts left");
    dialog.setNewPinError("PIN-code is too short");
    shoot(&dialog, "unblock-input-reported-errors");
    // Only pages that return at once are in this loop. The device page waits for a key inside
    // showPage(), so it comes last with a key press queued ahead of it.
    for (const auto& [page, name] : {std::pair<quint64, QString>{UnblockPinWidget::WaitingPage, "waiting"},
                                     {UnblockPinWidget::SuccessPage, "success"},
                                     {UnblockPinWidget::FailurePage, "failure"}}) {
        dialog.showPage(page);
        shoot(&dialog, "unblock-" + name);
    }
    pressKeyWhenAsked();
    dialog.showPage(UnblockPinWidget::DevicePage);
    shoot(&dialog, "unblock-device");
}

void shootActionBarsAndPopups()
{
    Primitives::LockerActionBar locker("ru", nullptr);
    shoot(&locker, "actionbar-locker");

    const ConnectionList networks{{"Office cable", 1, 0, false},
                                  {"Guest Wi-Fi", 2, 1, false},
                                  {"Home", 2, 2, false},
                                  {"Cafe", 2, 1, true}};
    ActionBarGreeter bar("us", {"gnome", "xfce", "openbox"}, "xfce", networks, WiFiOn, nullptr);
    bar.setGeometry(100, 100, 600, 48);
    bar.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&bar));
    // Passing the current size keeps the 600x48 geometry, which adjustSize() would replace.
    shoot(&bar, "actionbar-greeter", bar.size());

    // Buttons and popups are paired by index: 0 network, 1 sessions, 2 shutdown. findChildren()
    // follows the order of the bar's children, so a button added or moved in the bar needs the
    // same change in the list below.
    const QList<PopupButton*> buttons = bar.findChildren<PopupButton*>();
    const std::pair<QWidget*, QString> popups[] = {
        {bar.networkList(), "network"}, {bar.windowManagerList(), "sessions"}, {bar.shutdownList(), "shutdown"}};
    for (int i = 0; i < 3; ++i) {
        buttons[i]->setPopupWidgetActive(true);
        EXPECT_TRUE(QTest::qWaitForWindowExposed(popups[i].first));
        QTest::qWait(200);  // the Wi-Fi switch slides on
        // save() is called directly, because shoot() would resize the open popup.
        save(onBackground(popups[i].first), "popup-" + popups[i].second);
        buttons[i]->setPopupWidgetActive(false);
    }

    // Shutdown refused by the system's policy, reboot allowed.
    QObject::connect(bar.shutdownList(), &Primitives::ShutdownList::opened,
                     [list = bar.shutdownList()] { list->setActionsAvailable(false, true); });
    // Opening the list runs the handler connected above, which comes after the loop so that the
    // ordinary shutdown picture is taken without it.
    buttons[2]->setPopupWidgetActive(true);
    EXPECT_TRUE(QTest::qWaitForWindowExposed(bar.shutdownList()));
    save(onBackground(bar.shutdownList()), "popup-shutdown-refused");
    buttons[2]->setPopupWidgetActive(false);

    Primitives::LockerActionBar latam("latam", nullptr);
    shoot(&latam, "actionbar-locker-latam");

    NetworkList unavailable({}, WiFiOff, nullptr);
    unavailable.setErrorMsg("NetworkManager is unavailable");
    shoot(&unavailable, "popup-network-unavailable");

    NetworkList empty({}, NoWiFiDevice, nullptr);
    shoot(&empty, "popup-network-empty");
}

using Screenshots = WindowTest;

// One process for the whole gallery: each picture costs little next to starting the X server.
TEST_F(Screenshots, Gallery)
{
    shootLoginVariants();
    shootLoginForms();
    shootSecretChangeDialog();
    shootUnblockDialog();
    shootActionBarsAndPopups();
}

}  // namespace
