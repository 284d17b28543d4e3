#include "corvane/TranslatePkcs11Exception.h"

#include "corvane/Exceptions.h"
#include "kestova/pkcs11/Exceptions.h"
#include "utils/Translations.h"

#include <array>
#include <string>

namespace Corvane {

namespace {

namespace p11 = kestova::pkcs11;

using Matcher = bool (*)(const p11::Pkcs11Exception&);
using Raiser = void (*)(const p11::Pkcs11Exception&, std::string text);

struct Translation {
    Matcher matches;
    const char* messageId;
    Raiser raise;
};

template <class Wrapper>
bool isA(const p11::Pkcs11Exception& caught)
{
    return dynamic_cast<const Wrapper*>(&caught) != nullptr;
}

// Product classes whose constructor sets the code itself, or that carry none.
template <class Product>
[[noreturn]] void raiseOwnCode(const p11::Pkcs11Exception&, std::string text)
{
    throw Product(std::move(text));
}

template <class Product>
[[noreturn]] void raiseWrapperCode(const p11::Pkcs11Exception& caught, std::string text)
{
    throw Product(std::move(text), caught.code());
}

// One row per wrapper class the user can act on, grouped by what the user can do about it.
const std::array<Translation, 18> kTranslations{{
    {isA<p11::TokenNotPresentException>, "Token not present", raiseOwnCode<TokenNotPresent>},
    {isA<p11::DeviceRemovedException>, "Token removed", raiseOwnCode<TokenNotPresent>},
    {isA<p11::TokenNotRecognizedException>, "Token not recognized", raiseOwnCode<TokenNotPresent>},
    {isA<p11::UserNotLoggedInException>, "Not logged in", raiseOwnCode<NotLoggedInException>},
    {isA<p11::PinIncorrectException>, "PIN-code incorrect", raiseOwnCode<WrongPinError>},
    {isA<p11::UserPinNotInitializedException>, "PIN-code not initialized", raiseOwnCode<WrongPinError>},
    {isA<p11::PinLockedException>, "PIN-code blocked", raiseOwnCode<PinLockedError>},
    {isA<p11::PinLenRangeException>, "New PIN-code has invalid length", raiseWrapperCode<BadNewPinException>},
    {isA<p11::PinInvalidException>, "New PIN-code is invalid", raiseWrapperCode<BadNewPinException>},
    {isA<p11::PinTooWeakException>, "PIN-code too weak", raiseWrapperCode<BadNewPinException>},
    {isA<p11::PinInHistoryException>, "This PIN-code has already been used", raiseWrapperCode<BadNewPinException>},
    {isA<p11::InappropriatePinException>, "New PIN-code does not comply with PIN-code policy",
     raiseWrapperCode<BadNewPinException>},
    {isA<p11::UserTooManyTypesException>, "Too many simultaneously logged users",
     raiseWrapperCode<TokenSessionCount>},
    {isA<p11::SessionCountException>, "Too many sessions already open", raiseWrapperCode<TokenSessionCount>},
    {isA<p11::SessionParallelNotSupportedException>, "Parallel sessions not supported",
     raiseWrapperCode<TokenSessionCount>},
    {isA<p11::TokenWriteProtectedException>, "Token is write protected", raiseOwnCode<TokenWriteProtected>},
    {isA<p11::DeviceErrorException>, "Token device error", raiseWrapperCode<TokenCritical>},
    {isA<p11::GeneralErrorException>, "Token general error", raiseWrapperCode<TokenCritical>},
}};

}  // namespace

void translatePkcs11Exception()
{
    try {
        throw;
    } catch (const p11::Pkcs11Exception& caught) {
        for (const Translation& row : kTranslations) {
            if (row.matches(caught))
                row.raise(caught, translateText(row.messageId));
        }
        throw;
    }
}

}  // namespace Corvane
