// Loads a variant of the test token module with dlopen, as the wrapper does, and gives the
// tests its function list and control interface.
#pragma once

#include "p11testtoken/p11_test_token.h"

#include <p11-kit/pkcs11.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

namespace TestToken {

class LoadedModule {
public:
    explicit LoadedModule(const std::string& path);
    ~LoadedModule();
    LoadedModule(const LoadedModule&) = delete;
    LoadedModule& operator=(const LoadedModule&) = delete;

    void* symbol(const char* name) const;
    CK_FUNCTION_LIST* functions() const { return functions_; }
    const ptt_control_api* control() const { return control_; }

private:
    void* handle_ = nullptr;
    CK_FUNCTION_LIST* functions_ = nullptr;
    const ptt_control_api* control_ = nullptr;
};

// A Kestova-variant module, initialised, with one token in slot 0.
class TestTokenTest : public ::testing::Test {
protected:
    static constexpr const char* kUserPin = "12345678";
    static constexpr const char* kSoPin = "87654321";

    explicit TestTokenTest(const char* modulePath = P11_TEST_TOKEN_KESTOVA) : module_(modulePath) {}
    void SetUp() override;
    void TearDown() override;

    // The token of the tests; tests change it before SetUp runs or insert their own.
    virtual nlohmann::json tokenJson() const;

    CK_FUNCTION_LIST& p11() const { return *module_.functions(); }
    const ptt_control_api& control() const { return *module_.control(); }
    CK_SESSION_HANDLE openSession(CK_SLOT_ID slot = 0, CK_FLAGS flags = CKF_SERIAL_SESSION | CKF_RW_SESSION);
    CK_RV login(CK_SESSION_HANDLE session, CK_USER_TYPE user, const std::string& pin);
    nlohmann::json tokenState(CK_SLOT_ID slot = 0) const;
    CK_OBJECT_HANDLE addObject(const nlohmann::json& object, CK_SLOT_ID slot = 0);

    LoadedModule module_;
};

}  // namespace TestToken
