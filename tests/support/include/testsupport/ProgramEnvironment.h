#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace TestSupport {

// Environment variables a test program sets (a value) or unsets (none) before any of its cases
// runs, whatever the terminal it is started from has: for what a library reads from the
// environment once, at its first use (Qt's system locale), or on every use (the screens' locale
// of messages). Register it with testing::AddGlobalTestEnvironment.
class ProgramEnvironment : public testing::Environment {
public:
    using Setting = std::pair<const char*, std::optional<std::string>>;

    ProgramEnvironment(std::initializer_list<Setting> settings) : settings_(settings) {}

    void SetUp() override
    {
        for (const auto& [name, value] : settings_) {
            if (value)
                setenv(name, value->c_str(), 1);
            else
                unsetenv(name);
        }
    }

private:
    std::vector<Setting> settings_;
};

}  // namespace TestSupport
