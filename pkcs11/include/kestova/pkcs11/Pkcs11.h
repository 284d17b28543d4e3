#pragma once

#include "kestova/pkcs11/FunctionList.h"
#include "kestova/pkcs11/Slot.h"

#include <memory>
#include <string>
#include <vector>

namespace kestova::pkcs11 {

// One loaded and initialised PKCS#11 module, the root of its slots, tokens, sessions and objects,
// which all call through its function list and must not outlive it. Made with std::make_shared.
class Pkcs11 {
public:
    // Loads the library, takes its function lists and initialises it for use from several threads
    // (a module the process had initialised already is accepted and left to its initialiser).
    explicit Pkcs11(const std::string& libraryPath);
    // Finalises and unloads a module this object initialised; a thread blocked in
    // waitForSlotEvent is woken and has left before the library is closed. Where no thread can be
    // woken (another object owns the initialisation, or C_Finalize failed), returns at once and
    // leaves the library loaded: a waiter still inside leaves, when its wait ends, with
    // CryptokiNotInitializedException, and the last one out frees what the object kept.
    ~Pkcs11();
    Pkcs11(const Pkcs11&) = delete;  // one owner of the library handle
    Pkcs11& operator=(const Pkcs11&) = delete;

    bool isInitialized() const;
    FunctionList& functions();
    CK_FUNCTION_LIST* standardFunctionList() const;
    void* extendedFunctionList() const;
    void* jcFunctionList() const;
    void* libraryHandle() const;
    std::string libraryPath() const;

    // Refreshes the slot table, reading every slot that the module lists or that holds a token
    // object afresh; with withTokenOnly only the slots holding a token now. A slot that cannot be
    // read keeps its state; unless it is listed and holds a present token, the failure is thrown
    // once the others are done.
    std::vector<std::shared_ptr<Slot>> getSlots(bool withTokenOnly);
    // A known slot, without refreshing; empty for an unknown id.
    std::shared_ptr<Slot> getSlot(CK_SLOT_ID id);
    // Blocks until a slot event and returns its slot with the token brought up to date. Every
    // failure of the wait is thrown, TokenNotPresentException included (not an event; the caller
    // waits again after its own pause). After finalisation: CryptokiNotInitializedException.
    // When the slot cannot be read after the event, the slot is returned as it was, so that the
    // caller still lists the slots afresh.
    std::shared_ptr<Slot> waitForSlotEvent();
    // The same without blocking: empty when no event is pending. A caller that waits this way can
    // always stop, even where finalisation cannot end a blocked wait (another user owns the
    // module's initialisation, or C_Finalize failed).
    std::shared_ptr<Slot> pollSlotEvent();
    void finalize();

private:
    struct Private;
    std::vector<CK_SLOT_ID> slotsWithToken();
    void refreshSlots();
    std::shared_ptr<Slot> slotEvent(CK_FLAGS flags);

    std::unique_ptr<Private> d_;
};

}  // namespace kestova::pkcs11
