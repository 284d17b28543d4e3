// LightDM's headers first: GLib names a structure member "signals", which Qt defines as a macro.
#include <lightdm.h>

#include "PamManagerGreeter.h"

#include "CallbackGuard.h"
#include "SecureText.h"
#include "utils/Files.h"

#include "corvane/Logger.h"

namespace Managers {

namespace {

QString fromUtf8(const char* text) { return text ? QString::fromUtf8(text) : QString(); }

}  // namespace

PamManagerGreeter::PamManagerGreeter(LightDMGreeter* greeter, std::filesystem::path lastSessionFile)
    : greeter_(greeter), lastSessionFile_(std::move(lastSessionFile))
{
    // Each handler gets `this` as its last argument, and the destructor disconnects by the same
    // pointer: a further signal connected with it needs no clean-up of its own.
    g_signal_connect_data(greeter_, "show-message", G_CALLBACK(&PamManagerGreeter::onShowMessage), this, nullptr,
                          GConnectFlags(0));
    g_signal_connect_data(greeter_, "authentication-complete",
                          G_CALLBACK(&PamManagerGreeter::onAuthenticationComplete), this, nullptr, GConnectFlags(0));
    g_signal_connect_data(greeter_, "show-prompt", G_CALLBACK(&PamManagerGreeter::onShowPrompt), this, nullptr,
                          GConnectFlags(0));
}

// The connection may outlive the bridge: a later signal must not reach a destroyed object.
PamManagerGreeter::~PamManagerGreeter() { g_signal_handlers_disconnect_by_data(greeter_, this); }

// The first answer after a start or a cancel is taken as the user name and opens the conversation;
// later ones answer its prompts. inProgress_ alone tells the two apart.
void PamManagerGreeter::respond(const QString& answer)
{
    const SecureString text = toSecureUtf8(answer);
    if (inProgress_) {
        lightdm_greeter_respond(greeter_, text.c_str(), nullptr);
    } else {
        lightdm_greeter_authenticate(greeter_, text.c_str(), nullptr);
        inProgress_ = true;
    }
}

void PamManagerGreeter::startAuthentication()
{
    lightdm_greeter_cancel_authentication(greeter_, nullptr);
    // Cleared before the emit: a slot that answers at once must reach the authenticate branch of
    // respond(), not answer the conversation just cancelled.
    inProgress_ = false;
    emit requestReceived(QStringLiteral("username:"));
}

void PamManagerGreeter::cancelAuthentication()
{
    lightdm_greeter_cancel_authentication(greeter_, nullptr);
    inProgress_ = false;
}

void PamManagerGreeter::cancelAuthtokChange() { cancelAuthentication(); }

void PamManagerGreeter::setSessionHint(const QString& session)
{
    // Kept in memory before the file is tried, so a failed write loses the choice for the next
    // log-in but not for this one.
    session_ = session;
    try {
        writeFileContents(lastSessionFile_, session.toStdString());
    } catch (const std::exception&) {
        Corvane::Logger::instance().info("Can't save last user session");
    }
}

void PamManagerGreeter::startSession()
{
    CORVANE_DEBUG("Starting session with hint=" + session_.toStdString());
    GError* error = nullptr;
    // A named copy, since constData() points into it and must stay valid during the call.
    const QByteArray session = session_.toUtf8();
    if (!lightdm_greeter_start_session_sync(greeter_, session.constData(), &error)) {
        if (error) {
            CORVANE_DEBUG(error->message);
            g_error_free(error);
        }
        // Reported even when LightDM gave no error object.
        emit loginFailed();
    }
}

bool PamManagerGreeter::isLoggedIn()
{
    CORVANE_DEBUG("checking for user status...");
    return lightdm_greeter_get_is_authenticated(greeter_);
}

// Success depends on LightDM's state alone, failure also on inProgress_: the completion of a
// cancelled conversation is dropped. The flag stays set here, so until a start or a cancel
// respond() goes on answering instead of authenticating.
void PamManagerGreeter::onAuthComplete()
{
    if (isLoggedIn()) {
        CORVANE_DEBUG("User was authenticated.");
        emit successLogin();
    } else if (inProgress_) {
        emit loginFailed();
    }
}

// Does nothing without a running conversation, so one failure is reported once. The flag falls
// before loginFailed, which lets a slot begin anew; the guard keeps a slot's exception inside this
// noexcept method.
void PamManagerGreeter::failRunningConversation() noexcept
{
    if (!inProgress_)
        return;
    lightdm_greeter_cancel_authentication(greeter_, nullptr);
    inProgress_ = false;
    Gui::runGuarded("PamManagerGreeter::failRunningConversation", [this] { emit loginFailed(); });
}

// Relayed whatever inProgress_ says; a null text arrives as an empty string.
void PamManagerGreeter::onShowPrompt(LightDMGreeter*, const char* text, int, void* bridge)
{
    auto* self = static_cast<PamManagerGreeter*>(bridge);
    Gui::runGuarded(
        "show-prompt", [&] { emit self->requestReceived(fromUtf8(text)); },
        [self] { self->failRunningConversation(); });
}

void PamManagerGreeter::onShowMessage(LightDMGreeter*, const char* text, int type, void* bridge)
{
    auto* self = static_cast<PamManagerGreeter*>(bridge);
    Gui::runGuarded(
        "show-message",
        [&] {
            // A message still delivered after a cancel belongs to no conversation on the screen.
            if (!self->inProgress_)
                return;
            if (type == LIGHTDM_MESSAGE_TYPE_INFO)
                emit self->messageReceived(fromUtf8(text));
            else if (type == LIGHTDM_MESSAGE_TYPE_ERROR)
                emit self->errorReceived(fromUtf8(text));
        },
        [self] { self->failRunningConversation(); });
}

void PamManagerGreeter::onAuthenticationComplete(LightDMGreeter*, void* bridge)
{
    auto* self = static_cast<PamManagerGreeter*>(bridge);
    Gui::runGuarded(
        "authentication-complete", [self] { self->onAuthComplete(); }, [self] { self->failRunningConversation(); });
}

}  // namespace Managers
