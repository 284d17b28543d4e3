#pragma once

// An application object for tests: configuration from given files, tokens and modules given
// by the test, and the count of calls that tests check.

#include "corvane/Application.h"
#include "corvane/Token.h"

#include <functional>
#include <memory>
#include <utility>

namespace CorvaneTest {

class FakeToken : public Corvane::Token {
public:
    explicit FakeToken(std::string id) : id_(std::move(id)) {}
    std::string tokenId() override { return id_; }

private:
    std::string id_;
};

class FakeApplication : public Corvane::Application {
public:
    std::filesystem::path localUsersFile;
    Corvane::GlobalConfigFiles globalConfigFiles;
    std::vector<std::shared_ptr<Corvane::Token>> presentTokens;
    std::function<Modules()> moduleSearch = [] { return Modules(); };
    int localUsersLoads = 0;

    Corvane::GlobalConfig loadGlobalConfig() override { return Corvane::loadGlobalConfig(globalConfigFiles); }
    Corvane::GlobalConfig globalConfig() override { return loadGlobalConfig(); }
    Corvane::LocalUsersDesc loadLocalUsersDesc() override
    {
        ++localUsersLoads;
        return Corvane::loadLocalUsersDesc(localUsersFile);
    }
    std::vector<std::shared_ptr<Corvane::Token>> tokens() override { return presentTokens; }
    Modules findPkcs11Modules() override { return moduleSearch(); }
};

// Installs a fake as the process-wide application object for one test and releases it after.
class InstalledFakeApplication {
public:
    InstalledFakeApplication()
    {
        auto fake = std::make_unique<FakeApplication>();
        fake_ = fake.get();
        Corvane::Application::setInstance(std::move(fake));
    }
    ~InstalledFakeApplication() { Corvane::Application::release(); }
    InstalledFakeApplication(const InstalledFakeApplication&) = delete;
    InstalledFakeApplication& operator=(const InstalledFakeApplication&) = delete;

    FakeApplication& operator*() const { return *fake_; }
    FakeApplication* operator->() const { return fake_; }

private:
    FakeApplication* fake_;
};

}  // namespace CorvaneTest
