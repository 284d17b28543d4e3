#pragma once

#include "kestova/pkcs11/CallGate.h"
#include "kestova/pkcs11/Cryptoki.h"
#include "kestova/pkcs11/StandardEntries.h"

#include <string>
#include <utility>

namespace kestova::pkcs11 {

// The three entry tables of one module: the standard CK_FUNCTION_LIST, the Kestova extended
// list (8-byte header, entry k at 8 + 8k) and the JaCarta list (byte-packed: 2-byte header, entry
// k at 2 + 8k). Owns none of them. Every member calls one entry and throws the exception of a
// non-zero return; a missing table or a null entry throws FunctionNotSupportedException (0x54).
// With a gate, a call after the module was closed throws CryptokiNotInitializedException
// instead of reaching the module.
class FunctionList {
public:
    FunctionList(CK_FUNCTION_LIST* standard, void* extended, void* jc, CallGate* gate = nullptr,
                 std::string modulePath = {})
        : standard_(standard), extended_(extended), jc_(jc), gate_(gate), modulePath_(std::move(modulePath))
    {
    }

    CK_FUNCTION_LIST* standard() const { return standard_; }
    void* extended() const { return extended_; }
    void* jc() const { return jc_; }
    // The library the tables come from, named in the errors of a module that breaks its contract.
    const std::string& modulePath() const { return modulePath_; }

#define KESTOVA_PKCS11_DECLARE_ENTRY(name, parameters, arguments) void name parameters const;
    KESTOVA_PKCS11_STANDARD_ENTRIES(KESTOVA_PKCS11_DECLARE_ENTRY)
#undef KESTOVA_PKCS11_DECLARE_ENTRY
    // Passes the flag as CK_TRUE or CK_FALSE.
    void C_GetSlotList(bool tokenPresent, CK_SLOT_ID_PTR slots, CK_ULONG_PTR count) const;

    // Extended list, by byte offset of the entry.
    void extendedEntryAt0x10(CK_SLOT_ID slotId, const char* text, CK_ULONG textLength, void* record) const;
    void getTokenInfoExtended(CK_SLOT_ID slotId, void* record) const;  // 0x18
    void unblockUserPinExtended(CK_SESSION_HANDLE session) const;      // 0x20
    void extendedEntryAt0x28(CK_SESSION_HANDLE session, const char* text, CK_ULONG textLength) const;
    void extendedEntryAt0x50(CK_ULONG a1, CK_ULONG a2, CK_ULONG a3, CK_ULONG a4, CK_ULONG a5, CK_ULONG a6,
                             CK_ULONG a7, CK_ULONG a8, CK_ULONG a9, CK_ULONG a10, CK_ULONG a11) const;
    void extendedEntryAt0x58(CK_ULONG a1) const;
    // buffer may be null to learn the length; length is in: capacity, out: length.
    void extendedEntryAt0x60(CK_SESSION_HANDLE session, char* buffer, CK_ULONG* length) const;
    void extendedEntryAt0xE0(CK_ULONG a1, CK_ULONG a2, CK_ULONG a3, CK_ULONG a4, CK_ULONG a5, CK_ULONG a6) const;
    void extendedEntryAt0xE8(CK_ULONG a1, CK_ULONG a2, CK_ULONG a3, CK_ULONG a4, CK_ULONG a5) const;
    void extendedEntryAt0xF0(CK_ULONG a1, CK_ULONG a2, CK_ULONG a3) const;
    void extendedEntryAt0xF8(CK_ULONG a1, CK_ULONG a2, CK_ULONG a3) const;

    // JaCarta list, by byte offset of the entry.
    void jcUnblockUserPin(CK_SLOT_ID slotId) const;                       // 0x5A
    void jcGetGostPinInfo(CK_SLOT_ID slotId, void* record) const;         // 0xAA
    void jcGetPinInfo(CK_SLOT_ID slotId, CK_ULONG userType, void* record) const;  // 0x3B2

private:
    template <typename... Args>
    void callExtended(std::size_t offset, Args... args) const;
    template <typename... Args>
    void callJc(std::size_t offset, Args... args) const;

    CK_FUNCTION_LIST* standard_;
    void* extended_;
    void* jc_;
    CallGate* gate_;
    std::string modulePath_;
};

}  // namespace kestova::pkcs11
