/*
 * Runs the PIN check and the PIN unblocking against a token and turns every outcome into a result
 * value. Both tasks take the token's task lock, end any earlier log-in, do their work and leave
 * nobody logged in. Exceptions are caught inside and stored in the result, with a wrong PIN
 * handled apart from other failures because the attempts left are then worth asking for.
 */
#include "TokenTasks.h"

#include "corvane/Application.h"
#include "corvane/Exceptions.h"
#include "corvane/Token.h"
#include "kestova/pkcs11/ScopeGuard.h"
#include "kestova/pkcs11/Token.h"
#include "utils/Translations.h"

namespace Widgets {

namespace {

using kestova::pkcs11::TokenModel;

// A count the token may be unable to give; a failure to read it counts as not told.
template <typename Read>
std::optional<unsigned long> attemptsOrNothing(Read read) noexcept
{
    try {
        return read();
    } catch (...) {
        return std::nullopt;
    }
}

// The model selects the unblocking call. An unlisted model throws, which the caller stores as the
// error of its result.
void unblockByModel(Corvane::Token& token, TokenModel model)
{
    switch (model) {
    case TokenModel::kestovaVanta2:
    case TokenModel::kestovaVanta3:
    case TokenModel::kestovaZeno:
    case TokenModel::kestovaSero:
        token.unblockUserPin();
        return;
    case TokenModel::jaCartaLaser:
        token.unblockUserPinBySlot();
        return;
    default:
        throw Corvane::CorvaneException("User PIN-code can't be unblocked on this type of tokens");
    }
}

// An id that can't be read counts as a mismatch, so no state change is reported for a token that
// can't be identified.
bool describes(Corvane::Token& token, const std::string& describedId) noexcept
{
    try {
        return token.tokenId() == describedId;
    } catch (...) {
        return false;
    }
}

// The refusal of a wrong administrator PIN, with the attempts left when the token tells them.
UnblockResult wrongAdminPin(Corvane::Token& token, const std::string& describedId)
{
    UnblockResult result;
    // With 2 attempts left the text ends in 2 and nothing is marked blocked; with 0 the PIN is
    // marked blocked; with no count the plain text is used.
    const std::optional<unsigned long> attempts = attemptsOrNothing([&] { return token.adminPinAttemptsLeft(); });
    std::string text = translateText("Incorrect Administrator PIN-code");
    if (attempts) {
        text = translateText("Incorrect Administrator PIN-code. Attempts left: ") + std::to_string(*attempts);
        if (*attempts == 0) {
            result.adminPinBlocked = true;
            // The blocked flag holds for the token that was asked, but the state change is meant
            // for the description on screen, so it needs matching ids.
            if (describes(token, describedId))
                result.change = TokenStateChange::AdminPinBlocked;
        }
    }
    result.error = std::make_exception_ptr(Corvane::WrongPinError(text));
    return result;
}

}  // namespace

PinCheckResult verifyTokenPin(const std::optional<std::string>& tokenId, const SecureString& pin)
{
    PinCheckResult result;
    if (!tokenId)
        return result;
    // Declared outside the try block so that the wrong-PIN handler can still ask it for the
    // attempts left.
    std::shared_ptr<Corvane::Token> token;
    try {
        token = Corvane::Application::instance()->tokenById(*tokenId);
        const Corvane::TokenTaskLock oneTaskAtATime = token->lockTasks();
        // In PKCS#11 a log-in is shared by the application's sessions and a second one is refused,
        // so an earlier log-in must end before this PIN can be tested.
        token->logout();
        token->userLogin(pin);
        token->logout();
    } catch (const Corvane::WrongPinError&) {
        result.error = std::current_exception();
        result.attemptsLeft = attemptsOrNothing([&] { return token->userPinAttemptsLeft(); });
    } catch (...) {
        result.error = std::current_exception();
    }
    return result;
}

UnblockResult unblockUserPin(const std::shared_ptr<Corvane::Token>& token, const SecureString& adminPin,
                             const SecureString& newPin, const std::string& describedId)
{
    try {
        if (!token)
            throw Corvane::TokenNotPresent(translateText("Token not present"));
        const TokenModel model = token->model();
        // Taken before the guard below, so that the administrator log-in ends inside the task.
        const Corvane::TokenTaskLock oneTaskAtATime = token->lockTasks();
        token->logout();
        // Armed before the log-in: whatever fails from here on, no administrator stays logged in.
        const kestova::pkcs11::ScopeGuard endAdminLogin([&] { token->adminLogout(); });
        token->adminLogin(adminPin);
        token->setUserPin(newPin);
        unblockByModel(*token, model);
        UnblockResult result;
        // The PIN is already unblocked here, so a failed id read only leaves the change at None
        // and doesn't turn success into an error.
        if (describes(*token, describedId))
            result.change = TokenStateChange::UserPinUnblocked;
        return result;
    } catch (const Corvane::WrongPinError&) {
        // Unwinding has already ended the administrator log-in and then released the lock, in
        // reverse order of their creation.
        return wrongAdminPin(*token, describedId);
    } catch (...) {
        UnblockResult result;
        result.error = std::current_exception();
        return result;
    }
}

}  // namespace Widgets
