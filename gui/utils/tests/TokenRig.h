#pragma once

// The test token module loaded by a real application object, controlled from outside through
// its state directory as an end-to-end run controls it: token files appear and disappear while
// the token monitor runs. The configuration files live in the rig's temp directory.

#include "corvane/details/ApplicationImpl.h"
#include "testsupport/TempDir.h"

#include <filesystem>
#include <string>
#include <vector>

struct RigAccount {
    std::string login;
    bool certificate;        // a certificate account, else a password one
    std::string objectIdHex;
};

struct RigCertificate {
    std::string objectIdHex;
    std::string derHex;
};

class TokenRig {
public:
    static constexpr const char* kHostId = "host-1";

    // The Kestova variant unless another is named (its module path and a file name for the copy).
    explicit TokenRig(int slots = 4, const char* modulePath = nullptr, const char* fileName = "p11_test_token_kestova.so");

    // The token JSON of a Kestova token whose id is the serial read as hexadecimal, in decimal.
    static std::string tokenJson(const std::string& serialHex, const std::vector<RigAccount>& accounts,
                                 const std::vector<RigCertificate>& certificates = {},
                                 const std::string& extra = "");
    // A users-description value that is no valid description.
    static std::string damagedTokenJson(const std::string& serialHex);

    // Written as another process writes it: complete, then renamed into place.
    void insert(int slot, const std::string& json) const;
    void remove(int slot) const;
    // The local users description ties these logins to the token id.
    void allowLocally(const std::vector<std::pair<std::string, std::string>>& loginsAndTokenIds) const;

    // Installs the real application object over the rig's files.
    void installApplication() const;

    const std::filesystem::path& directory() const { return dir_.path(); }
    // The configuration, local users and module directory in the rig's directory.
    const Corvane::details::ApplicationFiles& files() const { return files_; }

private:
    TestSupport::TempDir dir_;
    std::filesystem::path state_;
    Corvane::details::ApplicationFiles files_;
};
