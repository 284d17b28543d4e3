// The identity and the exported list getters of one build variant, chosen by the definitions
// PTT_MANUFACTURER, PTT_DESCRIPTION, PTT_VERSION_MAJOR, PTT_VERSION_MINOR and the PTT_EXPORT_* flags.
#include "StandardFunctions.h"
#include "Variant.h"
#include "VendorFunctions.h"

#define PTT_EXPORT extern "C" __attribute__((visibility("default")))

namespace TestToken {

const Variant& variant() {
    static const Variant identity{PTT_MANUFACTURER, PTT_DESCRIPTION, {PTT_VERSION_MAJOR, PTT_VERSION_MINOR}};
    return identity;
}

}  // namespace TestToken

#if PTT_EXPORT_STANDARD
PTT_EXPORT CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR list) { return TestToken::getFunctionList(list); }
#endif

#if PTT_EXPORT_EXTENDED
PTT_EXPORT CK_RV C_EX_GetFunctionListExtended(void** list) {
    if (!list) return CKR_ARGUMENTS_BAD;
    *list = TestToken::extendedFunctionList();
    return CKR_OK;
}
#endif

#if PTT_EXPORT_JC
PTT_EXPORT CK_RV JC_GetFunctionList(void** list) {
    if (!list) return CKR_ARGUMENTS_BAD;
    *list = TestToken::jcFunctionList();
    return CKR_OK;
}
#endif
