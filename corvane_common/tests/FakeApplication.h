/*
 * Lets a test run code that asks for the process-wide application object without real devices or
 * system files. A test creates the installer, which hands a fake application to the global slot
 * and keeps a plain pointer to it; through that pointer the test sets files, tokens and the module
 * search, and reads the load counter. The fake answers from those fields at each call. The
 * installer must outlive the code under test, as its destructor releases the instance.
 */
#pragma once

// An application object for tests: configuration from given files, tokens and modules given
// by the test, and the count of calls that tests check.

#include "corvane/Application.h"
#include "corvane/Token.h"

#include <functional>
#include <memory>
#include <stdexcept>
#include <utility>

namespace CorvaneTest {

// A token that has an identity and nothing else: any other call throws, so a test notices when the
// code under test starts to use more of a token.
class FakeToken : public Corvane::Token {
public:
    explicit FakeToken(std::string id) : id_(std::move(id)) {}
    std::string tokenId() override { return id_; }

    // The application object only asks for the id; nothing else of a token is used here.
    Corvane::TokenUsersDesc readUsersDesc() override { unused(); }
    void writeUsersDesc(const Corvane::TokenUsersDesc&) override { unused(); }
    void removeUsersDesc() override { unused(); }
    std::size_t countObjects(const Corvane::ObjectId&, Corvane::ObjectKind) override { unused(); }
    std::vector<std::string> publicObjectsDescription() override { unused(); }
    std::string certificate(const Corvane::ObjectId&) override { unused(); }
    void updateCert(const std::string&, const Corvane::ObjectId&) override { unused(); }
    std::string certificateLabel(const Corvane::ObjectId&) override { unused(); }
    int certificateDaysLeft(const Corvane::ObjectId&) override { unused(); }
    void removeKeyPair(const Corvane::ObjectId&) override { unused(); }
    Corvane::ObjectId keyIdForCertificate(const std::string&) override { unused(); }
    std::string modulePath() override { unused(); }
    CK_SLOT_ID slotId() override { unused(); }
    kestova::pkcs11::TokenModel model() override { unused(); }
    CK_ULONG minPinLength() override { unused(); }
    unsigned char pinPolicyMinLength() override { unused(); }
    CK_ULONG maxPinLength() override { unused(); }
    void userLogin(const SecureString&) override { unused(); }
    void logout() override { unused(); }
    bool isUserLoggedIn() override { unused(); }
    void adminLogin(const SecureString&) override { unused(); }
    bool isAdminLoggedIn() override { unused(); }
    void adminLogout() override { unused(); }
    void setUserPin(const SecureString&) override { unused(); }
    void unblockUserPin() override { unused(); }
    void unblockUserPinBySlot() override { unused(); }
    std::optional<unsigned long> userPinAttemptsLeft() override { unused(); }
    std::optional<unsigned long> adminPinAttemptsLeft() override { unused(); }
    bool isUserPinToBeChanged() override { unused(); }
    void changeUserPin(const SecureString&, const SecureString&) override { unused(); }
    std::optional<SecureString> readStrongPassword(const Corvane::ObjectId&) const override { unused(); }
    void writeStrongPassword(const SecureString&, const Corvane::ObjectId&) override { unused(); }
    void removeStrongPassword(const Corvane::ObjectId&) override { unused(); }
    Corvane::ObjectId generateKeyPairWithCertificate(Corvane::KeyKind, const Corvane::DistinguishedName&, int) override
    {
        unused();
    }
    std::string generateKeyPairWithRequest(Corvane::KeyKind, const Corvane::DistinguishedName&) override { unused(); }
    bool checkKeyPair(const std::string&, const Corvane::ObjectId&) override { unused(); }
    Corvane::TokenTaskLock lockTasks() override { unused(); }

private:
    // Being noreturn, it lets the overrides with a result type end without a return statement.
    // Being static, it can also be called from the const override.
    [[noreturn]] static void unused() { throw std::logic_error("not a part of the fake token"); }

    std::string id_;
};

// The public fields are the test's inputs and may be changed between calls, since no result is
// kept.
class FakeApplication : public Corvane::Application {
public:
    std::filesystem::path localUsersFile;
    Corvane::GlobalConfigFiles globalConfigFiles;
    std::vector<std::shared_ptr<Corvane::Token>> presentTokens;
    // The default finds no modules; an empty std::function would throw std::bad_function_call when
    // called.
    std::function<Modules()> moduleSearch = [] { return Modules(); };
    int localUsersLoads = 0;

    // The namespace must be spelled out: the plain name would find this member, which takes no
    // arguments, instead of the free function.
    Corvane::GlobalConfig loadGlobalConfig() override { return Corvane::loadGlobalConfig(globalConfigFiles); }
    // Reads the files again rather than returning a stored configuration, so a file rewritten by
    // the test takes effect at the next call.
    Corvane::GlobalConfig globalConfig() override { return loadGlobalConfig(); }
    Corvane::LocalUsersDesc loadLocalUsersDesc() override
    {
        // Counted before the load, so an attempt that throws is counted as well.
        ++localUsersLoads;
        return Corvane::loadLocalUsersDesc(localUsersFile);
    }
    // The returned vector is a copy, but its elements share the test's token objects.
    std::vector<std::shared_ptr<Corvane::Token>> tokens() override { return presentTokens; }
    Modules findPkcs11Modules() override { return moduleSearch(); }
};

// Installs a fake as the process-wide application object for one test and releases it after.
class InstalledFakeApplication {
public:
    InstalledFakeApplication()
    {
        auto fake = std::make_unique<FakeApplication>();
        // The plain pointer is taken before the move, because afterwards the local unique_ptr is
        // null.
        fake_ = fake.get();
        Corvane::Application::setInstance(std::move(fake));
    }
    ~InstalledFakeApplication() { Corvane::Application::release(); }
    // A copy would release the application object a second time from its own destructor.
    InstalledFakeApplication(const InstalledFakeApplication&) = delete;
    InstalledFakeApplication& operator=(const InstalledFakeApplication&) = delete;

    FakeApplication& operator*() const { return *fake_; }
    FakeApplication* operator->() const { return fake_; }

private:
    // Not an owner: the application slot holds the object, and the pointer is valid only until it
    // is released.
    FakeApplication* fake_;
};

}  // namespace CorvaneTest
