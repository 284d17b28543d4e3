// A module that answers C_FindObjects with more handles than it was given room for must not make
// the session read past its batch: the search fails, naming the module. A hand-built table, so
// that nothing but the session's own reading runs.

#include "kestova/pkcs11/Exceptions.h"
#include "kestova/pkcs11/Session.h"

#include <gtest/gtest.h>

using namespace kestova::pkcs11;

namespace {

CK_RV openSession(CK_SLOT_ID, CK_FLAGS, CK_VOID_PTR, CK_NOTIFY, CK_SESSION_HANDLE_PTR session)
{
    *session = 1;
    return CKR_OK;
}

CK_RV succeed(CK_SESSION_HANDLE)
{
    return CKR_OK;
}

CK_RV findInit(CK_SESSION_HANDLE, CK_ATTRIBUTE_PTR templ, CK_ULONG count)
{
    return templ != nullptr && count == 0 ? CKR_OK : CKR_ARGUMENTS_BAD;
}

CK_RV findTooMany(CK_SESSION_HANDLE, CK_OBJECT_HANDLE_PTR objects, CK_ULONG max, CK_ULONG_PTR count)
{
    static bool first = true;
    for (CK_ULONG i = 0; first && i < max; ++i)
        objects[i] = i + 1;
    *count = first ? 1000 : 0;
    first = false;
    return CKR_OK;
}

}  // namespace

TEST(SessionSearch, AFoundCountBeyondTheBatchBreaksTheContract)
{
    CK_FUNCTION_LIST standard{};
    standard.C_OpenSession = openSession;
    standard.C_CloseSession = succeed;
    standard.C_FindObjectsInit = findInit;
    standard.C_FindObjects = findTooMany;
    standard.C_FindObjectsFinal = succeed;
    const FunctionList functions(&standard, nullptr, nullptr, nullptr, "/lib/hand-built.so");

    Session session(functions, 0, 0);
    try {
        session.findObjects(AttributeMap());  // empty template: a valid pointer, count 0
        FAIL() << "a count of 1000 in a batch of 32 was taken";
    } catch (const ModuleContractException& e) {
        EXPECT_STREQ(e.what(), "PKCS#11 module /lib/hand-built.so: C_FindObjects reported a length of 1000 where "
                               "at most 32 can be");
    }
}
