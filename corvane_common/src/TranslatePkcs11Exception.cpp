/*
 * Replaces the PKCS#11 wrapper exception being handled with one of the product's own, carrying a
 * translated message. A table pairs wrapper classes with a message and a function that throws the
 * product class, and the first row that matches decides. An exception that no row matches goes on
 * unchanged.
 */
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

// One rule of the table. The message is kept as an untranslated id because the table is built
// before main; translation happens when the row is used. The raise function must throw, since the
// loop that calls it would otherwise go on to the next row.
struct Translation {
    Matcher matches;
    const char* messageId;
    Raiser raise;
};

// The cast also accepts classes derived from Wrapper, so a row for a base class has to come after
// the rows for its derived classes.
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

// Passes the wrapper's code on, so that causes sharing one product class, such as a PIN of bad
// length and one that is too weak, can still be told apart.
template <class Product>
[[noreturn]] void raiseWrapperCode(const p11::Pkcs11Exception& caught, std::string text)
{
    throw Product(std::move(text), caught.code());
}

// One row per wrapper class the user can act on, grouped by what the user can do about it.
const std::array<Translation, 18> kTranslations{{
    {isA<p11::TokenNotPresentException>, translatable("Token not present"), raiseOwnCode<TokenNotPresent>},
    {isA<p11::DeviceRemovedException>, translatable("Token removed"), raiseOwnCode<TokenNotPresent>},
    {isA<p11::TokenNotRecognizedException>, translatable("Token not recognized"),
     raiseOwnCode<TokenNotPresent>},
    {isA<p11::UserNotLoggedInException>, translatable("Not logged in"), raiseOwnCode<NotLoggedInException>},
    {isA<p11::PinIncorrectException>, translatable("PIN-code incorrect"), raiseOwnCode<WrongPinError>},
    {isA<p11::UserPinNotInitializedException>, translatable("PIN-code not initialized"),
     raiseOwnCode<WrongPinError>},
    {isA<p11::PinLockedException>, translatable("PIN-code blocked"), raiseOwnCode<PinLockedError>},
    {isA<p11::PinLenRangeException>, translatable("New PIN-code has invalid length"),
     raiseWrapperCode<BadNewPinException>},
    {isA<p11::PinInvalidException>, translatable("New PIN-code is invalid"),
     raiseWrapperCode<BadNewPinException>},
    {isA<p11::PinTooWeakException>, translatable("PIN-code too weak"), raiseWrapperCode<BadNewPinException>},
    {isA<p11::PinInHistoryException>, translatable("This PIN-code has already been used"),
     raiseWrapperCode<BadNewPinException>},
    {isA<p11::InappropriatePinException>, translatable("New PIN-code does not comply with PIN-code policy"),
     raiseWrapperCode<BadNewPinException>},
    {isA<p11::UserTooManyTypesException>, translatable("Too many simultaneously logged users"),
     raiseWrapperCode<TokenSessionCount>},
    {isA<p11::SessionCountException>, translatable("Too many sessions already open"),
     raiseWrapperCode<TokenSessionCount>},
    {isA<p11::SessionParallelNotSupportedException>, translatable("Parallel sessions not supported"),
     raiseWrapperCode<TokenSessionCount>},
    {isA<p11::TokenWriteProtectedException>, translatable("Token is write protected"),
     raiseOwnCode<TokenWriteProtected>},
    {isA<p11::DeviceErrorException>, translatable("Token device error"), raiseWrapperCode<TokenCritical>},
    {isA<p11::GeneralErrorException>, translatable("Token general error"), raiseWrapperCode<TokenCritical>},
}};

}  // namespace

// Call it only from inside a catch block: the bare throw needs a current exception, and without
// one the program terminates. Exceptions of other types are not caught here and pass straight to
// the caller.
void translatePkcs11Exception()
{
    try {
        throw;
    } catch (const p11::Pkcs11Exception& caught) {
        for (const Translation& row : kTranslations) {
            if (row.matches(caught))
                row.raise(caught, translateText(row.messageId));
        }
        // Rethrows the original object, so its dynamic type is kept.
        throw;
    }
}

}  // namespace Corvane
