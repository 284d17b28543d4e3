/* A library whose C_GetFunctionList answers CKR_OK without giving a list. */
#include <p11-kit/pkcs11.h>

CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR list)
{
    *list = 0;
    return CKR_OK;
}
