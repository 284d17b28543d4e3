/* A library with the vendor getters only, both failing, and no C_GetFunctionList. */
#include <p11-kit/pkcs11.h>

CK_RV C_EX_GetFunctionListExtended(void** list)
{
    *list = 0;
    return CKR_GENERAL_ERROR;
}

CK_RV JC_GetFunctionList(void** list)
{
    *list = 0;
    return CKR_GENERAL_ERROR;
}
