/*
 * Keeps the table of local users with two-factor login, converts it to and from a JSON array and
 * prints it as a report. Text becomes a table in two steps for each element, first the common
 * members and then those that depend on the authentication type, after which the constructor
 * passes the records through add(). Logins are unique in the table: add() refuses a second one and
 * addOrUpdate() overwrites the first. Saving applies the same authentication rules as loading, so
 * the checks in parseAuthDetails and checkWritable belong together.
 */
#include "corvane/LocalUsersDesc.h"

#include "ConfigJson.h"
#include "corvane/Exceptions.h"
#include "utils/Files.h"
#include "utils/Translations.h"

#include <algorithm>

namespace Corvane {
namespace {

using nlohmann::json;

std::string quoted(const std::string& login) { return "\"" + login + "\""; }

// at() and get() throw on a missing member or a wrong type, and objectIdFromHex throws on bad hex,
// so a record is either read completely or not at all. The authentication type is only converted
// here; parseAuthDetails decides whether it is acceptable.
LocalUserDesc parseRecord(const json& element)
{
    LocalUserDesc record;
    record.login = element.at(LocalUsersDesc::kLoginKey).get<std::string>();
    record.tokenId = element.at(LocalUsersDesc::kTokenIdKey).get<std::string>();
    record.objectId = objectIdFromHex(element.at(LocalUsersDesc::kObjectIdKey).get<std::string>());
    record.authType = element.at(LocalUsersDesc::kAuthTypeKey).get<AuthType>();
    return record;
}

// Reads what only certificate accounts carry, and refuses what others must not carry.
void parseAuthDetails(const json& element, LocalUserDesc& record)
{
    switch (record.authType) {
    case AuthType::Cert: {
        record.cert = element.at(LocalUsersDesc::kCertKey).get<std::string>();
        // Kept as JSON as well, because the message for an invalid policy quotes the original
        // text, which the enumerator no longer holds.
        const json& policy = element.at(LocalUsersDesc::kLoginPolicyKey);
        record.loginPolicy = policy.get<LoginPolicy>();
        if (record.loginPolicy == LoginPolicy::None)
            throw ConfigurationError(translateText("No login policy provided"));
        if (record.loginPolicy == LoginPolicy::Invalid)
            throw ConfigurationError(translateText("Bad login policy provided: ") + policy.get<std::string>());
        break;
    }
    case AuthType::Passwd:
        // Only the presence of the member counts, so a policy of null is refused as well.
        if (element.contains(LocalUsersDesc::kLoginPolicyKey))
            throw ConfigurationError(translateText("Login policy provided with non-cert auth type"));
        break;
    // Reached for every type other than Cert and Passwd; the message takes the text from the
    // document, not from the converted value.
    default:
        throw ConfigurationError(translateText("Bad auth type provided: ") +
                                 element.at(LocalUsersDesc::kAuthTypeKey).get<std::string>());
    }
}

// The checks of parseAuthDetails, so that a saved table always loads again.
void checkWritable(const LocalUserDesc& record)
{
    if (record.authType != AuthType::Cert && record.authType != AuthType::Passwd)
        throw ConfigurationError(translateText("Bad auth type provided: ") + json(record.authType).dump());
    // A login policy set on a password record is no error here: recordJson writes the policy for
    // certificate records only, so it never reaches the file.
    if (record.authType != AuthType::Cert)
        return;
    if (record.loginPolicy == LoginPolicy::None)
        throw ConfigurationError(translateText("No login policy provided"));
    if (record.loginPolicy != LoginPolicy::CertOnly && record.loginPolicy != LoginPolicy::CertAndPass)
        throw ConfigurationError(translateText("Bad login policy provided: ") + json(record.loginPolicy).dump());
}

json recordJson(const LocalUserDesc& record)
{
    // Checked before anything is built, so one unacceptable record makes the whole serialize()
    // throw.
    checkWritable(record);
    json object = json::object();
    object[LocalUsersDesc::kLoginKey] = record.login;
    object[LocalUsersDesc::kTokenIdKey] = record.tokenId;
    object[LocalUsersDesc::kObjectIdKey] = objectIdToHex(record.objectId);
    object[LocalUsersDesc::kAuthTypeKey] = record.authType;
    // parseAuthDetails requires both members for Cert and refuses the policy for Passwd, which is
    // why they are written under this condition.
    if (record.authType == AuthType::Cert) {
        object[LocalUsersDesc::kCertKey] = record.cert;
        object[LocalUsersDesc::kLoginPolicyKey] = record.loginPolicy;
    }
    return object;
}

// Every line of the certificate indented by two blanks under its heading.
std::string indentedCertificate(const std::string& cert)
{
    // The blanks follow each line break, so the first line depends on the caller for its own
    // indentation: "A\nB" becomes "A\n  B".
    std::string text;
    for (char c : cert) {
        text += c;
        if (c == '\n')
            text += "  ";
    }
    return text;
}

}  // namespace

LocalUsersDesc::LocalUsersDesc(const std::vector<LocalUserDesc>& records)
{
    // Going through add() makes a login that occurs twice throw instead of being stored twice.
    for (const auto& record : records)
        add(record);
}

std::vector<LocalUserDesc>::iterator LocalUsersDesc::find(const std::string& login)
{
    return std::find_if(users_.begin(), users_.end(), [&](const auto& user) { return user.login == login; });
}

// Throws on a known login and leaves the table as it was.
void LocalUsersDesc::add(const LocalUserDesc& record)
{
    if (find(record.login) != users_.end())
        throw ConfigRecordAlreadyExists("Record for user: " + quoted(record.login) + " already exists");
    users_.push_back(record);
}

void LocalUsersDesc::addOrUpdate(const LocalUserDesc& record)
{
    // An existing record is overwritten in place and keeps its position, and so its number in the
    // report.
    if (auto found = find(record.login); found != users_.end())
        *found = record;
    else
        users_.push_back(record);
}

void LocalUsersDesc::remove(const LocalUserDesc& record)
{
    // Compares with the record's own equality operator instead of looking up the login as add()
    // does. The records behind the erased one move up by one position.
    auto found = std::find(users_.begin(), users_.end(), record);
    if (found == users_.end())
        throw RecordNotFoundAtConfig("Record not found for user: " + quoted(record.login));
    users_.erase(found);
}

// Returns a copy, so changing the result does not change the table; addOrUpdate() puts a changed
// record back.
std::optional<LocalUserDesc> LocalUsersDesc::findUser(const std::string& login) const
{
    auto found = std::find_if(users_.begin(), users_.end(), [&](const auto& user) { return user.login == login; });
    if (found == users_.end())
        return std::nullopt;
    return *found;
}

LocalUsersDesc LocalUsersDesc::parse(const std::string& text)
{
    try {
        const json document = parseJson(text);
        std::vector<LocalUserDesc> records;
        for (const json* element : recordElements(document)) {
            records.push_back(parseRecord(*element));
            parseAuthDetails(*element, records.back());
        }
        // Uniqueness of the logins is checked only here, after all the elements have been read.
        return LocalUsersDesc(records);
    } catch (const std::exception& error) {
        throw ConfigurationError(translateText("Can't parse local users description:\n") + error.what());
    }
}

std::string LocalUsersDesc::serialize() const
{
    json array = json::array();
    for (const auto& record : users_)
        array.push_back(recordJson(record));
    return dumpCompact(array);
}

LocalUsersDesc loadLocalUsersDesc() { return loadLocalUsersDesc(kLocalUsersDescPath); }

LocalUsersDesc loadLocalUsersDesc(const std::filesystem::path& file)
{
    // A missing file means that no users are configured and gives an empty table, whereas
    // loadGlobalConfig throws for its missing file.
    if (!std::filesystem::exists(std::filesystem::status(file)))
        return LocalUsersDesc();
    return LocalUsersDesc::parse(readFileContents(file));
}

void saveLocalUsersDesc(const LocalUsersDesc& table) { saveLocalUsersDesc(table, kLocalUsersDescPath); }

void saveLocalUsersDesc(const LocalUsersDesc& table, const std::filesystem::path& file)
{
    // The table is serialized before the write is called, so a refused record leaves the existing
    // file unchanged.
    writeFileContents(file, table.serialize());
}

std::string localUserReport(const LocalUserDesc& record, std::size_t index, bool verbose)
{
    // The index is the position in the table and counts from 0.
    std::string text = "Record #" + std::to_string(index) + ":\n";
    text += "  User: " + record.login + "\n";
    text += "  Token id: " + record.tokenId + "\n";
    text += "  Auth type: " + std::string(authTypeToString(record.authType)) + "\n";
    text += "  Login policy: " + std::string(loginPolicyToString(record.loginPolicy)) + "\n";
    if (verbose) {
        text += "  Object id: " + objectIdToHex(record.objectId) + "\n";
        // Only certificate records have a body to show; the blanks at the end of the heading
        // indent its first line.
        if (record.authType == AuthType::Cert)
            text += "  Cert body:\n  " + indentedCertificate(record.cert);
    }
    return text;
}

std::string localUsersReport(const LocalUsersDesc& table, bool verbose)
{
    if (table.users().empty())
        return "Local users with configured corvane 2FA are not found\n\n";
    std::string text = "Local users with configured corvane 2FA:\n";
    // An exception ends the list but keeps the records already appended. The failing record adds
    // nothing, since its text is complete before it is appended.
    try {
        for (std::size_t index = 0; index < table.users().size(); ++index)
            text += localUserReport(table.users()[index], index, verbose);
    } catch (const std::exception& error) {
        text += "Can't parse local user description table:\n" + std::string(error.what()) + "\n";
    } catch (...) {
        text += "Can't parse local user description table:\nUnknown error happened\n";
    }
    return text + "\n";
}

}  // namespace Corvane
