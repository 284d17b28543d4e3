// One token: its identity, PINs with their attempt counters, its objects and its log-in state.
#pragma once

#include "Attributes.h"
#include "Pin.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace TestToken {

struct Object {
    Attributes attributes;
    CK_SESSION_HANDLE owner = 0;  // the session of a session object; 0 for token objects
    bool generated = false;       // made from the token's vendor settings, not saved as an object
};

class Token {
public:
    using HandleSource = std::function<CK_OBJECT_HANDLE()>;

    // Token JSON as tests/README describes it; throws std::exception on malformed input.
    static Token fromJson(const nlohmann::json& json, const HandleSource& newHandle);
    nlohmann::json toJson() const;

    void fillTokenInfo(CK_TOKEN_INFO& info) const;
    CK_FLAGS flags() const;
    bool writeProtected() const { return (extraFlags_ & CKF_WRITE_PROTECTED) != 0; }

    // Log-in state, shared by all sessions of the token.
    std::optional<CK_USER_TYPE> loggedIn() const { return loggedIn_; }
    void logout() { loggedIn_.reset(); }
    CK_RV login(CK_USER_TYPE user, std::string_view pin);

    // PIN changes: C_InitPIN (by the administrator), C_SetPIN (in the current state).
    CK_RV initUserPin(std::string_view pin);
    CK_RV setPin(std::string_view oldPin, std::string_view newPin);
    // The vendor unblock: gives the user PIN its attempts back.
    void unblockUserPin();

    CK_ULONG userAttemptsLeft() const { return userLeft_; }
    CK_ULONG soAttemptsLeft() const { return soLeft_; }
    CK_ULONG userMaxAttempts() const { return userMax_; }
    CK_ULONG tokenType() const { return tokenType_; }
    std::optional<CK_ULONG> maxSessions() const { return maxSessions_; }
    // What C_GenerateRandom repeats instead of random bytes, when set.
    const Bytes& randomPattern() const { return randomPattern_; }
    bool offersMechanism(CK_MECHANISM_TYPE type) const;

    std::string& vendorText() { return vendorText_; }

    std::map<CK_OBJECT_HANDLE, Object>& objects() { return objects_; }
    const std::map<CK_OBJECT_HANDLE, Object>& objects() const { return objects_; }
    bool visible(const Object& object) const;

    // Set by every change that a state file must keep; cleared by whoever saved it.
    bool dirty = false;

private:
    CK_RV checkNewPin(std::string_view pin, const Pin& current) const;
    std::optional<CK_ULONG> policyMinLength() const;
    void addVendorObjects(const HandleSource& newHandle);

    std::string label_, manufacturer_, model_, serial_;
    CK_FLAGS extraFlags_ = 0;
    CK_VERSION hardwareVersion_{1, 0}, firmwareVersion_{1, 0};
    CK_ULONG minPinLength_ = 4, maxPinLength_ = 32;
    Pin userPin_, soPin_;
    CK_ULONG userMax_ = 10, soMax_ = 10, userLeft_ = 10, soLeft_ = 10;
    bool userCanChangePin_ = true;
    CK_ULONG tokenType_ = 1;
    std::optional<nlohmann::json> vendorTokenInfo_, pinPolicy_;
    std::optional<std::vector<CK_MECHANISM_TYPE>> mechanisms_;
    std::optional<CK_ULONG> maxSessions_;
    Bytes randomPattern_;
    std::string vendorText_;
    std::map<CK_OBJECT_HANDLE, Object> objects_;
    std::optional<CK_USER_TYPE> loggedIn_;
};

// The defaults this module gives attributes that a new object's template leaves out.
void applyObjectDefaults(Attributes& attributes, bool onToken);
// Whether reading this attribute of the object must answer CKR_ATTRIBUTE_SENSITIVE.
bool isSensitive(const Attributes& object, CK_ATTRIBUTE_TYPE type);

// Blank-padded copy into a fixed PKCS#11 text field.
void padCopy(unsigned char* field, std::size_t size, std::string_view text);

}  // namespace TestToken
