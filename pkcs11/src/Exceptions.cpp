#include "kestova/pkcs11/Exceptions.h"

namespace kestova::pkcs11 {

// The literal codes agree with p11-kit's header wherever the header has the same code.
#define KESTOVA_PKCS11_CHECK_HEADER(ckrName, value) static_assert(ckrName == (value), #ckrName);
#define KESTOVA_PKCS11_CHECK_OWN(ckrName, value)
#define KESTOVA_PKCS11_CHECK(stem, ckrName, value, headerCheck) KESTOVA_PKCS11_CHECK_##headerCheck(ckrName, value)
KESTOVA_PKCS11_RETURN_CODES(KESTOVA_PKCS11_CHECK)
#undef KESTOVA_PKCS11_CHECK
#undef KESTOVA_PKCS11_CHECK_OWN
#undef KESTOVA_PKCS11_CHECK_HEADER

namespace {

// Only catchable elsewhere as Pkcs11Exception or std::exception; the unmatched value is not kept.
class UnknownException : public Pkcs11Exception {
public:
    UnknownException() noexcept : Pkcs11Exception(0) {}
    const char* what() const noexcept override { return "PKCS11: unknown error"; }
};

}  // namespace

void throwPkcs11Error(CK_RV rv)
{
    switch (rv) {
#define KESTOVA_PKCS11_THROW_CASE(stem, ckrName, value, headerCheck)                          \
    case (value):                                                                             \
        throw stem##Exception();
        KESTOVA_PKCS11_RETURN_CODES(KESTOVA_PKCS11_THROW_CASE)
#undef KESTOVA_PKCS11_THROW_CASE
    default:
        throw UnknownException();
    }
}

}  // namespace kestova::pkcs11
