#pragma once

// The table of accounts that one token grants, stored on the token as compact JSON (the
// value of its "publicAuthDesc" object).

#include "corvane/ConfigEnums.h"
#include "corvane/GlobalConfig.h"
#include "corvane/LocalUsersDesc.h"
#include "corvane/ObjectId.h"

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace Corvane {

struct TokenUserDesc;

// Records keyed by login and user type: host accounts compare byte for byte, domain accounts
// ignoring case (under the global locale); no two records share a key.
class TokenUsersDesc {
public:
    struct DomainDesc {
        std::string domain;
    };
    struct HostDesc {
        std::string hostId;
    };
    using UserType = std::variant<DomainDesc, HostDesc>;

    static constexpr const char* kLoginKey = "login";
    static constexpr const char* kDomainKey = "domain";
    static constexpr const char* kHostIdKey = "host_id";
    static constexpr const char* kAuthTypeKey = "auth_type";
    static constexpr const char* kDisconnectActionKey = "disconnect_action";
    static constexpr const char* kObjectIdKey = "object_id";

    TokenUsersDesc() = default;
    explicit TokenUsersDesc(const std::vector<TokenUserDesc>& records);

    const std::vector<TokenUserDesc>& users() const { return users_; }

    void add(const TokenUserDesc& record);
    void addOrUpdate(const TokenUserDesc& record);
    void remove(const TokenUserDesc& record);
    std::optional<TokenUserDesc> findUser(const std::string& login, const UserType& userType) const;

    // Safe on any bytes: every failure is a ConfigurationError.
    static TokenUsersDesc parse(const std::string& text);
    // Throws ConfigurationError rather than write a record that parse would refuse.
    std::string serialize() const;

private:
    std::vector<TokenUserDesc>::const_iterator find(const std::string& login, const UserType& userType) const;

    std::vector<TokenUserDesc> users_;
};

struct TokenUserDesc {
    std::string login;
    TokenUsersDesc::UserType userType;
    AuthType authType = AuthType::Invalid;
    DisconnectAction disconnectAction = DisconnectAction::Invalid;
    ObjectId objectId;

    bool operator==(const TokenUserDesc& other) const;
};

// The account names that the description grants on this host for the token tokenId: the
// global configuration and the application object's local users description are read afresh.
std::vector<std::string> usersForThisHost(const TokenUsersDesc& description, std::string_view tokenId);
std::vector<std::string> usersForThisHost(const TokenUsersDesc& description, std::string_view tokenId,
                                          const GlobalConfigFiles& files);

// The selection itself: host accounts of hostId that localUsers ties to tokenId (by login),
// and every domain account as "login@domain", in table order.
std::vector<std::string> selectUsersForHost(const TokenUsersDesc& description, std::string_view tokenId,
                                            const std::string& hostId, const LocalUsersDesc& localUsers);

}  // namespace Corvane
