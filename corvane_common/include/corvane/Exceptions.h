/*
 * Builds a hierarchy of exception classes in which the type tells a handler what failed and the
 * base class stores the text. Failures with a PKCS#11 return value derive from a middle class that
 * adds the code; the others derive straight from the root. Three macros generate the concrete
 * classes, one for each way of supplying the code, and are undefined at the end so that they don't
 * leak into including files. Handlers for a concrete class must precede those for its bases, or
 * the base handler takes the exception first.
 */
#pragma once

// The product's own failures. The throw site passes a text that is already translated;
// the classes never alter it.

#include <exception>
#include <string>

namespace Corvane {

class CorvaneException : public std::exception {
public:
    explicit CorvaneException(std::string message) : message_(std::move(message)) {}
    ~CorvaneException() override = default;
    // The pointer refers to this object's own string, so it is valid only while the exception
    // lives; copy the text to keep it longer.
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

// A failure that came from a PKCS#11 call; carries the module's return value.
class PkcsException : public CorvaneException {
public:
    using Code = unsigned long;  // CK_RV
    PkcsException(std::string message, Code code) : CorvaneException(std::move(message)), code_(code) {}
    Code code() const noexcept { return code_; }

private:
    Code code_;
};

// The constructor takes only a message, so the code can't disagree with the type:
// WrongPinError("x").code() gives 0xA0. The final semicolon is left to the place of use.
#define CORVANE_FIXED_CODE_EXCEPTION(Name, fixedCode)                                                        \
    class Name : public PkcsException {                                                                      \
    public:                                                                                                  \
        static constexpr Code kCode = fixedCode;                                                             \
        explicit Name(std::string message) : PkcsException(std::move(message), kCode) {}                     \
    }

// Inherits the two-argument constructor, so the throw site must pass the code along with the
// message.
#define CORVANE_GIVEN_CODE_EXCEPTION(Name)                                                                   \
    class Name : public PkcsException {                                                                      \
    public:                                                                                                  \
        using PkcsException::PkcsException;                                                                  \
    }

#define CORVANE_PLAIN_EXCEPTION(Name)                                                                        \
    class Name : public CorvaneException {                                                                   \
    public:                                                                                                  \
        using CorvaneException::CorvaneException;                                                            \
    }

CORVANE_FIXED_CODE_EXCEPTION(WrongPinError, 0xA0);        // CKR_PIN_INCORRECT
CORVANE_FIXED_CODE_EXCEPTION(PinLockedError, 0xA4);       // CKR_PIN_LOCKED
CORVANE_FIXED_CODE_EXCEPTION(TokenNotPresent, 0xE0);      // CKR_TOKEN_NOT_PRESENT
CORVANE_FIXED_CODE_EXCEPTION(TokenWriteProtected, 0xE2);  // CKR_TOKEN_WRITE_PROTECTED

CORVANE_GIVEN_CODE_EXCEPTION(BadNewPinException);
CORVANE_GIVEN_CODE_EXCEPTION(TokenSessionCount);
CORVANE_GIVEN_CODE_EXCEPTION(TokenCritical);

// A handler for PkcsException doesn't catch the classes from here on, TokenSessionError included;
// they carry no code.
CORVANE_PLAIN_EXCEPTION(TokenAmbiguity);
CORVANE_PLAIN_EXCEPTION(NotLoggedInException);
CORVANE_PLAIN_EXCEPTION(UserCantChangePin);
CORVANE_PLAIN_EXCEPTION(PinPolicyNotSupported);
CORVANE_PLAIN_EXCEPTION(NoStrongPasswordFound);
CORVANE_PLAIN_EXCEPTION(BadTokenContent);
CORVANE_PLAIN_EXCEPTION(BadArgumentsError);
CORVANE_PLAIN_EXCEPTION(TokenSessionError);
CORVANE_PLAIN_EXCEPTION(OpensslError);
CORVANE_PLAIN_EXCEPTION(DigestVerifyError);
CORVANE_PLAIN_EXCEPTION(CertificateNotYetValidException);
CORVANE_PLAIN_EXCEPTION(CertificateExpiredException);
CORVANE_PLAIN_EXCEPTION(Pkcs11NotFoundException);
CORVANE_PLAIN_EXCEPTION(ConfigurationError);
CORVANE_PLAIN_EXCEPTION(ConfigFileNotFound);
CORVANE_PLAIN_EXCEPTION(ConfigRecordAlreadyExists);
CORVANE_PLAIN_EXCEPTION(RecordNotFoundAtConfig);

#undef CORVANE_FIXED_CODE_EXCEPTION
#undef CORVANE_GIVEN_CODE_EXCEPTION
#undef CORVANE_PLAIN_EXCEPTION

}  // namespace Corvane
