#pragma once

#include "kestova/pkcs11/FunctionList.h"
#include "kestova/pkcs11/Token.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace kestova::pkcs11 {

// One slot of a module, with the token it holds while one is known to be present.
class Slot {
public:
    // Reads the slot information; a present token gets its Token object.
    Slot(const FunctionList& functions, CK_SLOT_ID id, const std::string& libraryPath);
    // A slot whose information could not be read: no token is known until it is read again.
    static std::shared_ptr<Slot> unread(const FunctionList& functions, CK_SLOT_ID id, const std::string& libraryPath);
    Slot(const Slot&) = delete;  // shared through std::shared_ptr
    Slot& operator=(const Slot&) = delete;

    const FunctionList& functions() const { return functions_; }
    CK_SLOT_ID slotId() const { return id_; }
    // Empty while no token is known.
    std::shared_ptr<Token> getToken() const;

    // Applies slot information read after a slot event or by reread (under the module's lock).
    // A present token replaces a token object that was found gone, or one whose serial or label
    // differ (another token was put in); an absent token marks the token object removed.
    void update(const CK_SLOT_INFO& info);
    // Asks the module about the slot now and applies the answer, so that neither a lost event nor
    // a token object found gone outlives what the module reports. A failed read throws and changes
    // nothing.
    void reread();

private:
    struct Unread {};
    Slot(const FunctionList& functions, CK_SLOT_ID id, const std::string& libraryPath, Unread);
    std::shared_ptr<Token> makeToken(const CK_SLOT_INFO& info) const;
    std::optional<TokenIdentity> readIdentity() const;
    bool holdsSameToken(const Token& token) const;

    const FunctionList& functions_;
    CK_SLOT_ID id_;
    std::string libraryPath_;
    // The slot-event thread replaces the token while other threads read it.
    mutable std::mutex tokenMutex_;
    std::shared_ptr<Token> token_;
};

}  // namespace kestova::pkcs11
