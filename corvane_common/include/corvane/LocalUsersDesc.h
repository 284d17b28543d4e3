#pragma once

// The host's table of local accounts set up for two-factor logon, kept as compact JSON in
// "/etc/corvane/localAuthDesc".

#include "corvane/ConfigEnums.h"
#include "corvane/ObjectId.h"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace Corvane {

struct LocalUserDesc {
    std::string login;
    std::string tokenId;
    ObjectId objectId;
    AuthType authType = AuthType::Invalid;
    std::string cert;                               // certificate accounts only
    LoginPolicy loginPolicy = LoginPolicy::None;    // certificate accounts only

    bool operator==(const LocalUserDesc&) const = default;
};

// Records keyed by login (byte for byte); no two records share a login.
class LocalUsersDesc {
public:
    static constexpr const char* kLoginKey = "login";
    static constexpr const char* kTokenIdKey = "token_id";
    static constexpr const char* kObjectIdKey = "object_id";
    static constexpr const char* kAuthTypeKey = "auth_type";
    static constexpr const char* kCertKey = "cert";
    static constexpr const char* kLoginPolicyKey = "login_policy";

    LocalUsersDesc() = default;
    explicit LocalUsersDesc(const std::vector<LocalUserDesc>& records);

    const std::vector<LocalUserDesc>& users() const { return users_; }

    void add(const LocalUserDesc& record);
    void addOrUpdate(const LocalUserDesc& record);
    void remove(const LocalUserDesc& record);
    std::optional<LocalUserDesc> findUser(const std::string& login) const;

    static LocalUsersDesc parse(const std::string& text);
    // Throws ConfigurationError rather than write a record that parse would refuse.
    std::string serialize() const;

private:
    std::vector<LocalUserDesc>::iterator find(const std::string& login);

    std::vector<LocalUserDesc> users_;
};

inline constexpr const char* kLocalUsersDescPath = "/etc/corvane/localAuthDesc";

// A missing file is an empty table: no local account is set up.
LocalUsersDesc loadLocalUsersDesc();
LocalUsersDesc loadLocalUsersDesc(const std::filesystem::path& file);

void saveLocalUsersDesc(const LocalUsersDesc& table);
void saveLocalUsersDesc(const LocalUsersDesc& table, const std::filesystem::path& file);

// Console reports for the configuration tools; not translated.
std::string localUsersReport(const LocalUsersDesc& table, bool verbose);
std::string localUserReport(const LocalUserDesc& record, std::size_t index, bool verbose);

}  // namespace Corvane
