/*
 * Builds a throwaway application setup around a test token module. The constructor fills a
 * directory with a module link, a config and an empty local user list, then installs an
 * application instance pointed at those paths. Tests afterwards change tokens through the module's
 * control API, with JSON text passing in both directions, and a nonzero status becomes an
 * exception. The destructor undoes the instance and the module handle.
 */
#include "ScreenTokenRig.h"

#include "corvane/Application.h"
#include "corvane/details/ApplicationImpl.h"

#include <dlfcn.h>

#include <fstream>
#include <stdexcept>
#include <string>

namespace ScreenTest {

namespace fs = std::filesystem;

namespace {

void writeText(const fs::path& file, const std::string& text)
{
    // The temporary stream closes at the end of this statement, so the text is on file before the
    // caller goes on; earlier content is replaced.
    std::ofstream(file) << text;
}

void require(int status, const ptt_control_api& control)
{
    if (status != 0)
        throw std::runtime_error(std::string("test token module: ") + control.last_error());
}

}  // namespace

TokenRig::TokenRig(const ApplicationMaker& make)
{
    fs::create_directory(dir_ / "lib");
    fs::create_symlink(P11_TEST_TOKEN_KESTOVA, dir_ / "lib" / "p11_test_token_kestova.so");
    // kHostId is pasted in unescaped, so it must hold no quotes or backslashes. token() puts the
    // same id in its user record.
    writeText(dir_ / "corvane.conf", std::string(R"({"host_id":")") + kHostId + R"(","domain_type":"none"})");
    writeLocalUsers(nlohmann::json::array());
    handle_ = dlopen(P11_TEST_TOKEN_KESTOVA, RTLD_NOW);
    if (!handle_)
        throw std::runtime_error(dlerror());
    control_ = reinterpret_cast<ptt_get_control_api_fn>(dlsym(handle_, "ptt_get_control_api"))();

    Corvane::details::ApplicationFiles files;
    files.libraryDirectory = dir_ / "lib";
    files.globalConfig.config = dir_ / "corvane.conf";
    files.globalConfig.caCertificate = dir_ / "ca.pem";
    files.localUsersDesc = dir_ / "localAuthDesc";
    Corvane::Application::setInstance(make ? make(files) : std::make_unique<Corvane::details::ApplicationImpl>(files));
}

TokenRig::~TokenRig()
{
    // The application goes first, so its teardown runs while the rig still holds the module open.
    Corvane::Application::release();
    dlclose(handle_);
}

nlohmann::json TokenRig::token(const std::string& serial, const std::string& login)
{
    // This array is stored as dumped text in the object's value, so it is JSON inside a JSON
    // string.
    const nlohmann::json users = nlohmann::json::array(
        {{{"login", login}, {"host_id", kHostId}, {"auth_type", "passwd"}, {"disconnect_action", "none"},
          {"object_id", "0a0b0c0d0e0f1011"}}});
    return {{"model", "Kestova Vanta"},
            {"serial", serial},
            {"user_pin", kUserPin},
            {"so_pin", kAdminPin},
            {"user_max_attempts", 3},
            {"so_max_attempts", 3},
            {"min_pin_length", 4},
            {"vendor_token_info", {{"common_storage", false}, {"additional_storages", 0}}},
            {"pin_policy", {{"min_length", 6}, {"forbid_reuse", false}}},
            {"objects",
             nlohmann::json::array({{{"class", 0},
                                     {"token", true},
                                     {"private", false},
                                     {"label", "publicAuthDesc"},
                                     {"application", "corvane"},
                                     {"value", users.dump()}}})}};
}

void TokenRig::insert(int slot, const nlohmann::json& token) { require(control_->insert_token(slot, token.dump().c_str()), *control_); }

void TokenRig::remove(int slot) { require(control_->remove_token(slot), *control_); }

nlohmann::json TokenRig::state(int slot) const
{
    // The first call, with a null buffer, gets the size; the second fills the text.
    unsigned long length = 0;
    require(control_->get_token(slot, nullptr, &length), *control_);
    std::string text(length, '\0');
    require(control_->get_token(slot, text.data(), &length), *control_);
    // Cuts at the first NUL: a length of 3 holding "{}" and a terminator becomes 2.
    text.resize(text.find('\0') == std::string::npos ? text.size() : text.find('\0'));
    return nlohmann::json::parse(text);
}

void TokenRig::writeLocalUsers(const nlohmann::json& records) { writeLocalUsersText(records.dump()); }

// Takes raw text, so a test can also store content that is not valid JSON.
void TokenRig::writeLocalUsersText(const std::string& text) { writeText(dir_ / "localAuthDesc", text); }

}  // namespace ScreenTest
