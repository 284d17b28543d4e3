#pragma once

// Every PKCS#11 failure as an exception of its own class. The tree is flat: each class derives
// directly from Pkcs11Exception, which carries the return code.

#include "kestova/pkcs11/Cryptoki.h"
#include "kestova/pkcs11/ReturnCodes.h"

#include <exception>
#include <string>

namespace kestova::pkcs11 {

// Never thrown by itself; keeps the standard library's what() text.
class Pkcs11Exception : public std::exception {
public:
    explicit Pkcs11Exception(CK_RV code) noexcept : code_(code) {}
    ~Pkcs11Exception() override = default;
    CK_RV code() const noexcept { return code_; }

private:
    CK_RV code_;
};

#define KESTOVA_PKCS11_DECLARE_EXCEPTION(stem, ckrName, value, headerCheck)                \
    class stem##Exception : public Pkcs11Exception {                                       \
    public:                                                                                \
        stem##Exception() noexcept : Pkcs11Exception(value) {}                             \
        const char* what() const noexcept override { return "PKCS11: " #ckrName; }         \
    };
KESTOVA_PKCS11_RETURN_CODES(KESTOVA_PKCS11_DECLARE_EXCEPTION)
#undef KESTOVA_PKCS11_DECLARE_EXCEPTION

// A fixed-size attribute (flag, enumeration, scalar) reported with another length.
class WrongAttributeLengthException : public Pkcs11Exception {
public:
    WrongAttributeLengthException() noexcept : Pkcs11Exception(0) {}
    const char* what() const noexcept override { return "Wrong PKCS11 attribute length"; }
};

// An attribute type that has no typed class.
class WrongAttributeTypeException : public Pkcs11Exception {
public:
    explicit WrongAttributeTypeException(CK_ATTRIBUTE_TYPE type)
        : Pkcs11Exception(0), message_("Wrong PKCS11 attribute type: " + std::to_string(type)) {}
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

// A module that broke its contract (a length beyond what it was given or what it can hold, a list
// that never settles, an invalid handle reported as success); the text names the module.
class ModuleContractException : public Pkcs11Exception {
public:
    ModuleContractException(const std::string& modulePath, const std::string& breach)
        : Pkcs11Exception(0), message_("PKCS#11 module " + modulePath + ": " + breach) {}
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

// Throws the exception of rv's class (code() == rv); any value without a class, 0 included,
// throws an unknown-error exception with code 0.
[[noreturn]] void throwPkcs11Error(CK_RV rv);

}  // namespace kestova::pkcs11
