/*
 * Checks throwPkcs11Error against the list of return codes it is meant to cover. The
 * KESTOVA_PKCS11_RETURN_CODES macro is expanded into a table pairing each code with its names and
 * a class probe, and the tests walk that table or throw single codes. Codes outside the list must
 * end in one common error with code zero. The attribute exceptions, which are built directly, are
 * checked for text and code.
 */
#include "kestova/pkcs11/Exceptions.h"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <string>
#include <vector>

using namespace kestova::pkcs11;

namespace {

struct ReturnCodeCase {
    CK_RV code;
    const char* name;       // CKR_ name
    const char* className;  // as declared
    // A dynamic_cast on the caught reference, so it also holds for classes derived from the one
    // named.
    std::function<bool(const std::exception&)> isOwnClass;
};

// Every listed code with the class generated for it; a list entry without a class fails to build.
const std::vector<ReturnCodeCase> kListedCodes = {
#define KESTOVA_PKCS11_TEST_CASE(stem, ckrName, value, headerCheck)                                                \
    {value, #ckrName, #stem "Exception",                                                                       \
     [](const std::exception& e) { return dynamic_cast<const stem##Exception*>(&e) != nullptr; }},
    KESTOVA_PKCS11_RETURN_CODES(KESTOVA_PKCS11_TEST_CASE)
#undef KESTOVA_PKCS11_TEST_CASE
};

// The class name rule: the CKR_ name's words in upper camel case, then "Exception".
std::string classNameFor(const std::string& ckrName)
{
    std::string result;
    bool wordStart = true;
    // Skips the four characters of "CKR_"; a shorter name would make substr throw.
    for (char c : ckrName.substr(4)) {
        if (c == '_') {
            wordStart = true;
            continue;
        }
        // CKR_PIN_TOO_WEAK gives "Pin", "Too" and "Weak", so PinTooWeakException.
        result += wordStart ? char(std::toupper(c)) : char(std::tolower(c));
        wordStart = false;
    }
    return result + "Exception";
}

// Returns a copy of what was caught as Caught. An exception of another class passes through and
// fails the calling test, so the template argument is itself a check of the class.
template <typename Caught>
Caught thrownBy(CK_RV code)
{
    try {
        throwPkcs11Error(code);
    } catch (const Caught& e) {
        return e;
    }
    throw std::logic_error("nothing thrown");
}

}  // namespace

TEST(ReturnCodes, ListHoldsTheEightyNineCodesWithClassesNamedByTheRule)
{
    // A fixed number, so that a code added to or dropped from the list is noticed here.
    EXPECT_EQ(kListedCodes.size(), 89u);
    for (const auto& c : kListedCodes)
        EXPECT_EQ(c.className, classNameFor(c.name)) << c.name;
}

TEST(ReturnCodes, EveryListedCodeThrowsItsOwnClassWithCodeAndText)
{
    for (const auto& c : kListedCodes) {
        SCOPED_TRACE(c.name);
        try {
            throwPkcs11Error(c.code);
            ADD_FAILURE() << "nothing thrown";
        } catch (const Pkcs11Exception& e) {
            // Caught by reference to the base, which keeps the thrown object's real class for the
            // probe.
            EXPECT_TRUE(c.isOwnClass(e));
            EXPECT_EQ(e.code(), c.code);
            EXPECT_EQ(std::string(e.what()), std::string("PKCS11: ") + c.name);
        }
    }
}

TEST(ReturnCodes, ValuesWhereTheStandardAndTheHeaderDisagreeOrTheVendorDefines)
{
    EXPECT_EQ(thrownBy<PinTooWeakException>(0x1B8).code(), 0x1B8u);
    EXPECT_EQ(thrownBy<UnwrappingKeyHandleInvalidException>(0xF0).code(), 0xF0u);
    EXPECT_EQ(thrownBy<InappropriatePinException>(0x8000000A).code(), 0x8000000Au);
    EXPECT_EQ(thrownBy<PinInHistoryException>(0x8000000B).code(), 0x8000000Bu);
}

TEST(ReturnCodes, CodesWithoutAClassThrowTheUnknownErrorWithCodeZero)
{
    // 0x1C3 is p11-kit's value of CKR_PIN_TOO_WEAK, not the standard's.
    const CK_RV unknown[] = {0x0, 0x4, 0x1B, 0x140, 0x1B5, 0x1B9, 0x1C3, 0x80000000, 0x8000000C,
                             0x100000008000000A};
    // The low 32 bits of the last value are 0x8000000A, a listed code: a lookup that cut the code
    // to 32 bits would pick a class for it.
    for (CK_RV code : unknown) {
        SCOPED_TRACE(code);
        try {
            throwPkcs11Error(code);
        } catch (const Pkcs11Exception& e) {
            EXPECT_EQ(e.code(), 0u);
            EXPECT_STREQ(e.what(), "PKCS11: unknown error");
            for (const auto& c : kListedCodes)
                EXPECT_FALSE(c.isOwnClass(e)) << c.name;
        }
    }
}

TEST(ReturnCodes, HandlersOfTheBaseAndOfStdExceptionCatchEveryClass)
{
    EXPECT_THROW(throwPkcs11Error(0xA0), Pkcs11Exception);
    EXPECT_THROW(throwPkcs11Error(0xA0), std::exception);
    EXPECT_THROW(throwPkcs11Error(0xA0), PinIncorrectException);
}

TEST(ReturnCodes, ACopyKeepsClassCodeAndText)
{
    try {
        throwPkcs11Error(0xE0);
    } catch (const TokenNotPresentException& e) {
        // Copied as the concrete class; copying through a base reference would slice it.
        const TokenNotPresentException copy = e;
        EXPECT_EQ(copy.code(), 0xE0u);
        EXPECT_STREQ(copy.what(), "PKCS11: CKR_TOKEN_NOT_PRESENT");
    }
}

TEST(AttributeErrors, TypeErrorNamesTheTypeInDecimalAndBothCarryCodeZero)
{
    // 0x130 is 256 + 48 = 304. The last type has its top bit set and would print as negative if it
    // went through a signed 32-bit number.
    const struct {
        CK_ATTRIBUTE_TYPE type;
        const char* text;
    } cases[] = {{0x130, "Wrong PKCS11 attribute type: 304"},
                 {0x7, "Wrong PKCS11 attribute type: 7"},
                 {0x80000001, "Wrong PKCS11 attribute type: 2147483649"}};
    for (const auto& c : cases) {
        const WrongAttributeTypeException e(c.type);
        EXPECT_STREQ(e.what(), c.text);
        EXPECT_EQ(e.code(), 0u);
    }
    EXPECT_STREQ(WrongAttributeLengthException().what(), "Wrong PKCS11 attribute length");
    EXPECT_EQ(WrongAttributeLengthException().code(), 0u);
}
