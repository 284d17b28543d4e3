/*
 * Owns one open module session and runs logins, PIN changes, object creation and searches through
 * its handle. A handle of 0 means there is nothing to close, which is how a moved-from session
 * avoids closing the handle it gave away. The session keeps a pointer to the FunctionList, which
 * must outlive it, and the Objects it returns work through the same session handle, so they need
 * the session to stay open. Handles and lengths from the module are checked before use.
 */
#include "kestova/pkcs11/Session.h"

#include "kestova/pkcs11/ModuleAnswers.h"
#include "kestova/pkcs11/ScopeGuard.h"
#include "TemplatePointer.h"

#include <array>

namespace kestova::pkcs11 {
namespace {

// Both the size of the handle array and the most handles requested per C_FindObjects call.
constexpr CK_ULONG kFindBatch = 32;

}  // namespace

Session::Session(const FunctionList& functions, CK_SLOT_ID slotId, CK_FLAGS flags) : functions_(&functions)
{
    // Starts out invalid, so a module that reports success without writing a handle is caught by
    // checkedHandle.
    CK_SESSION_HANDLE opened = CK_INVALID_HANDLE;
    // PKCS #11 requires CKF_SERIAL_SESSION on every open, so callers need not pass it.
    functions_->C_OpenSession(slotId, flags | CKF_SERIAL_SESSION, nullptr, nullptr, &opened);
    handle_ = checkedHandle(*functions_, "C_OpenSession", opened);
}

Session::Session(Session&& other) noexcept : functions_(other.functions_), handle_(std::exchange(other.handle_, 0))
{
}

Session& Session::operator=(Session&& other) noexcept
{
    // Without this test, assigning a session to itself would close it. The old session is closed
    // through its own function list, before functions_ is replaced.
    if (this != &other) {
        close();
        functions_ = other.functions_;
        handle_ = std::exchange(other.handle_, 0);
    }
    return *this;
}

Session::~Session()
{
    close();
}

void Session::close() noexcept
{
    if (handle_ == 0)
        return;
    // Failures must stay in here: close is noexcept and runs from the destructor, and
    // C_CloseSession throws for any code but CKR_OK.
    try {
        functions_->C_CloseSession(handle_);
    } catch (const std::exception&) {
        // A session that cannot be closed (token gone, module finalised) is gone anyway.
    }
    // Cleared after a failed close too, so the handle is not tried a second time.
    handle_ = 0;
}

void Session::login(std::string_view pin, UserType userType)
{
    functions_->C_Login(handle_, static_cast<CK_USER_TYPE>(userType), detail::pinPointer(pin), pin.size());
}

void Session::logout()
{
    functions_->C_Logout(handle_);
}

void Session::getInfo(CK_SESSION_INFO& info)
{
    functions_->C_GetSessionInfo(handle_, &info);
}

SessionState Session::getState()
{
    CK_SESSION_INFO info{};
    getInfo(info);
    return static_cast<SessionState>(info.state);
}

void Session::setPin(std::string_view newPin, std::string_view oldPin)
{
    // The order turns round here: this method takes the new PIN first, C_SetPIN the old one.
    functions_->C_SetPIN(handle_, detail::pinPointer(oldPin), oldPin.size(), detail::pinPointer(newPin),
                         newPin.size());
}

void Session::initPin(std::string_view pin)
{
    functions_->C_InitPIN(handle_, detail::pinPointer(pin), pin.size());
}

void Session::unblockUserPin()
{
    functions_->unblockUserPinExtended(handle_);
}

void Session::destroyObject(CK_OBJECT_HANDLE object)
{
    functions_->C_DestroyObject(handle_, object);
}

Object Session::createObject(const AttributeMap& objectTemplate)
{
    // A named vector, as it must live through the call; its entries point into objectTemplate's
    // own attributes.
    auto attributes = objectTemplate.toCkAttributes();
    CK_OBJECT_HANDLE object = 0;
    functions_->C_CreateObject(handle_, detail::templatePointer(attributes), attributes.size(), &object);
    return Object(*functions_, handle_, checkedHandle(*functions_, "C_CreateObject", object));
}

std::pair<Object, Object> Session::generateKeyPair(const AttributeMap& publicKeyTemplate,
                                                   const AttributeMap& privateKeyTemplate,
                                                   const CK_MECHANISM& mechanism)
{
    auto publicAttributes = publicKeyTemplate.toCkAttributes();
    auto privateAttributes = privateKeyTemplate.toCkAttributes();
    CK_OBJECT_HANDLE publicKey = 0;
    CK_OBJECT_HANDLE privateKey = 0;
    // The standard signature takes a non-const mechanism pointer, hence the cast.
    functions_->C_GenerateKeyPair(handle_, const_cast<CK_MECHANISM_PTR>(&mechanism),
                                  detail::templatePointer(publicAttributes), publicAttributes.size(),
                                  detail::templatePointer(privateAttributes), privateAttributes.size(), &publicKey,
                                  &privateKey);
    // Both handles started at 0, so a key the module left unset throws here instead of becoming an
    // Object.
    return {Object(*functions_, handle_, checkedHandle(*functions_, "C_GenerateKeyPair", publicKey)),
            Object(*functions_, handle_, checkedHandle(*functions_, "C_GenerateKeyPair", privateKey))};
}

std::vector<Object> Session::findObjects(const AttributeMap& searchTemplate)
{
    auto attributes = searchTemplate.toCkAttributes();
    functions_->C_FindObjectsInit(handle_, detail::templatePointer(attributes), attributes.size());
    // Set only once the search has started, it ends the search on return and on every exception
    // below. A session holds one active search at a time, so one left open would make the next
    // C_FindObjectsInit fail.
    const ScopeGuard finishSearch([this] { functions_->C_FindObjectsFinal(handle_); });

    std::vector<Object> found;
    std::array<CK_OBJECT_HANDLE, kFindBatch> batch{};
    // Only an empty batch ends the search, not a short one: 70 matches can arrive as 32, 32 and 6,
    // followed by a fourth call that returns 0.
    for (;;) {
        CK_ULONG count = 0;
        functions_->C_FindObjects(handle_, batch.data(), kFindBatch, &count);
        if (count == 0)
            break;
        // A count above 32 would make the loop below read past the end of batch.
        checkedLength(*functions_, "C_FindObjects", count, kFindBatch);
        // A module that never ends the search would keep this loop going for ever.
        checkedLength(*functions_, "C_FindObjects", found.size() + count, ModuleLimits::objectCount);
        for (CK_ULONG i = 0; i < count; ++i)
            found.emplace_back(*functions_, handle_, checkedHandle(*functions_, "C_FindObjects", batch[i]));
    }
    return found;
}

void Session::setVendorText(std::string_view text)
{
    functions_->extendedEntryAt0x28(handle_, text.data(), text.size());
}

std::string Session::getVendorText()
{
    CK_ULONG length = 0;
    // The null buffer asks only for the length; the second call fills the storage made from it.
    functions_->extendedEntryAt0x60(handle_, nullptr, &length);
    std::string text(checkedLength(*functions_, "the vendor text entry", length, ModuleLimits::valueLength), ' ');
    functions_->extendedEntryAt0x60(handle_, text.data(), &length);
    // The second call reports the length again: a shorter text is cut to size, while one longer
    // than the buffer throws.
    text.resize(checkedLength(*functions_, "the vendor text entry", length, text.size()));
    return text;
}

}  // namespace kestova::pkcs11
