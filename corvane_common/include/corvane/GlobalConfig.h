#pragma once

// The host's product configuration: "/etc/corvane/corvane.conf" (one JSON object) and the
// domain's CA certificate "/etc/corvane/ca.pem".

#include <cstdint>
#include <filesystem>
#include <string>

namespace Corvane {

enum class DomainType : std::int32_t { Ipa = 0, Aldpro = 1, Ad = 2, Samba = 3, None = 4 };

// The exact, case-sensitive text of the table; any other text throws std::runtime_error.
DomainType domainTypeFromString(const std::string& text);
// Empty for a value outside the table.
std::string domainTypeToString(DomainType type);

struct GlobalConfig {
    static constexpr const char* kHostIdKey = "host_id";
    static constexpr const char* kSystemGuiKey = "system_gui";
    static constexpr const char* kDomainTypeKey = "domain_type";
    static constexpr const char* kOriginalGreeterKey = "original_greeter";
    static constexpr const char* kOriginalAuthselectProfileKey = "original_authselect_profile";

    std::string host_id;
    bool system_gui = true;
    DomainType domain_type = DomainType::None;
    std::string original_greeter;
    std::string original_authselect_profile;
    std::string ca_cert;  // not part of the JSON; empty when there is none
    bool loaded = false;  // true in every record that parse produces

    static GlobalConfig parse(const std::string& text);
    std::string serialize() const;
};

// Where the configuration lives; the defaults are the system paths, tests pass their own.
struct GlobalConfigFiles {
    std::filesystem::path config = "/etc/corvane/corvane.conf";
    std::filesystem::path caCertificate = "/etc/corvane/ca.pem";
};

bool globalConfigExists();
bool globalConfigExists(const GlobalConfigFiles& files);

GlobalConfig loadGlobalConfig();
GlobalConfig loadGlobalConfig(const GlobalConfigFiles& files);

void saveGlobalConfig(const GlobalConfig& config);
void saveGlobalConfig(const GlobalConfig& config, const GlobalConfigFiles& files);

}  // namespace Corvane
