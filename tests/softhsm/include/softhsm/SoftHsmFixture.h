#pragma once

#include <testsupport/TempDir.h>

#include <filesystem>
#include <string>

namespace SoftHsm {

// A SoftHSM2 token store of its own in a temp directory: writes a configuration there, points
// SOFTHSM2_CONF at it and initialises one token with known PINs; the destructor restores
// SOFTHSM2_CONF and removes the directory. SoftHSM2 reads SOFTHSM2_CONF when C_Initialize runs,
// so create the fixture before initialising the module.
class Fixture {
public:
    static constexpr const char* kLibrary = "/usr/lib/softhsm/libsofthsm2.so";
    static constexpr const char* kLabel = "softhsm-test";
    static constexpr const char* kUserPin = "123456";
    static constexpr const char* kSoPin = "87654321";

    Fixture();
    Fixture(const std::string& label, const std::string& userPin, const std::string& soPin);
    ~Fixture();
    Fixture(const Fixture&) = delete;
    Fixture& operator=(const Fixture&) = delete;

    // Initialises one more token in the next free slot.
    void initToken(const std::string& label, const std::string& userPin, const std::string& soPin);

    const std::filesystem::path& configPath() const { return config_; }
    const std::filesystem::path& tokenDirectory() const { return tokens_; }

private:
    TestSupport::TempDir directory_;
    std::filesystem::path tokens_;
    std::filesystem::path config_;
    bool hadConfig_ = false;
    std::string previousConfig_;
};

}  // namespace SoftHsm
