#pragma once

#include "kestova/pkcs11/Enumerations.h"
#include "kestova/pkcs11/FunctionList.h"
#include "kestova/pkcs11/Session.h"
#include "kestova/pkcs11/VendorRecords.h"

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace kestova::pkcs11 {

enum class TokenModel : int {
    unknown = 0,
    kestovaVanta2 = 1,
    kestovaVanta3 = 2,
    kestovaZeno = 3,
    kestovaSero = 4,
    jaCartaGost2 = 5,
    jaCartaLaser = 6,
    yubiKey = 7,
};

// What tells one token from another in the same slot: the raw serial and label fields.
struct TokenIdentity {
    std::string serial;
    std::string label;
    bool operator==(const TokenIdentity&) const = default;

    static TokenIdentity of(const CK_TOKEN_INFO& info);
};

// One insertion of a token into a slot. Once found gone it stays gone; a later insertion, or a
// slot listing that finds the token present after all, gives the slot a new Token object.
// Usable from several threads; the name and model caches are filled under a lock.
class Token {
public:
    Token(const FunctionList& functions, CK_SLOT_ID slotId, const CK_SLOT_INFO& info, const std::string& libraryPath,
          std::optional<TokenIdentity> identity = std::nullopt);
    Token(const Token&) = delete;  // shared through std::shared_ptr
    Token& operator=(const Token&) = delete;

    bool isPresent() const { return present_.load(); }
    // Clears the present flag; returns whether it was set.
    bool markRemoved() { return present_.exchange(false); }

    CK_SLOT_ID slotId() const { return slotId_; }
    const std::string& slotDescription() const { return slotDescription_; }
    const std::string& libraryPath() const { return libraryPath_; }
    const FunctionList& functions() const { return functions_; }
    // The serial and label read when the token was found; empty when they could not be read.
    const std::optional<TokenIdentity>& identity() const { return identity_; }

    // Throws TokenNotPresentException at once for a token found gone; an answer of
    // CKR_TOKEN_NOT_PRESENT marks the token gone.
    Session openSession(CK_FLAGS flags);
    CK_TOKEN_INFO getTokenInfo() const;
    TokenInfoExtended getTokenInfoExtended() const;
    JcPinInfo getJcPinInfo(UserType userType) const;
    JcGostPinInfo getJcGostPinInfo() const;
    void jcUnblockUserPin() const;
    void extendedSlotOperation(std::string_view text, void* record) const;

    // The identifier the system knows the token by (cached).
    const std::string& getName();
    // Detected once and cached; session is an open session on this token.
    TokenModel getModel(Session& session);

private:
    void requirePresent() const;
    std::string readName() const;
    TokenModel detectModel(Session& session) const;
    TokenModel detectKestovaModel(const CK_TOKEN_INFO& info, Session& session) const;

    const FunctionList& functions_;
    CK_SLOT_ID slotId_;
    std::string slotDescription_;
    std::string libraryPath_;
    std::atomic<bool> present_{true};
    std::mutex cacheMutex_;
    std::optional<std::string> name_;
    std::optional<TokenModel> model_;
    std::optional<TokenIdentity> identity_;
};

}  // namespace kestova::pkcs11
