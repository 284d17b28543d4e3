#include "kestova/pkcs11/Pkcs11.h"

#include "kestova/pkcs11/Exceptions.h"
#include "kestova/pkcs11/ModuleAnswers.h"
#include "kestova/pkcs11/ScopeGuard.h"

#include <dlfcn.h>

#include <algorithm>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <unordered_map>

namespace kestova::pkcs11 {
namespace {

using GetFunctionList = CK_RV (*)(CK_FUNCTION_LIST_PTR_PTR);
using GetVendorList = CK_RV (*)(void**);

template <typename Getter>
Getter lookUp(void* library, const char* name)
{
    return reinterpret_cast<Getter>(dlsym(library, name));
}

void check(CK_RV rv)
{
    if (rv != CKR_OK)
        throwPkcs11Error(rv);
}

// An optional vendor table: null when the library does not export its getter.
void* vendorList(void* library, const char* getterName)
{
    void* table = nullptr;
    if (const auto getter = lookUp<GetVendorList>(library, getterName))
        check(getter(&table));
    return table;
}

CK_FUNCTION_LIST* standardList(void* library)
{
    const auto getter = lookUp<GetFunctionList>(library, "C_GetFunctionList");
    if (getter == nullptr)
        throwPkcs11Error(CKR_FUNCTION_REJECTED);
    CK_FUNCTION_LIST* table = nullptr;
    check(getter(&table));
    if (table == nullptr)  // "OK" without a list: as unusable as no getter at all
        throwPkcs11Error(CKR_FUNCTION_REJECTED);
    return table;
}

struct FunctionLists {
    CK_FUNCTION_LIST* standard;
    void* extended;
    void* jc;
};

// One statement each, the standard list first: a library without it fails with the load
// failure before a vendor getter can report something else.
FunctionLists loadFunctionLists(void* library)
{
    FunctionLists lists{};
    lists.standard = standardList(library);
    lists.extended = vendorList(library, "C_EX_GetFunctionListExtended");
    lists.jc = vendorList(library, "JC_GetFunctionList");
    return lists;
}

}  // namespace

struct Pkcs11::Private {
    Private(void* library, const std::string& path) : Private(library, path, loadFunctionLists(library)) {}
    Private(void* library, const std::string& path, const FunctionLists& lists)
        : library(library), functions(lists.standard, lists.extended, lists.jc, &gate, path), libraryPath(path)
    {
    }

    void* library;
    CallGate gate;  // before functions, which refers to it
    FunctionList functions;
    bool initialized = false;
    bool finalizeOnDestroy = true;
    std::mutex mutex;
    std::string libraryPath;
    std::unordered_map<CK_SLOT_ID, std::shared_ptr<Slot>> slots;
};

Pkcs11::Pkcs11(const std::string& libraryPath)
{
    void* library = dlopen(libraryPath.c_str(), RTLD_NOW);
    if (library == nullptr)
        throw std::runtime_error("Failed pkcs11 library loading");
    try {
        d_ = std::make_unique<Private>(library, libraryPath);

        CK_C_INITIALIZE_ARGS args{};
        args.flags = CKF_OS_LOCKING_OK;
        try {
            d_->functions.C_Initialize(&args);
        } catch (const CryptokiAlreadyInitializedException&) {
            d_->finalizeOnDestroy = false;  // someone else in the process owns the initialisation
        }
        d_->initialized = true;

        try {
            refreshSlots();
        } catch (...) {
            runReportingFailure([this] { finalize(); });
            throw;
        }
    } catch (...) {
        d_.reset();
        dlclose(library);
        throw;
    }
}

Pkcs11::~Pkcs11()
{
    bool finalized = d_->finalizeOnDestroy;
    if (finalized && d_->initialized) {
        try {
            finalize();  // wakes every thread blocked in C_WaitForSlotEvent
        } catch (...) {
            finalized = false;
        }
    }
    if (finalized) {
        d_->gate.close();
        // Waiters may still be on their way out of the module's code and of this object.
        d_->gate.waitUntilEmpty();
        dlclose(d_->library);
        return;
    }
    // Nothing here can wake a thread blocked in the module (another object owns its initialisation,
    // or C_Finalize failed), and waiting could last for ever: the private part, and the library with
    // it, stays until the last thread has left the gate.
    CallGate& gate = d_->gate;
    gate.closeAndReleaseWhenEmpty(std::shared_ptr<Private>(std::move(d_)));
}

bool Pkcs11::isInitialized() const
{
    return d_->initialized;
}

FunctionList& Pkcs11::functions()
{
    return d_->functions;
}

CK_FUNCTION_LIST* Pkcs11::standardFunctionList() const
{
    return d_->functions.standard();
}

void* Pkcs11::extendedFunctionList() const
{
    return d_->functions.extended();
}

void* Pkcs11::jcFunctionList() const
{
    return d_->functions.jc();
}

void* Pkcs11::libraryHandle() const
{
    return d_->library;
}

std::string Pkcs11::libraryPath() const
{
    return d_->libraryPath;
}

// A token arriving between the two calls makes the module ask for more room; one that keeps asking
// would hold the module search, and the screen with it, for ever.
std::vector<CK_SLOT_ID> Pkcs11::slotsWithToken()
{
    const FunctionList& functions = d_->functions;
    for (int tries = 0; tries < ModuleLimits::listTries; ++tries) {
        CK_ULONG count = 0;
        functions.C_GetSlotList(true, nullptr, &count);
        if (count == 0)
            return {};
        std::vector<CK_SLOT_ID> ids(checkedLength(functions, "C_GetSlotList", count, ModuleLimits::slotCount));
        try {
            functions.C_GetSlotList(true, ids.data(), &count);
        } catch (const BufferTooSmallException&) {
            continue;
        }
        ids.resize(checkedLength(functions, "C_GetSlotList", count, ids.size()));
        return ids;
    }
    throwContractBreach(functions, "C_GetSlotList asked for more room " + std::to_string(ModuleLimits::listTries) +
                                       " times in a row");
}

// Callers hold the mutex, except the constructor. Known slots are read again when the module lists
// them or they hold a token object: an event whose read failed, or a token object found gone, must
// not outlast what the module says now. One slot that cannot be read does not stop the others;
// the first failure that leaves a slot in doubt is thrown at the end.
void Pkcs11::refreshSlots()
{
    const std::vector<CK_SLOT_ID> listed = slotsWithToken();
    std::exception_ptr firstFailure;
    const auto noteFailure = [&firstFailure] {
        if (!firstFailure)
            firstFailure = std::current_exception();
    };
    for (auto& [id, slot] : d_->slots) {
        const std::shared_ptr<Token> token = slot->getToken();
        const bool isListed = std::find(listed.begin(), listed.end(), id) != listed.end();
        if (!token && !isListed)
            continue;
        try {
            slot->reread();
        } catch (...) {
            // A present token in a slot listed with a token is what the module says now; only
            // a swap goes unseen until the next listing.
            if (!isListed || !token || !token->isPresent())
                noteFailure();
        }
    }
    for (const CK_SLOT_ID id : listed) {
        if (d_->slots.contains(id))
            continue;
        try {
            d_->slots.emplace(id, std::make_shared<Slot>(d_->functions, id, d_->libraryPath));
        } catch (...) {
            noteFailure();
        }
    }
    if (firstFailure)
        std::rethrow_exception(firstFailure);
}

std::vector<std::shared_ptr<Slot>> Pkcs11::getSlots(bool withTokenOnly)
{
    std::lock_guard lock(d_->mutex);
    refreshSlots();
    std::vector<std::shared_ptr<Slot>> result;
    for (const auto& [id, slot] : d_->slots)
        if (!withTokenOnly || slot->getToken())
            result.push_back(slot);
    return result;
}

std::shared_ptr<Slot> Pkcs11::getSlot(CK_SLOT_ID id)
{
    std::lock_guard lock(d_->mutex);
    const auto found = d_->slots.find(id);
    return found == d_->slots.end() ? nullptr : found->second;
}

std::shared_ptr<Slot> Pkcs11::waitForSlotEvent()
{
    return slotEvent(0);
}

std::shared_ptr<Slot> Pkcs11::pollSlotEvent()
{
    try {
        return slotEvent(CKF_DONT_BLOCK);
    } catch (const NoEventException&) {
        return nullptr;
    }
}

std::shared_ptr<Slot> Pkcs11::slotEvent(CK_FLAGS flags)
{
    // Only the private part from here on: when the destructor could not wake this thread, the object
    // is gone by the time the wait ends, and the part stays until this thread has left its gate.
    Private& d = *d_;
    // Held to the end, so that destruction waits until this thread has left the object too.
    const CallGate::Pass pass(&d.gate);
    CK_SLOT_ID id = 0;
    // Every failure of the wait reaches the caller, CKR_TOKEN_NOT_PRESENT too: a module that
    // returns it at once every time would otherwise keep this thread in a loop without a pause.
    d.functions.C_WaitForSlotEvent(flags, &id, nullptr);
    // The event is consumed: a read that fails must not lose it. The slot is returned as it was
    // (an unknown one without a token), and the next slot listing reads it again.
    CK_SLOT_INFO info{};
    bool read = true;
    try {
        d.functions.C_GetSlotInfo(id, &info);
    } catch (const CryptokiNotInitializedException&) {
        throw;
    } catch (const std::exception&) {
        read = false;
    }

    std::lock_guard lock(d.mutex);
    auto found = d.slots.find(id);
    if (found == d.slots.end())
        found = d.slots.emplace(id, read ? std::make_shared<Slot>(d.functions, id, d.libraryPath)
                                         : Slot::unread(d.functions, id, d.libraryPath)).first;
    if (read)
        found->second->update(info);
    return found->second;
}

void Pkcs11::finalize()
{
    if (!d_->finalizeOnDestroy)
        return;
    d_->functions.C_Finalize(nullptr);
    d_->initialized = false;
}

}  // namespace kestova::pkcs11
