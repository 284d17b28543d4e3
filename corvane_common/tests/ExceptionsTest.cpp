/*
 * Checks the exception classes as a handler sees them: the message, the numeric code and the base
 * classes that catch them. Single tests cover messages, codes, copying and destruction on another
 * thread. The class tree is checked by one parameterized test whose rows carry a callable that
 * throws; three small templates build those rows, one for each combination of constructor and
 * expected base.
 */
#include "corvane/Exceptions.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace {

using namespace Corvane;

TEST(Exceptions, WhatReturnsTheMessageByteForByte)
{
    EXPECT_STREQ(CorvaneException("").what(), "");
    // The line breaks inside the text must survive, since the message is compared whole.
    const std::string text = "PKCS#11 libraries\nare missing.\nConnected devices\nwill not be visible.";
    EXPECT_EQ(Pkcs11NotFoundException(text).what(), text);
}

TEST(Exceptions, FixedCodeClassesSetTheirOwnCode)
{
    EXPECT_EQ(WrongPinError("PIN-code incorrect").code(), 0xA0u);
    EXPECT_EQ(PinLockedError("PIN-code blocked").code(), 0xA4u);
    EXPECT_EQ(TokenNotPresent("Token removed").code(), 0xE0u);
    EXPECT_EQ(TokenWriteProtected("Token is write protected").code(), 0xE2u);
}

TEST(Exceptions, GivenCodeClassesKeepTheCodeTheyAreGiven)
{
    EXPECT_EQ(BadNewPinException("PIN-code too weak", 0x1B8).code(), 0x1B8u);
    EXPECT_EQ(TokenSessionCount("Too many sessions already open", 0xB5).code(), 0xB5u);
    EXPECT_EQ(TokenCritical("Token device error", 0x30).code(), 0x30u);
}

TEST(Exceptions, RethrownCopyKeepsClassMessageAndCode)
{
    try {
        try {
            throw BadNewPinException("New PIN-code is invalid", 0xA1);
        } catch (const BadNewPinException& caught) {
            BadNewPinException copy = caught;
            // Throws the copy, not the caught object, so the outer handler sees what copying kept
            // of class, text and code.
            throw copy;
        }
    } catch (const BadNewPinException& again) {
        EXPECT_STREQ(again.what(), "New PIN-code is invalid");
        EXPECT_EQ(again.code(), 0xA1u);
        return;
    }
    FAIL() << "the copy was not caught as BadNewPinException";
}

// Each row throws one class; the flags say which base handlers must catch it.
struct HierarchyCase {
    const char* name;
    std::function<void()> raise;
    bool isPkcs;
};

// The parameter is one row of the table, so a class that fails is reported under its own name.
class ExceptionHierarchy : public testing::TestWithParam<HierarchyCase> {};

TEST_P(ExceptionHierarchy, CaughtAlongTheTree)
{
    const auto& row = GetParam();
    bool caughtAsPkcs = false;
    try {
        // The PkcsException handler has to come first: those classes are CorvaneExceptions too,
        // and the broader handler would otherwise take them and leave the flag false.
        row.raise();
    } catch (const PkcsException&) {
        caughtAsPkcs = true;
    } catch (const CorvaneException& e) {
        EXPECT_STREQ(e.what(), "text");
    }
    EXPECT_EQ(caughtAsPkcs, row.isPkcs);
    // The row is raised again for each base class, so its callable must throw a new object on
    // every call.
    EXPECT_THROW(row.raise(), CorvaneException);
    EXPECT_THROW(row.raise(), std::exception);
}

// A class built from a message alone that must not be caught as PkcsException.
template <typename E>
HierarchyCase plain(const char* name)
{
    return {name, [] { throw E("text"); }, false};
}

// A class that also takes only a message but sets its own code, and so must be caught as
// PkcsException.
template <typename E>
HierarchyCase fixed(const char* name)
{
    return {name, [] { throw E("text"); }, true};
}

// A class whose code comes from the thrower. The 0x5 only satisfies the constructor; the hierarchy
// test doesn't look at it.
template <typename E>
HierarchyCase given(const char* name)
{
    return {name, [] { throw E("text", 0x5); }, true};
}

INSTANTIATE_TEST_SUITE_P(
    AllClasses, ExceptionHierarchy,
    testing::Values(
        fixed<WrongPinError>("WrongPinError"), fixed<PinLockedError>("PinLockedError"),
        fixed<TokenNotPresent>("TokenNotPresent"), fixed<TokenWriteProtected>("TokenWriteProtected"),
        given<BadNewPinException>("BadNewPinException"), given<TokenSessionCount>("TokenSessionCount"),
        given<TokenCritical>("TokenCritical"), plain<TokenAmbiguity>("TokenAmbiguity"),
        plain<NotLoggedInException>("NotLoggedInException"), plain<UserCantChangePin>("UserCantChangePin"),
        plain<PinPolicyNotSupported>("PinPolicyNotSupported"),
        plain<NoStrongPasswordFound>("NoStrongPasswordFound"), plain<BadTokenContent>("BadTokenContent"),
        plain<BadArgumentsError>("BadArgumentsError"), plain<TokenSessionError>("TokenSessionError"),
        plain<OpensslError>("OpensslError"), plain<DigestVerifyError>("DigestVerifyError"),
        plain<CertificateNotYetValidException>("CertificateNotYetValidException"),
        plain<CertificateExpiredException>("CertificateExpiredException"),
        plain<Pkcs11NotFoundException>("Pkcs11NotFoundException"),
        plain<ConfigurationError>("ConfigurationError"), plain<ConfigFileNotFound>("ConfigFileNotFound"),
        plain<ConfigRecordAlreadyExists>("ConfigRecordAlreadyExists"),
        plain<RecordNotFoundAtConfig>("RecordNotFoundAtConfig")),
    [](const testing::TestParamInfo<HierarchyCase>& info) { return std::string(info.param.name); });

TEST(Exceptions, ExceptionPtrCanBeDestroyedOnAnotherThread)
{
    std::exception_ptr held = std::make_exception_ptr(WrongPinError("PIN-code incorrect"));
    std::string seenThere;
    // Moving the pointer into the closure leaves the thread as its owner, which is why held is
    // null afterwards. The lambda is mutable so that it can reset its capture, and join() makes
    // seenThere readable here without a race.
    std::thread([p = std::move(held), &seenThere]() mutable {
        try {
            std::rethrow_exception(p);
        } catch (const WrongPinError& e) {
            seenThere = e.what();
        }
        p = nullptr;  // the last owner: the exception object is destroyed on this thread
    }).join();
    EXPECT_EQ(held, nullptr);
    EXPECT_EQ(seenThere, "PIN-code incorrect");
}

}  // namespace
