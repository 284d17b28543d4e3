/*
 * Forwards calls to a PKCS #11 module through three tables of function pointers: the standard list
 * and two vendor tables, either of which may be absent. Each call first passes the CallGate, then
 * looks up its entry, and a null entry or any code but CKR_OK becomes an exception. Standard
 * entries are found by member name, vendor entries by byte offset, so a vendor call depends on its
 * offset and argument types both matching the module's table.
 */
#include "kestova/pkcs11/FunctionList.h"

#include "kestova/pkcs11/Exceptions.h"

#include <cstring>

namespace kestova::pkcs11 {
namespace {

void check(CK_RV rv)
{
    if (rv != CKR_OK)
        throwPkcs11Error(rv);
}

// A template because entries differ in function pointer type; a null one throws here instead of
// being called.
template <typename Entry>
void requirePresent(Entry entry)
{
    if (entry == nullptr)
        throwPkcs11Error(CKR_FUNCTION_NOT_SUPPORTED);
}

// Vendor tables are not aligned for their entries (the JaCarta one is byte-packed): read the
// entry pointer bytewise.
template <typename... Args>
auto vendorEntry(const void* table, std::size_t offset)
{
    using Entry = CK_RV (*)(Args...);
    // The table is null when the library does not export its getter; every entry of it then counts
    // as unsupported.
    if (table == nullptr)
        throwPkcs11Error(CKR_FUNCTION_NOT_SUPPORTED);
    Entry entry;
    std::memcpy(&entry, static_cast<const unsigned char*>(table) + offset, sizeof entry);
    requirePresent(entry);
    return entry;
}

}  // namespace

// The pass lives to the end of the body, so the thread counts as inside the gate while the module
// runs and until check has returned or thrown. It comes before the table is read, because once the
// gate is closed and empty the library may be unloaded.
#define KESTOVA_PKCS11_DEFINE_ENTRY(name, parameters, arguments)                           \
    void FunctionList::name parameters const                                               \
    {                                                                                      \
        CallGate::Pass pass(gate_);                                                        \
        const auto entry = standard_->name;                                                \
        requirePresent(entry);                                                             \
        check(entry arguments);                                                            \
    }
KESTOVA_PKCS11_STANDARD_ENTRIES(KESTOVA_PKCS11_DEFINE_ENTRY)
#undef KESTOVA_PKCS11_DEFINE_ENTRY

void FunctionList::C_GetSlotList(bool tokenPresent, CK_SLOT_ID_PTR slots, CK_ULONG_PTR count) const
{
    // Follows the same steps as the macro, which forwards arguments unchanged and so could not
    // turn the bool into CK_TRUE or CK_FALSE.
    CallGate::Pass pass(gate_);
    const auto entry = standard_->C_GetSlotList;
    requirePresent(entry);
    check(entry(tokenPresent ? CK_TRUE : CK_FALSE, slots, count));
}

// Args, deduced from what the caller passes, become the parameter list of the function pointer, so
// the types must be exactly the entry's; the compiler cannot check them. For example,
// getTokenInfoExtended reads the pointer at byte 24 and calls it with a CK_SLOT_ID and a void
// pointer.
template <typename... Args>
void FunctionList::callExtended(std::size_t offset, Args... args) const
{
    CallGate::Pass pass(gate_);
    check(vendorEntry<Args...>(extended_, offset)(args...));
}

template <typename... Args>
void FunctionList::callJc(std::size_t offset, Args... args) const
{
    CallGate::Pass pass(gate_);
    check(vendorEntry<Args...>(jc_, offset)(args...));
}

void FunctionList::extendedEntryAt0x10(CK_SLOT_ID slotId, const char* text, CK_ULONG textLength, void* record) const
{
    callExtended(0x10, slotId, text, textLength, record);
}

void FunctionList::getTokenInfoExtended(CK_SLOT_ID slotId, void* record) const
{
    callExtended(0x18, slotId, record);
}

void FunctionList::unblockUserPinExtended(CK_SESSION_HANDLE session) const
{
    callExtended(0x20, session);
}

void FunctionList::extendedEntryAt0x28(CK_SESSION_HANDLE session, const char* text, CK_ULONG textLength) const
{
    callExtended(0x28, session, text, textLength);
}

void FunctionList::extendedEntryAt0x50(CK_ULONG a1, CK_ULONG a2, CK_ULONG a3, CK_ULONG a4, CK_ULONG a5, CK_ULONG a6,
                                       CK_ULONG a7, CK_ULONG a8, CK_ULONG a9, CK_ULONG a10, CK_ULONG a11) const
{
    callExtended(0x50, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11);
}

void FunctionList::extendedEntryAt0x58(CK_ULONG a1) const
{
    callExtended(0x58, a1);
}

void FunctionList::extendedEntryAt0x60(CK_SESSION_HANDLE session, char* buffer, CK_ULONG* length) const
{
    callExtended(0x60, session, buffer, length);
}

void FunctionList::extendedEntryAt0xE0(CK_ULONG a1, CK_ULONG a2, CK_ULONG a3, CK_ULONG a4, CK_ULONG a5,
                                       CK_ULONG a6) const
{
    callExtended(0xE0, a1, a2, a3, a4, a5, a6);
}

void FunctionList::extendedEntryAt0xE8(CK_ULONG a1, CK_ULONG a2, CK_ULONG a3, CK_ULONG a4, CK_ULONG a5) const
{
    callExtended(0xE8, a1, a2, a3, a4, a5);
}

void FunctionList::extendedEntryAt0xF0(CK_ULONG a1, CK_ULONG a2, CK_ULONG a3) const
{
    callExtended(0xF0, a1, a2, a3);
}

void FunctionList::extendedEntryAt0xF8(CK_ULONG a1, CK_ULONG a2, CK_ULONG a3) const
{
    callExtended(0xF8, a1, a2, a3);
}

void FunctionList::jcUnblockUserPin(CK_SLOT_ID slotId) const
{
    // 0x5A is byte 90, no multiple of 8, and neither are 170 and 946 below: these are the
    // unaligned entries that vendorEntry has to copy bytewise.
    callJc(0x5A, slotId);
}

void FunctionList::jcGetGostPinInfo(CK_SLOT_ID slotId, void* record) const
{
    callJc(0xAA, slotId, record);
}

void FunctionList::jcGetPinInfo(CK_SLOT_ID slotId, CK_ULONG userType, void* record) const
{
    callJc(0x3B2, slotId, userType, record);
}

}  // namespace kestova::pkcs11
