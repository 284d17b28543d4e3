#pragma once

// The real application object over files in a temp directory: the library directory holds the
// Kestova variant of the test token module (one module, one state with the control interface
// loaded here), and the configuration grants the tokens' accounts on this host.

#include "corvane/details/ApplicationImpl.h"
#include "p11testtoken/p11_test_token.h"
#include "testsupport/TempDir.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace ScreenTest {

inline constexpr const char* kHostId = "screen-test-host";
inline constexpr const char* kUserPin = "12345678";
inline constexpr const char* kAdminPin = "87654321";

class TokenRig {
public:
    // Makes the application object over the rig's files: the real one, or one of a test's own
    // built on it.
    using ApplicationMaker =
        std::function<std::unique_ptr<Corvane::Application>(const Corvane::details::ApplicationFiles&)>;

    // Installs the application object; releasing it is the rig's destructor's work.
    explicit TokenRig(const ApplicationMaker& make = {});
    ~TokenRig();
    TokenRig(const TokenRig&) = delete;
    TokenRig& operator=(const TokenRig&) = delete;

    // A Kestova token with the PINs above, 3 user and 3 administrator attempts, a PIN policy of
    // 6 characters and a users description granting login on this host; its id is the
    // decimal value of the hexadecimal serial.
    static nlohmann::json token(const std::string& serial, const std::string& login);
    void insert(int slot, const nlohmann::json& token);
    void remove(int slot);
    nlohmann::json state(int slot) const;
    // The local users description, tying each login to its token id.
    void writeLocalUsers(const nlohmann::json& records);
    void writeLocalUsersText(const std::string& text);
    const ptt_control_api& control() const { return *control_; }
    const std::filesystem::path& dir() const { return dir_.path(); }

private:
    TestSupport::TempDir dir_;
    void* handle_ = nullptr;
    const ptt_control_api* control_ = nullptr;
};

}  // namespace ScreenTest
