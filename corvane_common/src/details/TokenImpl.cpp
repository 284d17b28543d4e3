/*
 * Carries out PIN, log-in and token information requests for one token over a single session that
 * is opened on first need and then reused. Log-in and log-out run under a task lock, and a wrong
 * PIN is reported with the number of attempts left where the token model can tell it. Wrapper
 * exceptions go through translatePkcs11Exception first; an outer handler then refines some of the
 * translated errors, such as a refused new PIN, with details asked from the token. Changing or
 * unblocking a PIN requires that the matching role is already logged in.
 */
#include "corvane/details/TokenImpl.h"

#include "TokenObjectTemplates.h"
#include "TokenTaskMutexes.h"

#include "corvane/Exceptions.h"
#include "corvane/TranslatePkcs11Exception.h"
#include "kestova/pkcs11/Exceptions.h"
#include "utils/Translations.h"

#include <boost/format.hpp>

#include <stdexcept>
#include <string_view>

namespace Corvane::details {

namespace p11 = kestova::pkcs11;
using p11::AttributeOf;
using p11::AttributeType;

namespace {

constexpr CK_RV kPinLenRange = 0xA2;             // CKR_PIN_LEN_RANGE
constexpr CK_RV kInappropriatePin = 0x8000000A;  // the maker's PIN-policy refusal

// The wrapper takes PINs as byte views: the PIN never leaves its SecureString.
std::string_view pinBytes(const SecureString& pin)
{
    return {pin.data(), pin.size()};
}

// Builds the tail of a wrong-PIN message: 3 gives ". 3 attempts left" and 1 gives ". 1 attempt
// left".
std::string attemptsSuffix(unsigned long attempts)
{
    return ". " + std::to_string(attempts) + (attempts > 1 ? " attempts left" : " attempt left");
}

// Relies on the order of the enumerators: a model declared between kestovaVanta2 and kestovaSero
// counts as the maker's and is asked for the extended token information.
bool isMakerModel(p11::TokenModel model)
{
    return model >= p11::TokenModel::kestovaVanta2 && model <= p11::TokenModel::kestovaSero;
}

}  // namespace

// The mutex lookup reads module_ and token_, not the parameters, which have been moved from by
// then. Members are initialised in the order of their declaration, so these two must stay declared
// before taskMutex_.
TokenImpl::TokenImpl(std::shared_ptr<p11::Pkcs11> module, std::shared_ptr<p11::Token> token)
    : module_(std::move(module)),
      token_(std::move(token)),
      taskMutex_(tokenTaskMutex(module_->libraryHandle(), token_->slotId()))
{
}

// The session closes before the wrapper token and the module are let go.
TokenImpl::~TokenImpl()
{
    session_.reset();
}

// The session has to be read-write: sessionStateIs is asked for the userRW and soRW states, and
// PKCS #11 does not let the administrator log in over a read-only session.
void TokenImpl::ensureSession() const
{
    if (!session_)
        session_.emplace(token_->openSession(CKF_RW_SESSION));
}

bool TokenImpl::sessionStateIs(p11::SessionState state)
{
    try {
        // Without a session the answer is false and none is opened, so a log-in made through
        // another session goes unseen until ensureSession() has run.
        return session_ && session_->getState() == state;
    } catch (...) {
        // There is no return after this call, so translatePkcs11Exception must leave by throwing.
        // The other value-returning methods here depend on that too.
        translatePkcs11Exception();
    }
}

std::string TokenImpl::tokenId()
{
    try {
        return token_->getName();
    } catch (...) {
        translatePkcs11Exception();
    }
}

std::string TokenImpl::modulePath()
{
    return token_->libraryPath();
}

CK_SLOT_ID TokenImpl::slotId()
{
    return token_->slotId();
}

p11::TokenModel TokenImpl::model()
{
    try {
        ensureSession();
        return token_->getModel(*session_);
    } catch (...) {
        translatePkcs11Exception();
    }
}

CK_ULONG TokenImpl::minPinLength()
{
    try {
        return token_->getTokenInfo().ulMinPinLen;
    } catch (...) {
        translatePkcs11Exception();
    }
}

// Reads the minimum from the token's PIN-policy feature object. Anything but one such object is a
// general error, while an object without the minimum-length attribute means that the policy is not
// supported.
unsigned char TokenImpl::pinPolicyMinLength()
{
    try {
        ensureSession();
        const std::vector<p11::Object> found = session_->findObjects(p11::AttributeMap(
            AttributeOf<AttributeType::class_>(p11::ObjectClass::hwFeature),
            AttributeOf<AttributeType::hwFeatureType>(p11::HwFeatureType::vendorPinPolicy)));
        if (found.size() != 1)
            throw std::runtime_error(translateText("Token general error"));
        const p11::AttributeMap read = found.front().getAttributes(
            {AttributeType::vendorSupportedTokenInterface,
             AttributeType::vendorSupportCommonStorageTechnologies,
             AttributeType::vendorSupportAdditionalStoragesCount, AttributeType::vendorPinPolicyMinLength});
        const auto* minLength = readAttribute<AttributeType::vendorPinPolicyMinLength>(read);
        if (minLength == nullptr)
            throw PinPolicyNotSupported(translateText("PIN-code policy is not supported on token"));
        return minLength->value();
    } catch (...) {
        translatePkcs11Exception();
    }
}

CK_ULONG TokenImpl::maxPinLength()
{
    try {
        return token_->getTokenInfo().ulMaxPinLen;
    } catch (...) {
        translatePkcs11Exception();
    }
}

bool TokenImpl::isUserPinToBeChanged()
{
    try {
        return (token_->getTokenInfo().flags & CKF_USER_PIN_TO_BE_CHANGED) != 0;
    } catch (...) {
        translatePkcs11Exception();
    }
}

bool TokenImpl::isUserLoggedIn()
{
    return sessionStateIs(p11::SessionState::userRW);
}

bool TokenImpl::isAdminLoggedIn()
{
    return sessionStateIs(p11::SessionState::soRW);
}

TokenTaskLock TokenImpl::lockTasks()
{
    return TokenTaskLock(*taskMutex_);
}

// A log-in that the token holds already may be another token object's (the state is the
// process's, seen through every session) and proves nothing about this PIN: it is ended, and the
// PIN goes to the token every time.
void TokenImpl::putPinToToken(const SecureString& pin, p11::UserType type)
{
    // Callers must hold the task lock and have called ensureSession(), because session_ is used
    // below without a check.
    if (isUserLoggedIn() || isAdminLoggedIn())
        endLogIn();
    try {
        session_->login(pinBytes(pin), type);
    } catch (const p11::Pkcs11Exception& refused) {
        const CK_RV code = refused.code();
        // Only these two codes lead to a second try. Any other refusal, a wrong PIN included, is
        // passed on at once, so one call does not spend two attempts on the same wrong PIN.
        if (code != CKR_USER_ALREADY_LOGGED_IN && code != CKR_USER_ANOTHER_ALREADY_LOGGED_IN)
            throw;
        // A log-in made since by a caller that does not take the task lock.
        endLogIn();
        session_->login(pinBytes(pin), type);
    }
}

void TokenImpl::endLogIn()
{
    try {
        session_->logout();
    } catch (const p11::UserNotLoggedInException&) {
        // Ended meanwhile through another session: what was wanted.
    }
}

void TokenImpl::userLogin(const SecureString& pin)
{
    // Held until the attempts have been read as well, so another task that takes the lock cannot
    // change the counter between the refusal and the report.
    const TokenTaskLock oneTaskAtATime = lockTasks();
    try {
        try {
            ensureSession();
            putPinToToken(pin, p11::UserType::user);
        } catch (...) {
            translatePkcs11Exception();
        }
    } catch (const WrongPinError& wrongPin) {
        // The inner try has turned the token's refusal into WrongPinError by now. With 2 attempts
        // left the text gains ". 2 attempts left", with 0 the error becomes PinLockedError, and
        // with no count the original is rethrown unchanged.
        const std::optional<unsigned long> attempts = userPinAttemptsLeft();
        if (!attempts)
            throw;
        if (*attempts == 0)
            throw PinLockedError(std::string(wrongPin.what()) + ". " + translateText("PIN-code blocked"));
        throw WrongPinError(wrongPin.what() + attemptsSuffix(*attempts));
    }
}

void TokenImpl::adminLogin(const SecureString& pin)
{
    const TokenTaskLock oneTaskAtATime = lockTasks();
    try {
        try {
            ensureSession();
            putPinToToken(pin, p11::UserType::so);
        } catch (...) {
            translatePkcs11Exception();
        }
    } catch (const WrongPinError& wrongPin) {
        const std::optional<unsigned long> attempts = adminPinAttemptsLeft();
        if (!attempts)
            throw;
        throw WrongPinError(wrongPin.what() + attemptsSuffix(*attempts));
    }
}

// An administrator log-in is left alone: it ends with the session.
void TokenImpl::logout()
{
    const TokenTaskLock oneTaskAtATime = lockTasks();
    // With no session open both checks are false, so session_ is not touched and the call does
    // nothing.
    if (isUserLoggedIn() && !isAdminLoggedIn())
        session_->logout();
}

void TokenImpl::adminLogout()
{
    const TokenTaskLock oneTaskAtATime = lockTasks();
    if (isAdminLoggedIn())
        session_->logout();
}

// The source of the count depends on the model. An empty result means that the model offers none
// here, which is different from 0, a blocked PIN.
std::optional<unsigned long> TokenImpl::userPinAttemptsLeft()
{
    const p11::TokenModel tokenModel = model();
    if (isMakerModel(tokenModel))
        return token_->getTokenInfoExtended().userPinAttemptsLeft();
    if (tokenModel == p11::TokenModel::jaCartaGost2) {
        const p11::JcGostPinInfo info = token_->getJcGostPinInfo();
        const std::uint64_t limit = info.userPinAttemptLimit();
        const std::uint64_t used = info.userPinAttemptsUsed();
        // The values are unsigned, so used is compared first: limit 10 and used 3 give 7, while
        // used 11 gives 0 instead of wrapping to a huge number.
        return used > limit ? 0 : limit - used;
    }
    if (tokenModel == p11::TokenModel::jaCartaLaser)
        return token_->getJcPinInfo(p11::UserType::user).attemptsLeft();
    return std::nullopt;
}

std::optional<unsigned long> TokenImpl::adminPinAttemptsLeft()
{
    const p11::TokenModel tokenModel = model();
    if (isMakerModel(tokenModel))
        return token_->getTokenInfoExtended().adminPinAttemptsLeft();
    if (tokenModel == p11::TokenModel::jaCartaLaser)
        return token_->getJcPinInfo(p11::UserType::so).attemptsLeft();
    // jaCartaGost2 ends here too: its count is read for the user PIN only.
    return std::nullopt;
}

void TokenImpl::requireAdminLoggedIn()
{
    if (!isAdminLoggedIn())
        throw NotLoggedInException(translateText("Not logged in"));
}

void TokenImpl::setUserPin(const SecureString& newPin)
{
    try {
        try {
            requireAdminLoggedIn();
            session_->initPin(pinBytes(newPin));
        } catch (...) {
            translatePkcs11Exception();
        }
    } catch (const BadNewPinException& refused) {
        pinPolicyError(refused, newPin);
    }
}

void TokenImpl::unblockUserPin()
{
    try {
        requireAdminLoggedIn();
        session_->unblockUserPin();
    } catch (...) {
        translatePkcs11Exception();
    }
}

void TokenImpl::unblockUserPinBySlot()
{
    try {
        requireAdminLoggedIn();
        // Goes through the token wrapper instead of the session, yet the administrator check above
        // still depends on this object's session being open.
        token_->jcUnblockUserPin();
    } catch (...) {
        translatePkcs11Exception();
    }
}

void TokenImpl::changeUserPin(const SecureString& newPin, const SecureString& oldPin)
{
    try {
        try {
            if (!isUserLoggedIn())
                throw NotLoggedInException(translateText("Not logged in"));
            session_->setPin(pinBytes(newPin), pinBytes(oldPin));
        } catch (...) {
            translatePkcs11Exception();
        }
    } catch (const NotLoggedInException&) {
        // Refused while logged in as user: only the administrator may change this PIN.
        if (isUserLoggedIn())
            throw UserCantChangePin(translateText("PIN-code can only be changed by the Administrator"));
        throw;
    } catch (const BadNewPinException& refused) {
        pinPolicyError(refused, newPin);
    }
}

// A refusal is restated from the token's limits where they explain it; asking the token for them
// must not hide the refusal, so any failure there keeps the original exception.
void TokenImpl::pinPolicyError(const BadNewPinException& caught, const SecureString& newPin)
{
    // The text is prepared inside the try but thrown after it, as the catch-all would otherwise
    // swallow the improved exception and throw the plain one. Both ways out of this method throw.
    std::optional<std::string> text;
    try {
        text = refusalText(caught.code(), newPin.size());
    } catch (...) {
        throw BadNewPinException(caught);
    }
    if (text)
        throw BadNewPinException(std::move(*text), caught.code());
    throw BadNewPinException(caught);
}

std::optional<std::string> TokenImpl::refusalText(CK_RV code, std::size_t newPinLength)
{
    // With token limits of 6 and 32 the message says "between 6 and 32 characters".
    if (code == kPinLenRange)
        return (boost::format(translateText("PIN-code length must be between %1% and %2% characters")) %
                minPinLength() % maxPinLength())
            .str();
    if (code == kInappropriatePin) {
        // Widened from unsigned char, which boost::format would print as a character instead of a
        // number.
        const unsigned minimum = pinPolicyMinLength();
        // A minimum of 6 explains the refusal of a 4-byte PIN. For an 8-byte PIN some other rule
        // was broken, so no text is returned and the original exception stands.
        if (newPinLength < minimum)
            return (boost::format(
                        translateText("New PIN-code does not match PIN-code policy: PIN-code must contain "
                                      "at least %1% characters")) %
                    minimum)
                .str();
    }
    return std::nullopt;
}

}  // namespace Corvane::details
