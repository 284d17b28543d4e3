/*
 * Checks the numbers a module reports before the callers size buffers, index arrays or build
 * objects with them. A value that passes is returned unchanged, so a check can wrap the value
 * where it is used; one that fails ends in a ModuleContractException carrying the module's path.
 */
#include "kestova/pkcs11/ModuleAnswers.h"

#include "kestova/pkcs11/Exceptions.h"
#include "kestova/pkcs11/FunctionList.h"

namespace kestova::pkcs11 {

CK_ULONG checkedLength(const FunctionList& functions, const char* function, CK_ULONG reported, CK_ULONG limit)
{
    // The limit itself is allowed: with a limit of 32, a report of 32 passes and 33 throws.
    if (reported > limit)
        throwContractBreach(functions, std::string(function) + " reported a length of " + std::to_string(reported) +
                                           " where at most " + std::to_string(limit) + " can be");
    return reported;
}

CK_ULONG checkedHandle(const FunctionList& functions, const char* function, CK_ULONG handle)
{
    if (handle == CK_INVALID_HANDLE)
        throwContractBreach(functions, std::string(function) + " succeeded with the invalid handle 0");
    return handle;
}

void throwContractBreach(const FunctionList& functions, const std::string& breach)
{
    throw ModuleContractException(functions.modulePath(), breach);
}

}  // namespace kestova::pkcs11
