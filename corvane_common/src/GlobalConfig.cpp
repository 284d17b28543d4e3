/*
 * Reads and writes the global settings as one JSON document, with the domain's CA certificate kept
 * as plain text in a file of its own. loadGlobalConfig reads the settings, has parse() build the
 * object and then adds the certificate; saveGlobalConfig goes the other way through serialize().
 * The members that serialize() may leave out are the ones whose defaults parse() fills in again,
 * so the two have to change together. The overloads without a files argument work on a
 * default-constructed GlobalConfigFiles.
 */
#include "corvane/GlobalConfig.h"

#include "ConfigJson.h"
#include "corvane/Exceptions.h"
#include "utils/Files.h"
#include "utils/Translations.h"

#include <array>
#include <stdexcept>
#include <utility>

namespace Corvane {
namespace {

// Indexed by the enumerator's value.
constexpr std::array<const char*, 5> kDomainTypeTexts = {"ipa", "aldpro", "ad", "samba", "none"};

}  // namespace

// The match is exact and case-sensitive: "ad" stands at index 2 and becomes the enumerator with
// value 2, while "AD" throws. The order of the table and of the enumerators must therefore stay
// the same.
DomainType domainTypeFromString(const std::string& text)
{
    for (std::size_t value = 0; value < kDomainTypeTexts.size(); ++value) {
        if (text == kDomainTypeTexts[value])
            return static_cast<DomainType>(value);
    }
    throw std::runtime_error(translateText("Unknown domain type"));
}

std::string domainTypeToString(DomainType type)
{
    // A negative value turns into a very large size_t here, so the one upper bound below catches
    // it too and yields an empty text.
    const auto value = static_cast<std::size_t>(type);
    return value < kDomainTypeTexts.size() ? kDomainTypeTexts[value] : "";
}

GlobalConfig GlobalConfig::parse(const std::string& text)
{
    try {
        const nlohmann::json document = parseJson(text);
        GlobalConfig config;
        // value() falls back to the default only for an absent member. A member of the wrong type,
        // or a document that is no object, throws and ends in the handlers below.
        config.host_id = document.value(kHostIdKey, std::string());
        config.system_gui = document.value(kSystemGuiKey, true);
        config.domain_type = domainTypeFromString(document.value(kDomainTypeKey, std::string("none")));
        config.original_greeter = document.value(kOriginalGreeterKey, std::string());
        config.original_authselect_profile = document.value(kOriginalAuthselectProfileKey, std::string());
        config.loaded = true;
        return config;
    } catch (const CorvaneException& error) {
        throw ConfigurationError(translateText("Couldn't parse the corvane configuration file:\n") + error.what());
    } catch (const std::exception&) {
        // JSON errors and the unknown domain type end here, and their own text is dropped from the
        // message.
        throw ConfigurationError(translateText("Couldn't parse the corvane configuration file"));
    }
}

std::string GlobalConfig::serialize() const
{
    nlohmann::json document = nlohmann::json::object();
    document[kHostIdKey] = host_id;
    document[kSystemGuiKey] = system_gui;
    // Left out for None because parse() reads an absent member as "none".
    if (domain_type != DomainType::None)
        document[kDomainTypeKey] = domainTypeToString(domain_type);
    if (!original_greeter.empty())
        document[kOriginalGreeterKey] = original_greeter;
    if (!original_authselect_profile.empty())
        document[kOriginalAuthselectProfileKey] = original_authselect_profile;
    // Strict handling throws on invalid UTF-8 instead of replacing it.
    return document.dump(4, ' ', false, nlohmann::json::error_handler_t::strict);
}

bool globalConfigExists() { return globalConfigExists(GlobalConfigFiles{}); }

bool globalConfigExists(const GlobalConfigFiles& files) { return std::filesystem::exists(files.config); }

GlobalConfig loadGlobalConfig() { return loadGlobalConfig(GlobalConfigFiles{}); }

GlobalConfig loadGlobalConfig(const GlobalConfigFiles& files)
{
    if (!globalConfigExists(files))
        throw ConfigFileNotFound(translateText("Can't find corvane configuration file.\nTry run: corvane-cli configure"));
    GlobalConfig config = GlobalConfig::parse(readFileContents(files.config));
    // The certificate is read only for a configuration with a domain; otherwise the file is not
    // looked at.
    if (config.domain_type != DomainType::None) {
        try {
            config.ca_cert = readFileContents(files.caCertificate);
        } catch (...) {
            // A domain without a readable CA certificate is still a usable configuration.
            config.ca_cert.clear();
        }
    }
    return config;
}

void saveGlobalConfig(const GlobalConfig& config) { saveGlobalConfig(config, GlobalConfigFiles{}); }

void saveGlobalConfig(const GlobalConfig& config, const GlobalConfigFiles& files)
{
    // serialize() finishes before the write is called, so a configuration that cannot be
    // serialized leaves both files untouched.
    writeFileContents(files.config, config.serialize());
    // An empty certificate removes the file of an earlier save; otherwise the next load with a
    // domain would pick up the old one.
    if (!config.ca_cert.empty())
        writeFileContents(files.caCertificate, config.ca_cert);
    else if (std::filesystem::is_regular_file(files.caCertificate))
        std::filesystem::remove(files.caCertificate);
}

}  // namespace Corvane
