/*
 * Keeps the list of user records stored on a token, converts it to and from JSON text, and picks
 * the users that apply to one machine. A record is identified by its login together with its user
 * type, which is either a domain or a host id; adding, updating and looking up go through that
 * key, while removal compares whole records. Parsing fills the list through the same add that
 * callers use, so text holding two records with one key is refused. Selecting users for a host
 * joins the list with that machine's host id and its local user records.
 */
#include "corvane/TokenUsersDesc.h"

#include "ConfigJson.h"
#include "corvane/Application.h"
#include "corvane/Exceptions.h"
#include "utils/Translations.h"

#include <algorithm>
#include <locale>

namespace Corvane {
namespace {

using nlohmann::json;
using DomainDesc = TokenUsersDesc::DomainDesc;
using HostDesc = TokenUsersDesc::HostDesc;

// Byte-wise upper-casing through the global locale's ctype facet, which takes any char value.
bool equalIgnoringCase(const std::string& left, const std::string& right)
{
    if (left.size() != right.size())
        return false;
    // The temporary locale is gone after this statement; the facet reference stays valid because
    // the global locale still holds the facet.
    const auto& ctype = std::use_facet<std::ctype<char>>(std::locale());
    for (std::size_t i = 0; i < left.size(); ++i) {
        if (ctype.toupper(left[i]) != ctype.toupper(right[i]))
            return false;
    }
    return true;
}

// Decides whether a record has the given key. Domain users match without regard to case, so
// "Admin" in "LAB" and "admin" in "lab" are one user, while host users must match exactly. A
// domain record and a host record never match, even with equal logins.
bool sameKey(const TokenUserDesc& record, const std::string& login, const TokenUsersDesc::UserType& userType)
{
    if (const auto* domain = std::get_if<DomainDesc>(&userType)) {
        const auto* stored = std::get_if<DomainDesc>(&record.userType);
        return stored && equalIgnoringCase(record.login, login) && equalIgnoringCase(stored->domain, domain->domain);
    }
    const auto* stored = std::get_if<HostDesc>(&record.userType);
    return stored && record.login == login && stored->hostId == std::get<HostDesc>(userType).hostId;
}

std::string quoted(const std::string& login) { return "\"" + login + "\""; }

// The domain key is tried first, so an element holding both keys becomes a domain user.
TokenUsersDesc::UserType parseUserType(const json& element, const std::string& login)
{
    if (element.contains(TokenUsersDesc::kDomainKey))
        return DomainDesc{element.at(TokenUsersDesc::kDomainKey).get<std::string>()};
    if (element.contains(TokenUsersDesc::kHostIdKey))
        return HostDesc{element.at(TokenUsersDesc::kHostIdKey).get<std::string>()};
    throw ConfigurationError(translateText("Unknown user type (domain or local) for: ") + login);
}

// A missing key or a value of the wrong JSON type throws here, and parse turns that into a
// ConfigurationError. The auth type is only converted; parse checks that it is an accepted one.
TokenUserDesc parseRecord(const json& element)
{
    TokenUserDesc record;
    record.login = element.at(TokenUsersDesc::kLoginKey).get<std::string>();
    record.userType = parseUserType(element, record.login);
    record.authType = element.at(TokenUsersDesc::kAuthTypeKey).get<AuthType>();
    record.disconnectAction = element.at(TokenUsersDesc::kDisconnectActionKey).get<DisconnectAction>();
    record.objectId = objectIdFromHex(element.at(TokenUsersDesc::kObjectIdKey).get<std::string>());
    return record;
}

bool isValidAuthType(AuthType type) { return type == AuthType::Cert || type == AuthType::Passwd; }

json recordJson(const TokenUserDesc& record)
{
    // parse refuses an invalid auth type, so a description holding one must not be stored.
    if (!isValidAuthType(record.authType))
        throw ConfigurationError(translateText("Bad auth type provided: ") + json(record.authType).dump());
    json object = json::object();
    object[TokenUsersDesc::kLoginKey] = record.login;
    object[TokenUsersDesc::kObjectIdKey] = objectIdToHex(record.objectId);
    object[TokenUsersDesc::kAuthTypeKey] = record.authType;
    object[TokenUsersDesc::kDisconnectActionKey] = record.disconnectAction;
    // Exactly one of the two keys is written, which is how parseUserType tells the kinds apart
    // when the text is read back.
    if (const auto* host = std::get_if<HostDesc>(&record.userType))
        object[TokenUsersDesc::kHostIdKey] = host->hostId;
    else
        object[TokenUsersDesc::kDomainKey] = std::get<DomainDesc>(record.userType).domain;
    return object;
}

}  // namespace

// Stricter than sameKey: the login is compared exactly even for domain users, and the settings
// must agree too, so two records with one key can still be unequal. Only the domain name ignores
// case. Comparing the variant indexes first means the std::get calls below cannot throw.
bool TokenUserDesc::operator==(const TokenUserDesc& other) const
{
    if (login != other.login || authType != other.authType || disconnectAction != other.disconnectAction ||
        objectId != other.objectId || userType.index() != other.userType.index())
        return false;
    if (const auto* domain = std::get_if<DomainDesc>(&userType))
        return equalIgnoringCase(domain->domain, std::get<DomainDesc>(other.userType).domain);
    return std::get<HostDesc>(userType).hostId == std::get<HostDesc>(other.userType).hostId;
}

// A repeated key makes add throw, so no description is ever built from such a list.
TokenUsersDesc::TokenUsersDesc(const std::vector<TokenUserDesc>& records)
{
    for (const auto& record : records)
        add(record);
}

std::vector<TokenUserDesc>::const_iterator TokenUsersDesc::find(const std::string& login,
                                                                const UserType& userType) const
{
    return std::find_if(users_.begin(), users_.end(),
                        [&](const auto& record) { return sameKey(record, login, userType); });
}

void TokenUsersDesc::add(const TokenUserDesc& record)
{
    if (find(record.login, record.userType) != users_.end())
        throw ConfigRecordAlreadyExists("Record for user: " + quoted(record.login) + " already exists");
    users_.push_back(record);
}

// A replaced record keeps its position in the list. The new one is stored whole, including its
// spelling of the login and domain.
void TokenUsersDesc::addOrUpdate(const TokenUserDesc& record)
{
    auto found = find(record.login, record.userType);
    if (found == users_.end())
        users_.push_back(record);
    else
        users_[found - users_.begin()] = record;
}

// Needs a record equal under operator==, not just one with the same key: if only objectId differs,
// nothing is erased and the call throws.
void TokenUsersDesc::remove(const TokenUserDesc& record)
{
    auto found = std::find(users_.begin(), users_.end(), record);
    if (found == users_.end())
        throw RecordNotFoundAtConfig("Record not found for user: " + quoted(record.login));
    users_.erase(found);
}

// Hands out a copy, which later changes to the list do not affect.
std::optional<TokenUserDesc> TokenUsersDesc::findUser(const std::string& login, const UserType& userType) const
{
    auto found = find(login, userType);
    if (found == users_.end())
        return std::nullopt;
    return *found;
}

TokenUsersDesc TokenUsersDesc::parse(const std::string& text)
{
    // Failures inside this block, including the duplicate error from add, leave as
    // ConfigurationError with the cause appended.
    try {
        const json document = parseJson(text);
        std::vector<TokenUserDesc> records;
        for (const json* element : recordElements(document)) {
            records.push_back(parseRecord(*element));
            if (!isValidAuthType(records.back().authType))
                throw ConfigurationError(translateText("Bad auth type provided: ") +
                                         element->at(kAuthTypeKey).get<std::string>());
        }
        return TokenUsersDesc(records);
    } catch (const std::exception& error) {
        throw ConfigurationError(translateText("Can't parse users description on token:\n") + error.what());
    }
}

std::string TokenUsersDesc::serialize() const
{
    // A default-constructed json is null; starting from array() makes an empty list serialize as
    // an array.
    json array = json::array();
    for (const auto& record : users_)
        array.push_back(recordJson(record));
    return dumpCompact(array);
}

// Keeps the order of the records. A domain user is listed whatever the host, as login "admin" and
// domain "lab" giving "admin@lab". A host user is listed by bare login, and only if the record
// names this host and the local record for that login names this token.
std::vector<std::string> selectUsersForHost(const TokenUsersDesc& description, std::string_view tokenId,
                                            const std::string& hostId, const LocalUsersDesc& localUsers)
{
    std::vector<std::string> names;
    names.reserve(description.users().size());
    for (const auto& record : description.users()) {
        if (const auto* domain = std::get_if<DomainDesc>(&record.userType)) {
            names.push_back(record.login + "@" + domain->domain);
            continue;
        }
        if (std::get<HostDesc>(record.userType).hostId != hostId)
            continue;
        const auto local = localUsers.findUser(record.login);
        if (local && local->tokenId == tokenId)
            names.push_back(record.login);
    }
    return names;
}

std::vector<std::string> usersForThisHost(const TokenUsersDesc& description, std::string_view tokenId)
{
    return usersForThisHost(description, tokenId, GlobalConfigFiles{});
}

// The files argument decides only where the host id comes from; the local users come from the
// Application instance. Neither load is guarded, so a failure reaches the caller.
std::vector<std::string> usersForThisHost(const TokenUsersDesc& description, std::string_view tokenId,
                                          const GlobalConfigFiles& files)
{
    const std::string hostId = loadGlobalConfig(files).host_id;
    const LocalUsersDesc localUsers = Application::instance()->loadLocalUsersDesc();
    return selectUsersForHost(description, tokenId, hostId, localUsers);
}

}  // namespace Corvane
