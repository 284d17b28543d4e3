/*
 * Checks the global configuration at three levels: the domain type texts, parsing and serializing
 * JSON, and loading and saving the two files on disk. Expected values are built by small helpers
 * and compared field by field through a tuple of references. The file tests share a fixture that
 * points both paths into a temporary directory, where neither file exists until a test writes it.
 * The CA certificate travels in its own file, apart from the JSON.
 */
#include "ThrownMessage.h"
#include "corvane/Exceptions.h"
#include "corvane/GlobalConfig.h"
#include "testsupport/TempDir.h"
#include "utils/Files.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <tuple>

namespace {

using namespace Corvane;
using CorvaneTest::thrownMessage;

// Makes all these fields comparable at once. The tuple holds references, so it must not outlive
// its configuration; a temporary passed inside one EXPECT_EQ lives long enough.
auto fields(const GlobalConfig& c)
{
    return std::tie(c.host_id, c.system_gui, c.domain_type, c.original_greeter, c.original_authselect_profile,
                    c.ca_cert, c.loaded);
}

// Builds a configuration by hand; ca_cert and loaded keep their defaults.
GlobalConfig record(std::string hostId, bool systemGui, DomainType domain, std::string greeter = "",
                    std::string profile = "")
{
    GlobalConfig config;
    config.host_id = std::move(hostId);
    config.system_gui = systemGui;
    config.domain_type = domain;
    config.original_greeter = std::move(greeter);
    config.original_authselect_profile = std::move(profile);
    return config;
}

// A parsed configuration differs from a hand-made one in its loaded flag, so expected values pass
// through here before a comparison.
GlobalConfig parsed(GlobalConfig config)
{
    config.loaded = true;
    return config;
}

TEST(DomainType, ConvertsTheExactTexts)
{
    const std::pair<const char*, DomainType> table[] = {{"ipa", DomainType::Ipa}, {"aldpro", DomainType::Aldpro},
                                                        {"ad", DomainType::Ad},   {"samba", DomainType::Samba},
                                                        {"none", DomainType::None}};
    for (const auto& [text, type] : table) {
        EXPECT_EQ(domainTypeFromString(text), type);
        EXPECT_EQ(domainTypeToString(type), text);
    }
    // Texts aren't normalized: upper case, an empty text and a trailing space are all refused.
    for (const char* bad : {"IPA", "", "none "})
        EXPECT_EQ(thrownMessage<std::runtime_error>([&] { domainTypeFromString(bad); }), "Unknown domain type");
    // A value outside the table gives an empty text, not an exception.
    EXPECT_EQ(domainTypeToString(static_cast<DomainType>(5)), "");
}

TEST(GlobalConfigParse, ReadsKeysWithTheirDefaults)
{
    // An absent system_gui reads as true and an absent domain_type as None, while a key that isn't
    // known, here "other", is ignored.
    const std::pair<const char*, GlobalConfig> cases[] = {
        {"{}", parsed(record("", true, DomainType::None))},
        {R"({"system_gui":false})", parsed(record("", false, DomainType::None))},
        {R"({"host_id":"h1","system_gui":true,"domain_type":"samba","original_greeter":"lightdm-gtk-greeter",
             "original_authselect_profile":"sssd","other":[1,2]})",
         parsed(record("h1", true, DomainType::Samba, "lightdm-gtk-greeter", "sssd"))},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(fields(GlobalConfig::parse(text)), fields(expected));
    }
}

TEST(GlobalConfigParse, FailsWithTheFixedTextAlone)
{
    // The rows cover unknown domain texts, values of the wrong type, a root that is no object,
    // empty and cut-off input, and a JSON comment. All give the same message, without the parser's
    // own details.
    for (const char* text : {R"({"domain_type":"IPA"})", R"({"domain_type":""})", R"({"domain_type":3})", "[]",
                             R"({"host_id":null})", R"({"system_gui":1})", R"({"original_greeter":false})", "",
                             "/* */{}", "{", R"("text")"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(thrownMessage<ConfigurationError>([&] { GlobalConfig::parse(text); }),
                  "Couldn't parse the corvane configuration file");
    }
}

TEST(GlobalConfigSerialize, WritesOnlySetKeysSortedAndIndentedByFour)
{
    // host_id and system_gui are written even when empty or false. The domain None and empty
    // greeter and profile texts are left out.
    EXPECT_EQ(record("H", true, DomainType::Ipa).serialize(),
              "{\n    \"domain_type\": \"ipa\",\n    \"host_id\": \"H\",\n    \"system_gui\": true\n}");
    EXPECT_EQ(record("", false, DomainType::None).serialize(), "{\n    \"host_id\": \"\",\n    \"system_gui\": false\n}");
    EXPECT_EQ(record("h\xc3\xa9", true, DomainType::Samba, "g", "p").serialize(),
              "{\n    \"domain_type\": \"samba\",\n    \"host_id\": \"h\xc3\xa9\",\n"
              "    \"original_authselect_profile\": \"p\",\n    \"original_greeter\": \"g\",\n"
              "    \"system_gui\": true\n}");
    // The byte 0xFF can't occur in UTF-8, so the JSON library refuses it, and its own exception
    // type reaches the caller.
    EXPECT_THROW(record("\xff", true, DomainType::None).serialize(), nlohmann::json::type_error);
}

TEST(GlobalConfigSerialize, RoundTripKeepsNonDefaultKeysAndDropsAnExplicitNone)
{
    // The explicit "none" disappears and the absent system_gui comes out as true, yet both texts
    // parse to the same fields.
    const GlobalConfig config = GlobalConfig::parse(R"({"host_id":"h1","domain_type":"none","original_greeter":"g"})");
    EXPECT_EQ(config.serialize(), "{\n    \"host_id\": \"h1\",\n    \"original_greeter\": \"g\",\n    \"system_gui\": true\n}");
    EXPECT_EQ(fields(GlobalConfig::parse(config.serialize())), fields(config));
}

class GlobalConfigFilesTest : public ::testing::Test {
protected:
    // Only the paths are set here; no file is created, so each test starts with both missing.
    GlobalConfigFilesTest() { files = {dir / "corvane.conf", dir / "ca.pem"}; }

    TestSupport::TempDir dir;
    GlobalConfigFiles files;
};

TEST_F(GlobalConfigFilesTest, MissingFileAsksForTheConfigurationTool)
{
    EXPECT_FALSE(globalConfigExists(files));
    EXPECT_EQ(thrownMessage<ConfigFileNotFound>([&] { loadGlobalConfig(files); }),
              "Can't find corvane configuration file.\nTry run: corvane-cli configure");
}

TEST_F(GlobalConfigFilesTest, ReadsTheCaCertificateOnlyForADomain)
{
    writeFileContents(files.caCertificate, "-----BEGIN CERTIFICATE-----\n");
    // The certificate file is there for every row, so the empty results show that it is ignored
    // without a domain, not that it is missing.
    const std::pair<const char*, std::string> cases[] = {
        {"{}", ""},
        {R"({"domain_type":"none"})", ""},
        {R"({"domain_type":"ad"})", "-----BEGIN CERTIFICATE-----\n"},
    };
    for (const auto& [text, ca] : cases) {
        SCOPED_TRACE(text);
        writeFileContents(files.config, text);
        EXPECT_TRUE(globalConfigExists(files));
        EXPECT_EQ(loadGlobalConfig(files).ca_cert, ca);
    }
}

TEST_F(GlobalConfigFilesTest, UnreadableCaCertificateLeavesItEmpty)
{
    writeFileContents(files.config, R"({"domain_type":"ad"})");
    // The first load meets a missing file, the second a directory in its place. Neither fails the
    // load of the configuration.
    EXPECT_EQ(loadGlobalConfig(files).ca_cert, "");
    std::filesystem::create_directory(files.caCertificate);  // exists, but cannot be read as a file
    EXPECT_EQ(loadGlobalConfig(files).ca_cert, "");
}

TEST_F(GlobalConfigFilesTest, SaveWritesTheCaCertificateOrRemovesIt)
{
    GlobalConfig config = record("h1", true, DomainType::Ipa);
    config.ca_cert = "CA";
    saveGlobalConfig(config, files);
    EXPECT_EQ(readFileContents(files.config), config.serialize());
    EXPECT_EQ(readFileContents(files.caCertificate), "CA");
    // The certificate isn't in the JSON, so equality here needs both files. The saved object was
    // never loaded, hence parsed() on the expected side.
    EXPECT_EQ(fields(loadGlobalConfig(files)), fields(parsed(config)));

    // An empty certificate means removal: the file from the first save must not stay behind for a
    // later load to pick up.
    config.ca_cert.clear();
    saveGlobalConfig(config, files);
    EXPECT_FALSE(std::filesystem::exists(files.caCertificate));
    saveGlobalConfig(config, files);  // nothing to remove
    EXPECT_FALSE(std::filesystem::exists(files.caCertificate));
}

TEST_F(GlobalConfigFilesTest, SaveLeavesACaPathThatIsNoRegularFile)
{
    std::filesystem::create_directory(files.caCertificate);
    // The certificate is empty, so this save takes the removal path, which must leave the
    // directory alone.
    saveGlobalConfig(record("h1", true, DomainType::None), files);
    EXPECT_TRUE(std::filesystem::is_directory(files.caCertificate));
}

}  // namespace
