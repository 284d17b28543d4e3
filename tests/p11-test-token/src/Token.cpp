/*
 * Turns a token's JSON description into PINs, counters, limits and objects, and back, and decides
 * logins and PIN changes from that state. fromJson() also generates objects from the vendor
 * settings; toJson() saves the settings but not those objects, so a reload does not double them.
 * Changes to PINs and attempt counters set dirty here, while the writing of the file is left to
 * others. The login held in loggedIn_ selects the PIN that setPin() works on and opens private
 * objects to view.
 */
#include "Token.h"

#include "Variant.h"

#include <algorithm>
#include <cstring>

namespace TestToken {
namespace {

using nlohmann::json;

CK_VERSION versionFromJson(const json& value) {
    return CK_VERSION{value.at(0).get<unsigned char>(), value.at(1).get<unsigned char>()};
}

// A plain PIN wins over a stored one when both are given, so a test can set a new PIN without
// removing the old hash. Null counts as absent, and with neither key the PIN stays unset.
Pin pinFromJson(const json& token, const char* textKey, const char* hashKey) {
    if (token.contains(textKey) && !token[textKey].is_null()) return Pin::fromText(token[textKey].get<std::string>());
    if (token.contains(hashKey) && !token[hashKey].is_null()) return Pin::fromStored(token[hashKey].get<std::string>());
    return Pin{};
}

// The counter flags of CK_TOKEN_INFO for one PIN: count low, final try, locked.
CK_FLAGS counterFlags(CK_ULONG left, CK_ULONG max, CK_FLAGS low, CK_FLAGS finalTry, CK_FLAGS locked) {
    // Locked stands alone, while the final try normally comes with count low. With a maximum of 3,
    // 3 left gives no flag, 2 gives low, 1 gives low and final try, and 0 gives locked.
    if (left == 0) return locked;
    CK_FLAGS flags = left < max ? low : 0;
    return left == 1 ? flags | finalTry : flags;
}

}  // namespace

// Fills a fixed-width field the way PKCS#11 wants it: blanks after the text and no terminating
// zero. Longer text is cut at the field's size.
void padCopy(unsigned char* field, std::size_t size, std::string_view text) {
    std::memset(field, ' ', size);
    std::memcpy(field, text.data(), std::min(size, text.size()));
}

void applyObjectDefaults(Attributes& attributes, bool onToken) {
    auto objectClass = attributes.ulong(CKA_CLASS);
    // An object without a class compares unequal to both and so gets the defaults of a non-secret
    // one.
    bool secretKey = objectClass == CKO_PRIVATE_KEY || objectClass == CKO_SECRET_KEY;
    attributes.setDefault(CKA_TOKEN, flagBytes(onToken));
    attributes.setDefault(CKA_PRIVATE, flagBytes(secretKey));
    attributes.setDefault(CKA_MODIFIABLE, Bytes{CK_TRUE});
    if (!secretKey) return;
    attributes.setDefault(CKA_SENSITIVE, Bytes{CK_TRUE});
    attributes.setDefault(CKA_EXTRACTABLE, Bytes{CK_FALSE});
}

bool isSensitive(const Attributes& object, CK_ATTRIBUTE_TYPE type) {
    static const CK_ATTRIBUTE_TYPE kSecretValues[] = {CKA_VALUE,    CKA_PRIVATE_EXPONENT, CKA_PRIME_1,   CKA_PRIME_2,
                                                     CKA_EXPONENT_1, CKA_EXPONENT_2,     CKA_COEFFICIENT};
    auto objectClass = object.ulong(CKA_CLASS);
    // The class is tested first because CKA_VALUE is also used by objects that hold nothing
    // secret, such as certificates.
    if (objectClass != CKO_PRIVATE_KEY && objectClass != CKO_SECRET_KEY) return false;
    if (std::find(std::begin(kSecretValues), std::end(kSecretValues), type) == std::end(kSecretValues)) return false;
    // Either condition is enough: a key with CKA_SENSITIVE false still keeps its values back when
    // CKA_EXTRACTABLE is false.
    return object.flag(CKA_SENSITIVE) || !object.flag(CKA_EXTRACTABLE, true);
}

Token Token::fromJson(const json& json, const HandleSource& newHandle) {
    // Bad input is reported by exception, here and from the JSON library when a field below has
    // the wrong type, so callers must be ready to catch.
    if (!json.is_object()) throw std::invalid_argument("a token must be a JSON object");
    Token token;
    token.label_ = json.value("label", "Test token");
    token.manufacturer_ = json.value("manufacturer", variant().manufacturer);
    token.model_ = json.value("model", "Test token");
    token.serial_ = json.value("serial", "1");
    token.extraFlags_ = json.value("flags", CK_FLAGS{0});
    if (json.contains("hardware_version")) token.hardwareVersion_ = versionFromJson(json["hardware_version"]);
    if (json.contains("firmware_version")) token.firmwareVersion_ = versionFromJson(json["firmware_version"]);
    token.minPinLength_ = json.value("min_pin_length", token.minPinLength_);
    token.maxPinLength_ = json.value("max_pin_length", token.maxPinLength_);
    token.userPin_ = pinFromJson(json, "user_pin", "user_pin_hash");
    token.soPin_ = pinFromJson(json, "so_pin", "so_pin_hash");
    token.userMax_ = json.value("user_max_attempts", token.userMax_);
    token.soMax_ = json.value("so_max_attempts", token.soMax_);
    // The maximum has to be read before this line, as it is both the default and the upper limit:
    // 5 attempts left with a maximum of 3 become 3, and a missing entry means a full counter.
    token.userLeft_ = std::min(json.value("user_attempts_left", token.userMax_), token.userMax_);
    token.soLeft_ = std::min(json.value("so_attempts_left", token.soMax_), token.soMax_);
    token.userCanChangePin_ = json.value("user_can_change_pin", true);
    token.tokenType_ = json.value("token_type", token.tokenType_);
    if (json.contains("vendor_token_info")) token.vendorTokenInfo_ = json["vendor_token_info"];
    if (json.contains("pin_policy")) token.pinPolicy_ = json["pin_policy"];
    // No list and an empty list differ: without one offersMechanism() accepts every type, with an
    // empty one it accepts none.
    if (json.contains("mechanisms")) token.mechanisms_ = json["mechanisms"].get<std::vector<CK_MECHANISM_TYPE>>();
    if (json.contains("max_sessions")) token.maxSessions_ = json["max_sessions"].get<CK_ULONG>();
    if (json.contains("random_pattern")) token.randomPattern_ = bytesFromJson(json["random_pattern"]);
    token.vendorText_ = json.value("vendor_text", "");
    // Works from vendorTokenInfo_ and pinPolicy_, so both must have been read by now.
    token.addVendorObjects(newHandle);
    for (const auto& object : json.value("objects", json::array())) {
        Object entry{Attributes::fromJson(object)};
        applyObjectDefaults(entry.attributes, true);
        token.objects_.emplace(newHandle(), std::move(entry));
    }
    return token;
}

void Token::addVendorObjects(const HandleSource& newHandle) {
    if (vendorTokenInfo_) {
        Object info{{}, 0, true};
        info.attributes.setUlong(CKA_CLASS, CKO_HW_FEATURE);
        info.attributes.setUlong(CKA_HW_FEATURE_TYPE, kHwVendorTokenInfo);
        info.attributes.setBool(CKA_TOKEN, true);
        info.attributes.setBool(kAttrCommonStorage, vendorTokenInfo_->value("common_storage", false));
        info.attributes.setUlong(kAttrAdditionalStorages, vendorTokenInfo_->value("additional_storages", CK_ULONG{0}));
        objects_.emplace(newHandle(), std::move(info));
    }
    if (pinPolicy_) {
        Object policy{{}, 0, true};
        policy.attributes.setUlong(CKA_CLASS, CKO_HW_FEATURE);
        policy.attributes.setUlong(CKA_HW_FEATURE_TYPE, kHwPinPolicy);
        policy.attributes.setBool(CKA_TOKEN, true);
        // Without a minimum in the settings the attribute is left out, and policyMinLength() then
        // finds no limit. It is stored as a single byte, the only size that method accepts.
        if (pinPolicy_->contains("min_length"))
            policy.attributes.set(kAttrPolicyMinLength, Bytes{(*pinPolicy_)["min_length"].get<unsigned char>()});
        objects_.emplace(newHandle(), std::move(policy));
    }
}

json Token::toJson() const {
    json result = {
        {"label", label_},
        {"manufacturer", manufacturer_},
        {"model", model_},
        {"serial", serial_},
        {"flags", extraFlags_},
        {"hardware_version", {hardwareVersion_.major, hardwareVersion_.minor}},
        {"firmware_version", {firmwareVersion_.major, firmwareVersion_.minor}},
        {"min_pin_length", minPinLength_},
        {"max_pin_length", maxPinLength_},
        {"user_max_attempts", userMax_},
        {"so_max_attempts", soMax_},
        {"user_attempts_left", userLeft_},
        {"so_attempts_left", soLeft_},
        {"user_can_change_pin", userCanChangePin_},
        {"token_type", tokenType_},
        {"vendor_text", vendorText_},
    };
    // Only the stored form is written. A file that came with "user_pin" is saved with
    // "user_pin_hash" instead, which pinFromJson() accepts on the next load.
    if (userPin_.isSet()) result["user_pin_hash"] = userPin_.stored();
    if (soPin_.isSet()) result["so_pin_hash"] = soPin_.stored();
    if (vendorTokenInfo_) result["vendor_token_info"] = *vendorTokenInfo_;
    if (pinPolicy_) result["pin_policy"] = *pinPolicy_;
    if (mechanisms_) result["mechanisms"] = *mechanisms_;
    if (maxSessions_) result["max_sessions"] = *maxSessions_;
    if (!randomPattern_.empty()) result["random_pattern"] = bytesToJson(randomPattern_);
    json objects = json::array();
    // Generated objects are skipped because addVendorObjects() makes them anew from the settings
    // saved above. Objects with a non-zero owner are not saved either.
    for (const auto& [handle, object] : objects_)
        if (!object.generated && object.owner == 0) objects.push_back(object.attributes.toJson());
    result["objects"] = std::move(objects);
    return result;
}

CK_FLAGS Token::flags() const {
    // The flags from the file are only added, so they cannot clear one that is computed here.
    CK_FLAGS flags = CKF_RNG | CKF_LOGIN_REQUIRED | CKF_TOKEN_INITIALIZED | extraFlags_;
    if (userPin_.isSet()) flags |= CKF_USER_PIN_INITIALIZED;
    flags |= counterFlags(userLeft_, userMax_, CKF_USER_PIN_COUNT_LOW, CKF_USER_PIN_FINAL_TRY, CKF_USER_PIN_LOCKED);
    flags |= counterFlags(soLeft_, soMax_, CKF_SO_PIN_COUNT_LOW, CKF_SO_PIN_FINAL_TRY, CKF_SO_PIN_LOCKED);
    return flags;
}

void Token::fillTokenInfo(CK_TOKEN_INFO& info) const {
    std::memset(&info, 0, sizeof info);
    padCopy(info.label, sizeof info.label, label_);
    padCopy(info.manufacturerID, sizeof info.manufacturerID, manufacturer_);
    padCopy(info.model, sizeof info.model, model_);
    padCopy(info.serialNumber, sizeof info.serialNumber, serial_);
    padCopy(info.utcTime, sizeof info.utcTime, "");
    info.flags = flags();
    info.ulMaxSessionCount = maxSessions_.value_or(CK_EFFECTIVELY_INFINITE);
    info.ulMaxRwSessionCount = maxSessions_.value_or(CK_EFFECTIVELY_INFINITE);
    info.ulMinPinLen = minPinLength_;
    info.ulMaxPinLen = maxPinLength_;
    info.ulTotalPublicMemory = info.ulFreePublicMemory = CK_UNAVAILABLE_INFORMATION;
    info.ulTotalPrivateMemory = info.ulFreePrivateMemory = CK_UNAVAILABLE_INFORMATION;
    info.hardwareVersion = hardwareVersion_;
    info.firmwareVersion = firmwareVersion_;
}

// The order of the checks matters. A repeated login is refused before the PIN is looked at and
// costs no attempt, and a locked PIN is refused before comparing, so even the right one no longer
// helps. With 3 attempts left, three wrong PINs each return CKR_PIN_INCORRECT and the fourth call
// returns CKR_PIN_LOCKED.
CK_RV Token::login(CK_USER_TYPE user, std::string_view pin) {
    if (user != CKU_USER && user != CKU_SO) return CKR_USER_TYPE_INVALID;
    if (loggedIn_) return *loggedIn_ == user ? CKR_USER_ALREADY_LOGGED_IN : CKR_USER_ANOTHER_ALREADY_LOGGED_IN;
    const Pin& expected = user == CKU_USER ? userPin_ : soPin_;
    // A reference, so that the changes below reach the member itself.
    CK_ULONG& left = user == CKU_USER ? userLeft_ : soLeft_;
    CK_ULONG max = user == CKU_USER ? userMax_ : soMax_;
    if (!expected.isSet()) return user == CKU_USER ? CKR_USER_PIN_NOT_INITIALIZED : CKR_PIN_INCORRECT;
    if (left == 0) return CKR_PIN_LOCKED;
    if (!expected.matches(pin)) {
        --left;
        dirty = true;
        return CKR_PIN_INCORRECT;
    }
    // A login with a full counter changes nothing worth saving and leaves dirty alone.
    if (left != max) {
        left = max;
        dirty = true;
    }
    loggedIn_ = user;
    return CKR_OK;
}

// Reads the limit from the policy object, not from pinPolicy_, so what the attribute holds at the
// time of the call is what counts.
std::optional<CK_ULONG> Token::policyMinLength() const {
    for (const auto& [handle, object] : objects_) {
        if (object.attributes.ulong(CKA_CLASS) != CKO_HW_FEATURE) continue;
        if (object.attributes.ulong(CKA_HW_FEATURE_TYPE) != kHwPinPolicy) continue;
        const Bytes* length = object.attributes.find(kAttrPolicyMinLength);
        if (length && length->size() == 1) return (*length)[0];
    }
    return std::nullopt;
}

CK_RV Token::checkNewPin(std::string_view pin, const Pin& current) const {
    if (pin.size() < minPinLength_ || pin.size() > maxPinLength_) return CKR_PIN_LEN_RANGE;
    // The policy can only tighten the token's own range. With a token minimum of 4 and a policy
    // minimum of 6, a PIN of 3 fails above with CKR_PIN_LEN_RANGE, and one of 5 fails here with
    // the vendor code.
    if (auto min = policyMinLength(); min && pin.size() < *min) return kRvInappropriatePin;
    // Reuse is judged against the current PIN alone; no earlier ones are kept.
    if (pinPolicy_ && pinPolicy_->value("forbid_reuse", false) && current.matches(pin)) return kRvPinInHistory;
    return CKR_OK;
}

// Neither asks for the old PIN nor looks at loggedIn_, so whether the change is allowed is for the
// caller to decide.
CK_RV Token::initUserPin(std::string_view pin) {
    if (CK_RV rv = checkNewPin(pin, userPin_); rv != CKR_OK) return rv;
    // The attempts counter is left alone: giving attempts back is the vendor unblock's job.
    userPin_ = Pin::fromText(pin);
    dirty = true;
    return CKR_OK;
}

CK_RV Token::setPin(std::string_view oldPin, std::string_view newPin) {
    // Anything but an SO login, including no login, means the user PIN.
    bool so = loggedIn_ == CKU_SO;
    if (!so && loggedIn_ == CKU_USER && !userCanChangePin_) return CKR_USER_NOT_LOGGED_IN;
    Pin& pin = so ? soPin_ : userPin_;
    CK_ULONG& left = so ? soLeft_ : userLeft_;
    if (!pin.isSet()) return so ? CKR_PIN_INCORRECT : CKR_USER_PIN_NOT_INITIALIZED;
    if (left == 0) return CKR_PIN_LOCKED;
    // A wrong old PIN uses up an attempt from the same counter as login(), so the two together can
    // lock the PIN.
    if (!pin.matches(oldPin)) {
        --left;
        dirty = true;
        return CKR_PIN_INCORRECT;
    }
    // Must run before the assignment, because pin still has to be the current PIN for the reuse
    // check. A refused new PIN costs no attempt, but does not restore the counter either.
    if (CK_RV rv = checkNewPin(newPin, pin); rv != CKR_OK) return rv;
    pin = Pin::fromText(newPin);
    left = so ? soMax_ : userMax_;
    // This flag can come in through the file's "flags"; once the user PIN is changed, flags()
    // stops reporting it from there.
    if (!so) extraFlags_ &= ~CKF_USER_PIN_TO_BE_CHANGED;
    dirty = true;
    return CKR_OK;
}

// Gives back the full number of attempts and keeps the PIN as it is.
void Token::unblockUserPin() {
    userLeft_ = userMax_;
    dirty = true;
}

bool Token::offersMechanism(CK_MECHANISM_TYPE type) const {
    return !mechanisms_ || std::find(mechanisms_->begin(), mechanisms_->end(), type) != mechanisms_->end();
}

bool Token::visible(const Object& object) const {
    // An SO login does not reveal private objects; only the normal user sees them.
    return !object.attributes.flag(CKA_PRIVATE) || loggedIn_ == CKU_USER;
}

}  // namespace TestToken
