/*
 * Checks that wrapper failures become product exceptions with the right type, text and code, and
 * that other exceptions pass through unchanged. A helper throws, calls the translation from inside
 * the handler, where an exception must be in flight, and records what reaches an outer handler. A
 * table drives the translated cases, and separate tests cover the exceptions that pass and the
 * texts in another language.
 */
#include "corvane/TranslatePkcs11Exception.h"

#include "corvane/Exceptions.h"
#include "kestova/pkcs11/Exceptions.h"
#include "utils/Translations.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <stdexcept>
#include <typeindex>

namespace {

using namespace Corvane;
namespace p11 = kestova::pkcs11;

// What came out of the translation of the exception that `raise` throws.
struct Outcome {
    // A type_index can be stored and compared by value, which a bare type_info cannot.
    std::type_index type;
    std::string text;
    std::optional<unsigned long> code;  // set for PKCS#11 product exceptions only
};

// Two nested try blocks are needed: the inner handler keeps the raised exception current during
// the translation, and the outer one catches what the translation throws.
Outcome translated(const std::function<void()>& raise)
{
    try {
        try {
            raise();
        } catch (...) {
            // Takes no argument and works on the exception being handled, so it has to be called
            // within a handler.
            translatePkcs11Exception();
        }
    } catch (const PkcsException& product) {
        // Tried before the general handler, which would lose the code. Through the reference,
        // typeid gives the dynamic type, so a derived exception is told apart from PkcsException
        // itself.
        return {typeid(product), product.what(), product.code()};
    } catch (const std::exception& other) {
        return {typeid(other), other.what(), std::nullopt};
    }
    ADD_FAILURE() << "nothing was thrown";
    // The type void equals no exception type, so the caller's comparison fails as well.
    return {typeid(void), "", std::nullopt};
}

struct TableRow {
    // The code that goes in, which need not be the one that comes out: 0x32 and 0xE1 both end as
    // 0xE0, and 0x102 ends as 0xA0.
    CK_RV wrapperCode;
    std::type_index product;
    const char* text;
    // Empty for NotLoggedInException, which has no code to report, so a row must say so
    // explicitly.
    std::optional<unsigned long> code;
};

// Wrapper exceptions are raised by their return code, as the wrapper itself raises them.
const TableRow kTable[] = {
    {0xE0, typeid(TokenNotPresent), "Token not present", 0xE0},
    {0x32, typeid(TokenNotPresent), "Token removed", 0xE0},
    {0xE1, typeid(TokenNotPresent), "Token not recognized", 0xE0},
    {0x101, typeid(NotLoggedInException), "Not logged in", std::nullopt},
    {0xA0, typeid(WrongPinError), "PIN-code incorrect", 0xA0},
    {0x102, typeid(WrongPinError), "PIN-code not initialized", 0xA0},
    {0xA4, typeid(PinLockedError), "PIN-code blocked", 0xA4},
    {0xA2, typeid(BadNewPinException), "New PIN-code has invalid length", 0xA2},
    {0xA1, typeid(BadNewPinException), "New PIN-code is invalid", 0xA1},
    {0x1B8, typeid(BadNewPinException), "PIN-code too weak", 0x1B8},
    {0x8000000B, typeid(BadNewPinException), "This PIN-code has already been used", 0x8000000B},
    {0x8000000A, typeid(BadNewPinException), "New PIN-code does not comply with PIN-code policy", 0x8000000A},
    {0x105, typeid(TokenSessionCount), "Too many simultaneously logged users", 0x105},
    {0xB1, typeid(TokenSessionCount), "Too many sessions already open", 0xB1},
    {0xB4, typeid(TokenSessionCount), "Parallel sessions not supported", 0xB4},
    {0xE2, typeid(TokenWriteProtected), "Token is write protected", 0xE2},
    {0x30, typeid(TokenCritical), "Token device error", 0x30},
    {0x05, typeid(TokenCritical), "Token general error", 0x05},
};

TEST(TranslatePkcs11Exception, EachListedWrapperFailureBecomesItsProductException)
{
    for (const TableRow& row : kTable) {
        // Names the failing row by its code in hex, since the rows share one loop.
        SCOPED_TRACE(testing::Message() << "return code 0x" << std::hex << row.wrapperCode);
        const Outcome outcome = translated([&] { p11::throwPkcs11Error(row.wrapperCode); });
        EXPECT_EQ(outcome.type, row.product);
        EXPECT_EQ(outcome.text, row.text);
        EXPECT_EQ(outcome.code, row.code);
    }
}

TEST(TranslatePkcs11Exception, UnlistedWrapperFailuresPassWithTheirOwnText)
{
    // A code outside the table keeps the wrapper's own exception type and its technical text.
    const Outcome sessionInvalid = translated([] { p11::throwPkcs11Error(0xB3); });
    EXPECT_EQ(sessionInvalid.type, std::type_index(typeid(p11::SessionHandleInvalidException)));
    EXPECT_EQ(sessionInvalid.text, "PKCS11: CKR_SESSION_HANDLE_INVALID");

    const Outcome functionFailed = translated([] { p11::throwPkcs11Error(0x06); });
    EXPECT_EQ(functionFailed.type, std::type_index(typeid(p11::FunctionFailedException)));

    // Thrown directly instead of through a return code, to show that wrapper exceptions of this
    // kind pass too.
    const Outcome wrongLength = translated([] { throw p11::WrongAttributeLengthException(); });
    EXPECT_EQ(wrongLength.type, std::type_index(typeid(p11::WrongAttributeLengthException)));
}

TEST(TranslatePkcs11Exception, ProductAndStandardExceptionsPassAsTheSameObject)
{
    // Throwing it copies it, so only type and text are compared here; object identity is checked
    // further down.
    const BadTokenContent original("Bad users description");
    const Outcome product = translated([&] { throw original; });
    EXPECT_EQ(product.type, std::type_index(typeid(BadTokenContent)));
    EXPECT_EQ(product.text, "Bad users description");

    const Outcome standard = translated([] { throw std::out_of_range("index"); });
    EXPECT_EQ(standard.type, std::type_index(typeid(std::out_of_range)));
    EXPECT_EQ(standard.text, "index");

    // The very object in flight, not a copy of it.
    const std::exception* thrown = nullptr;
    // Written out without the helper, which returns only a type and texts. Comparing addresses
    // needs both handlers in view.
    try {
        try {
            throw WrongPinError("PIN-code incorrect (2 attempts left)");
        } catch (const WrongPinError& inFlight) {
            // The handler's reference names the exception object itself. A bare rethrow keeps that
            // object and its address, while throwing a copy would create another.
            thrown = &inFlight;
            translatePkcs11Exception();
        }
    } catch (const WrongPinError& propagated) {
        EXPECT_EQ(&propagated, thrown);
    }
}

TEST(TranslatePkcs11Exception, TextsAreTranslatedInTheGlobalLocale)
{
    // From here on the English message serves as the key for the catalogue lookup, so rewording an
    // id in the code would lose its translation.
    initTranslations("ru_RU.UTF-8", CORVANE_TOKEN_TEST_MESSAGES_DIR);
    EXPECT_EQ(translated([] { p11::throwPkcs11Error(0xA0); }).text, "Неверный PIN-код");
    EXPECT_EQ(translated([] { p11::throwPkcs11Error(0x32); }).text, "Токен извлечён");
    // No catalogue entry: the English id.
    EXPECT_EQ(translated([] { p11::throwPkcs11Error(0xA4); }).text, "PIN-code blocked");
}

}  // namespace
