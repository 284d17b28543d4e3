/*
 * Lays out a directory holding a copy of the test token module, its state files, the configuration
 * and the local users description, then starts a real application object on those paths. The
 * constructor writes everything an application needs before the first token exists. Token JSON is
 * built as plain text and takes effect once it is put into the state directory under a slot
 * number, before or after the application is installed.
 */
#include "TokenRig.h"

#include "corvane/Application.h"
#include "corvane/GlobalConfig.h"
#include "corvane/LocalUsersDesc.h"
#include "corvane/ObjectId.h"
#include "corvane/TokenUsersDesc.h"
#include "p11testtoken/p11_test_token.h"

#include <nlohmann/json.hpp>

#include <fstream>

namespace fs = std::filesystem;

TokenRig::TokenRig(int slots, const char* modulePath, const char* fileName)
    : state_(dir_ / "state"),
      files_{dir_ / "lib", {dir_ / "corvane.conf", dir_ / "ca.pem"}, dir_ / "localAuthDesc"}
{
    fs::create_directories(state_);
    fs::create_directories(files_.libraryDirectory);
    const fs::path module = files_.libraryDirectory / fileName;
    // The module is copied so that the .state file beside it leads to this rig's state directory
    // alone.
    fs::copy_file(modulePath ? modulePath : P11_TEST_TOKEN_KESTOVA, module);
    std::ofstream(module.string() + ".state") << state_.string() << "\n";
    std::ofstream(state_ / "module.json") << nlohmann::json{{"slots", slots}}.dump();

    Corvane::GlobalConfig config;
    config.host_id = kHostId;
    config.system_gui = true;
    Corvane::saveGlobalConfig(config, files_.globalConfig);
    allowLocally({});
}

std::string TokenRig::tokenJson(const std::string& serialHex, const std::vector<RigAccount>& accounts,
                                const std::vector<RigCertificate>& certificates, const std::string& extra)
{
    std::vector<Corvane::TokenUserDesc> records;
    // Accounts carry the same host id as the saved configuration, so they count as accounts of
    // this host.
    for (const RigAccount& account : accounts)
        records.push_back({account.login, Corvane::TokenUsersDesc::HostDesc{kHostId},
                           account.certificate ? Corvane::AuthType::Cert : Corvane::AuthType::Passwd,
                           Corvane::DisconnectAction::Lock, Corvane::objectIdFromHex(account.objectIdHex)});
    nlohmann::json objects = nlohmann::json::array();
    objects.push_back({{"class", 0}, {"token", true}, {"private", false}, {"label", "publicAuthDesc"},
                       {"application", "corvane"}, {"value", Corvane::TokenUsersDesc(records).serialize()}});
    for (const RigCertificate& certificate : certificates)
        objects.push_back({{"class", 1}, {"certificate_type", 0}, {"token", true}, {"label", "cert"},
                           {"id", {{"hex", certificate.objectIdHex}}}, {"value", {{"hex", certificate.derHex}}}});
    nlohmann::json token = {{"model", "Kestova Vanta"}, {"serial", serialHex}, {"user_pin", "12345678"},
                            {"so_pin", "87654321"},
                            {"vendor_token_info", {{"common_storage", false}, {"additional_storages", 0}}},
                            {"objects", objects}};
    // Only top-level keys are merged: a vendor_token_info in extra replaces the whole object, not
    // single fields of it.
    if (!extra.empty())
        token.update(nlohmann::json::parse(extra));
    return token.dump();
}

std::string TokenRig::damagedTokenJson(const std::string& serialHex)
{
    nlohmann::json token = nlohmann::json::parse(tokenJson(serialHex, {}));
    // The token file itself stays valid JSON; only the users description, which tokenJson puts
    // first among the objects, is cut off.
    token["objects"][0]["value"] = "[{\"login\": ";
    return token.dump();
}

void TokenRig::insert(int slot, const std::string& json) const
{
    const fs::path temporary = state_ / ".incoming";
    // The unnamed stream is closed at the end of this statement, so the rename publishes a
    // complete file and a running module never reads half of one.
    std::ofstream(temporary) << json;
    fs::rename(temporary, state_ / (std::to_string(slot) + ".json"));
}

void TokenRig::remove(int slot) const
{
    fs::remove(state_ / (std::to_string(slot) + ".json"));
}

void TokenRig::allowLocally(const std::vector<std::pair<std::string, std::string>>& loginsAndTokenIds) const
{
    std::vector<Corvane::LocalUserDesc> records;
    for (const auto& [login, tokenId] : loginsAndTokenIds) {
        Corvane::LocalUserDesc record;
        record.login = login;
        // Token ids are decimal here while tokenJson takes hex: serial 000003E8 is token 1000.
        record.tokenId = tokenId;
        record.objectId = Corvane::objectIdFromHex("0102030405060708");
        record.authType = Corvane::AuthType::Passwd;
        records.push_back(record);
    }
    Corvane::saveLocalUsersDesc(Corvane::LocalUsersDesc(records), files_.localUsersDesc);
}

void TokenRig::installApplication() const
{
    Corvane::Application::setInstance(std::make_unique<Corvane::details::ApplicationImpl>(files_));
}
