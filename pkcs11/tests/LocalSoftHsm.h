#pragma once

// Interim SoftHSM2 set-up for these tests until the shared fixture is available: a token
// directory and configuration in a temp dir, named by SOFTHSM2_CONF, with one initialised token.

#include <testsupport/TempDir.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>

class LocalSoftHsm {
public:
    static constexpr const char* kLibrary = "/usr/lib/softhsm/libsofthsm2.so";
    static constexpr const char* kLabel = "wrapper-test";
    static constexpr const char* kUserPin = "123456";
    static constexpr const char* kSoPin = "87654321";

    LocalSoftHsm()
    {
        const auto tokens = dir_ / "tokens";
        std::filesystem::create_directory(tokens);
        const auto conf = dir_ / "softhsm2.conf";
        std::ofstream(conf) << "directories.tokendir = " << tokens.string() << "\nobjectstore.backend = file\n"
                            << "log.level = ERROR\n";
        setenv("SOFTHSM2_CONF", conf.c_str(), 1);
        const std::string command = std::string("softhsm2-util --init-token --free --label ") + kLabel +
                                    " --so-pin " + kSoPin + " --pin " + kUserPin + " >/dev/null";
        if (std::system(command.c_str()) != 0)
            throw std::runtime_error("softhsm2-util --init-token failed");
    }

private:
    TestSupport::TempDir dir_;
};
