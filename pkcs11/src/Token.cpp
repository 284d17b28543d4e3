/*
 * Represents the token in one slot: opens sessions on it, reads its info records and derives a
 * name and a model from them. getName() and getModel() compute their value once under cacheMutex_
 * and then answer from the cache, but check first that the token is still present. The model is
 * recognised by text within the token's model field; one family also needs the extended info
 * record and a search through the caller's session.
 */
#include "kestova/pkcs11/Token.h"

#include "kestova/pkcs11/Exceptions.h"

namespace kestova::pkcs11 {
namespace {

// Cryptoki text fields are padded with blanks and have no terminating null, so the length must
// come from the field's size.
std::string fixedField(const unsigned char* field, std::size_t size)
{
    return std::string(reinterpret_cast<const char*>(field), size);
}

std::string withoutTrailingBlanks(std::string text)
{
    // For text made of blanks only, find_last_not_of() gives npos; npos + 1 wraps to 0 and
    // everything is erased.
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

bool contains(const std::string& text, std::string_view part)
{
    return text.find(part) != std::string::npos;
}

std::string modelText(const CK_TOKEN_INFO& info)
{
    return fixedField(info.model, sizeof info.model);
}

}  // namespace

TokenIdentity TokenIdentity::of(const CK_TOKEN_INFO& info)
{
    // Both fields keep their padding and full width, so two reads of one token compare equal byte
    // for byte.
    return {fixedField(info.serialNumber, sizeof info.serialNumber), fixedField(info.label, sizeof info.label)};
}

Token::Token(const FunctionList& functions, CK_SLOT_ID slotId, const CK_SLOT_INFO& info,
             const std::string& libraryPath, std::optional<TokenIdentity> identity)
    : functions_(functions),
      slotId_(slotId),
      slotDescription_(withoutTrailingBlanks(fixedField(info.slotDescription, sizeof info.slotDescription))),
      libraryPath_(libraryPath),
      identity_(std::move(identity))
{
}

void Token::requirePresent() const
{
    if (!isPresent())
        throw TokenNotPresentException();
}

Session Token::openSession(CK_FLAGS flags)
{
    requirePresent();
    try {
        return Session(functions_, slotId_, flags);
    } catch (const TokenNotPresentException&) {
        // The module may notice a removal before the slot is next updated. Marking the token here
        // lets the presence check in later calls see it too.
        markRemoved();
        throw;
    }
}

CK_TOKEN_INFO Token::getTokenInfo() const
{
    CK_TOKEN_INFO info{};
    functions_.C_GetTokenInfo(slotId_, &info);
    return info;
}

TokenInfoExtended Token::getTokenInfoExtended() const
{
    TokenInfoExtended record;
    functions_.getTokenInfoExtended(slotId_, record.data());
    return record;
}

JcPinInfo Token::getJcPinInfo(UserType userType) const
{
    JcPinInfo record;
    functions_.jcGetPinInfo(slotId_, static_cast<CK_ULONG>(userType), record.data());
    return record;
}

JcGostPinInfo Token::getJcGostPinInfo() const
{
    JcGostPinInfo record;
    functions_.jcGetGostPinInfo(slotId_, record.data());
    return record;
}

void Token::jcUnblockUserPin() const
{
    functions_.jcUnblockUserPin(slotId_);
}

void Token::extendedSlotOperation(std::string_view text, void* record) const
{
    functions_.extendedEntryAt0x10(slotId_, text.data(), text.size(), record);
}

const std::string& Token::getName()
{
    requirePresent();  // before the cache: a removed token has no name
    // Held during the module call as well, so threads asking at the same time wait for one read.
    // If that read throws, name_ stays empty and the next call tries again.
    std::lock_guard lock(cacheMutex_);
    if (!name_)
        name_ = readName();
    return *name_;
}

std::string Token::readName() const
{
    const CK_TOKEN_INFO info = getTokenInfo();
    const std::string model = modelText(info);
    const std::string serial = withoutTrailingBlanks(fixedField(info.serialNumber, sizeof info.serialNumber));
    if (contains(model, "JaCarta GOST 2.0"))
        return serial + "-GOST";
    if (contains(model, "JaCarta Laser"))
        return serial + "-PKI";
    // Other models have their serial read as hexadecimal and written in decimal: "0000001f"
    // becomes "31". A serial that does not start with a hex digit makes stoul throw
    // std::invalid_argument.
    return std::to_string(std::stoul(serial, nullptr, 16));
}

TokenModel Token::getModel(Session& session)
{
    requirePresent();
    std::lock_guard lock(cacheMutex_);
    // The session is used only until a detection succeeds. TokenModel::unknown is a result like
    // the others and is cached too.
    if (!model_)
        model_ = detectModel(session);
    return *model_;
}

TokenModel Token::detectModel(Session& session) const
{
    const CK_TOKEN_INFO info = getTokenInfo();
    const std::string model = modelText(info);
    if (contains(model, "Kestova"))
        return detectKestovaModel(info, session);
    if (contains(model, "JaCarta")) {
        if (contains(model, "JaCarta GOST 2.0"))
            return TokenModel::jaCartaGost2;
        return contains(model, "JaCarta Laser") ? TokenModel::jaCartaLaser : TokenModel::unknown;
    }
    return contains(model, "YubiKey") ? TokenModel::yubiKey : TokenModel::unknown;
}

TokenModel Token::detectKestovaModel(const CK_TOKEN_INFO& info, Session& session) const
{
    const std::uint64_t tokenType = getTokenInfoExtended().tokenType();

    const auto found = session.findObjects(
        AttributeMap(detail::EnumAttribute<AttributeType::class_, ObjectClass>(ObjectClass::hwFeature),
                     detail::EnumAttribute<AttributeType::hwFeatureType, HwFeatureType>(HwFeatureType::vendorTokenInfo)));
    // The read below uses front(), so an empty result must stop here, and with several matches it
    // would be unclear which one describes the device.
    if (found.size() != 1)
        throw DeviceErrorException();

    const AttributeMap storage = found.front().getAttributes(
        {AttributeType::vendorSupportCommonStorageTechnologies, AttributeType::vendorSupportAdditionalStoragesCount});
    const auto* common = dynamic_cast<const AttributeOf<AttributeType::vendorSupportCommonStorageTechnologies>*>(
        storage.find(AttributeType::vendorSupportCommonStorageTechnologies));
    const auto* additional = dynamic_cast<const AttributeOf<AttributeType::vendorSupportAdditionalStoragesCount>*>(
        storage.find(AttributeType::vendorSupportAdditionalStoragesCount));
    // Needs both answers: the common storage flag set and exactly one additional storage. An
    // attribute missing from the map counts as no.
    const bool extraStorage = common != nullptr && common->value() && additional != nullptr && additional->value() == 1;

    switch (tokenType) {
    case 1:
        // Type 1 covers three models. Extra storage decides first, whatever the firmware; without
        // it, major version 30 gives kestovaVanta3 and 29 gives kestovaVanta2.
        if (extraStorage)
            return TokenModel::kestovaSero;
        return info.firmwareVersion.major > 29 ? TokenModel::kestovaVanta3 : TokenModel::kestovaVanta2;
    case 2:
        return TokenModel::kestovaZeno;
    default:
        return TokenModel::unknown;
    }
}

}  // namespace kestova::pkcs11
