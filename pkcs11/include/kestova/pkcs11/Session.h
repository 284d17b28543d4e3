#pragma once

#include "kestova/pkcs11/AttributeMap.h"
#include "kestova/pkcs11/Enumerations.h"
#include "kestova/pkcs11/FunctionList.h"
#include "kestova/pkcs11/Object.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestova::pkcs11 {

// One open PKCS#11 session; closes itself. Must not outlive its module object, and must not be
// used from two threads at once.
class Session {
public:
    // Opens with flags | CKF_SERIAL_SESSION.
    Session(const FunctionList& functions, CK_SLOT_ID slotId, CK_FLAGS flags);
    Session(Session&& other) noexcept;
    Session& operator=(Session&& other) noexcept;
    ~Session();
    Session(const Session&) = delete;  // one owner closes the handle
    Session& operator=(const Session&) = delete;

    const FunctionList& functions() const { return *functions_; }
    CK_SESSION_HANDLE handle() const { return handle_; }

    // The PIN's bytes are passed unchanged, without a terminator.
    void login(std::string_view pin, UserType userType);
    void logout();
    void getInfo(CK_SESSION_INFO& info);
    SessionState getState();
    // The module receives them in the standard's order, old first.
    void setPin(std::string_view newPin, std::string_view oldPin);
    void initPin(std::string_view pin);
    // Kestova extended list: resets the blocked user PIN (the administrator logged in here).
    void unblockUserPin();

    void destroyObject(CK_OBJECT_HANDLE object);
    Object createObject(const AttributeMap& objectTemplate);
    // {public key, private key}
    std::pair<Object, Object> generateKeyPair(const AttributeMap& publicKeyTemplate,
                                              const AttributeMap& privateKeyTemplate, const CK_MECHANISM& mechanism);
    // Every visible object matching the template (all of them for an empty one), in the module's order.
    std::vector<Object> findObjects(const AttributeMap& searchTemplate);

    void setVendorText(std::string_view text);
    std::string getVendorText();

private:
    void close() noexcept;

    const FunctionList* functions_;
    CK_SESSION_HANDLE handle_ = 0;
};

}  // namespace kestova::pkcs11
