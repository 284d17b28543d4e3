/*
 * Loads a module variant with dlopen, takes its control interface and PKCS #11 function list, and
 * wraps both in helpers for the tests. Both are pointers into the loaded library, so they must not
 * outlive the object that holds its handle. Around each test the fixture resets the module,
 * initialises it and inserts the token described by the JSON, and at the end finalises it.
 */
#include "TestTokenFixture.h"

#include <dlfcn.h>

#include <stdexcept>
#include <vector>

namespace TestToken {

LoadedModule::LoadedModule(const std::string& path) {
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) throw std::runtime_error(std::string("dlopen: ") + dlerror());
    auto getControl = reinterpret_cast<ptt_get_control_api_fn>(symbol("ptt_get_control_api"));
    if (!getControl) throw std::runtime_error("no control interface in " + path);
    control_ = getControl();
    // The control interface is required, but a module without this symbol still loads: functions_
    // then stays null, and functions() returns null.
    if (auto getList = reinterpret_cast<CK_C_GetFunctionList>(symbol("C_GetFunctionList")))
        if (getList(&functions_) != CKR_OK) throw std::runtime_error("C_GetFunctionList failed");
}

LoadedModule::~LoadedModule() {
    // Finalizing must come before dlclose, which may unmap the code. After a fixture's TearDown
    // this is a second call, whose result is ignored.
    if (functions_) functions_->C_Finalize(nullptr);
    dlclose(handle_);
}

void* LoadedModule::symbol(const char* name) const { return dlsym(handle_, name); }

void TestTokenTest::SetUp() {
    ASSERT_EQ(control().reset(), 0);
    CK_C_INITIALIZE_ARGS args{};
    args.flags = CKF_OS_LOCKING_OK;
    ASSERT_EQ(p11().C_Initialize(&args), CKR_OK);
    ASSERT_EQ(control().insert_token(0, tokenJson().dump().c_str()), 0) << control().last_error();
    // The insertion's slot event is not what the tests look at.
    CK_SLOT_ID slot;
    p11().C_WaitForSlotEvent(CKF_DONT_BLOCK, &slot, nullptr);
    // Cleared last, so that the calls made during setup don't shift the indexes a test passes to
    // get_call.
    control().clear_call_log();
}

void TestTokenTest::TearDown() { p11().C_Finalize(nullptr); }

nlohmann::json TestTokenTest::tokenJson() const {
    return {{"label", "Test token"},  {"model", "Kestova Vanta"}, {"serial", "000003E8"},
            {"user_pin", kUserPin},   {"so_pin", kSoPin},         {"user_max_attempts", 3},
            {"so_max_attempts", 2},   {"min_pin_length", 6},      {"max_pin_length", 16}};
}

CK_SESSION_HANDLE TestTokenTest::openSession(CK_SLOT_ID slot, CK_FLAGS flags) {
    CK_SESSION_HANDLE session = 0;
    EXPECT_EQ(p11().C_OpenSession(slot, flags, nullptr, nullptr, &session), CKR_OK);
    return session;
}

CK_RV TestTokenTest::login(CK_SESSION_HANDLE session, CK_USER_TYPE user, const std::string& pin) {
    // C_Login takes a non-const pointer, so the PIN is copied; its length is passed separately,
    // without a terminator.
    std::vector<CK_UTF8CHAR> bytes(pin.begin(), pin.end());
    return p11().C_Login(session, user, bytes.data(), bytes.size());
}

nlohmann::json TestTokenTest::tokenState(CK_SLOT_ID slot) const {
    unsigned long length = 0;
    // The first call, without a buffer, only asks for the length; a failure gives a JSON null
    // instead of a test failure.
    if (control().get_token(slot, nullptr, &length) != 0) return nullptr;
    std::string text(length, '\0');
    control().get_token(slot, text.data(), &length);
    // Parsing from c_str() stops at the first NUL, so a terminator counted in the length does no
    // harm.
    return nlohmann::json::parse(text.c_str());
}

CK_OBJECT_HANDLE TestTokenTest::addObject(const nlohmann::json& object, CK_SLOT_ID slot) {
    unsigned long handle = 0;
    EXPECT_EQ(control().add_object(slot, object.dump().c_str(), &handle), 0) << control().last_error();
    return handle;
}

}  // namespace TestToken
