// Module identity per variant, initialisation, fault injection and the call log.
#include "TestTokenFixture.h"

#include <cstring>
#include <string>

namespace TestToken {
namespace {

// One module build and what it must report. The last two fields say whether the build exports the
// extended list and the JC list, and a false one means the symbol must be absent.
struct VariantCase {
    const char* path;
    const char* manufacturer;
    CK_VERSION version;
    bool extended, jc;
};

// The versions here are those of the library. The Cryptoki version is not in the table because
// every variant reports the same 2.40.
const VariantCase kVariants[] = {
    {P11_TEST_TOKEN_KESTOVA, "Ostra Co.", {2, 20}, true, false},
    {P11_TEST_TOKEN_KESTOVA_2_13, "Ostra Co.", {2, 13}, true, false},
    {P11_TEST_TOKEN_KESTOVA_2_14, "Ostra Co.", {2, 14}, true, false},
    {P11_TEST_TOKEN_KESTOVA_3_0, "Ostra Co.", {3, 0}, true, false},
    {P11_TEST_TOKEN_JACARTA, "Aladdin R.D.", {2, 8}, false, true},
    {P11_TEST_TOKEN_JACARTA_2_7, "Aladdin R.D.", {2, 7}, false, true},
    {P11_TEST_TOKEN_OTHER, "Other Maker Ltd.", {1, 0}, false, false},
};

// PKCS #11 text fields are padded with blanks and have no terminating null, so the size must be
// passed in. A field of blanks only gives an empty string, since npos + 1 wraps to 0.
std::string trimmed(const unsigned char* field, std::size_t size) {
    std::string text(reinterpret_cast<const char*>(field), size);
    return text.substr(0, text.find_last_not_of(' ') + 1);
}

TEST(TestTokenModule, EachVariantReportsItsMakerAndVersionAndExportsItsLists) {
    for (const auto& variant : kVariants) {
        // Adds the path to failure messages, which would otherwise not tell which turn of the loop
        // failed.
        SCOPED_TRACE(variant.path);
        LoadedModule module(variant.path);
        ASSERT_NE(module.functions(), nullptr);
        // Comparing with the flag checks both directions: the symbol exists where expected and is
        // missing elsewhere.
        EXPECT_EQ(module.symbol("C_EX_GetFunctionListExtended") != nullptr, variant.extended);
        EXPECT_EQ(module.symbol("JC_GetFunctionList") != nullptr, variant.jc);
        // C_GetInfo answers CKR_CRYPTOKI_NOT_INITIALIZED before this call, so the order matters.
        ASSERT_EQ(module.functions()->C_Initialize(nullptr), CKR_OK);
        CK_INFO info;
        ASSERT_EQ(module.functions()->C_GetInfo(&info), CKR_OK);
        EXPECT_EQ(trimmed(info.manufacturerID, sizeof info.manufacturerID), variant.manufacturer);
        EXPECT_EQ(info.libraryVersion.major, variant.version.major);
        EXPECT_EQ(info.libraryVersion.minor, variant.version.minor);
        EXPECT_EQ(info.cryptokiVersion.major, 2);
        EXPECT_EQ(info.cryptokiVersion.minor, 40);
    }
}

TEST(TestTokenModule, NoListVariantHasNoFunctionListButTheControlInterface) {
    LoadedModule module(P11_TEST_TOKEN_NO_LIST);
    EXPECT_EQ(module.symbol("C_GetFunctionList"), nullptr);
    EXPECT_EQ(module.symbol("C_Initialize"), nullptr);
    // The control interface is reached without the function list, so a test can still steer a
    // module that lacks the standard entry points.
    EXPECT_NE(module.control(), nullptr);
}

TEST(TestTokenModule, SecondInitializeIsRefusedAndFinalizeEndsIt) {
    LoadedModule module(P11_TEST_TOKEN_KESTOVA);
    CK_FUNCTION_LIST& p11 = *module.functions();
    CK_INFO info;
    // The test walks the whole life cycle in order: each call depends on the state that the one
    // before it left.
    EXPECT_EQ(p11.C_GetInfo(&info), CKR_CRYPTOKI_NOT_INITIALIZED);
    ASSERT_EQ(p11.C_Initialize(nullptr), CKR_OK);
    EXPECT_EQ(p11.C_Initialize(nullptr), CKR_CRYPTOKI_ALREADY_INITIALIZED);
    EXPECT_EQ(p11.C_Finalize(nullptr), CKR_OK);
    EXPECT_EQ(p11.C_Finalize(nullptr), CKR_CRYPTOKI_NOT_INITIALIZED);
    // Finalizing returns the module to its first state, so it can be initialised again.
    EXPECT_EQ(p11.C_Initialize(nullptr), CKR_OK);
}

// Adds nothing to the fixture; it only gives these tests their own suite name.
class TestTokenControl : public TestTokenTest {};

TEST_F(TestTokenControl, InjectedFaultHitsOnlyTheNthCall) {
    // The call number counts from 1, so 2 lets the first call through, fails the second and is
    // then used up.
    ASSERT_EQ(control().fail_call("C_GetTokenInfo", 2, CKR_DEVICE_ERROR), 0);
    CK_TOKEN_INFO info;
    EXPECT_EQ(p11().C_GetTokenInfo(0, &info), CKR_OK);
    EXPECT_EQ(p11().C_GetTokenInfo(0, &info), CKR_DEVICE_ERROR);
    EXPECT_EQ(p11().C_GetTokenInfo(0, &info), CKR_OK);
    ptt_call call;
    // The log index counts from 0, so 1 is the second call. That it is a C_GetTokenInfo also shows
    // that the log starts with the test's own calls.
    ASSERT_EQ(control().get_call(1, &call), 0);
    EXPECT_STREQ(call.function, "C_GetTokenInfo");
    EXPECT_EQ(call.rv, CKR_DEVICE_ERROR);
    EXPECT_TRUE(call.injected);
}

TEST_F(TestTokenControl, PermanentFaultLastsUntilCleared) {
    // Call number 0 means every call fails until the faults are cleared.
    ASSERT_EQ(control().fail_call("C_OpenSession", 0, CKR_SESSION_COUNT), 0);
    CK_SESSION_HANDLE session;
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(p11().C_OpenSession(0, CKF_SERIAL_SESSION, nullptr, nullptr, &session), CKR_SESSION_COUNT);
    control().clear_faults();
    EXPECT_EQ(p11().C_OpenSession(0, CKF_SERIAL_SESSION, nullptr, nullptr, &session), CKR_OK);
}

TEST_F(TestTokenControl, CallLogKeepsPinLengthsTemplateTypesAndFlagsButNoPins) {
    CK_SESSION_HANDLE session = openSession(0, CKF_RW_SESSION | CKF_SERIAL_SESSION);
    // The result is ignored here because the log entry is what counts; its return value is checked
    // below.
    login(session, CKU_USER, "wrong pin");
    CK_OBJECT_CLASS dataClass = CKO_DATA;
    CK_ATTRIBUTE search[] = {{CKA_CLASS, &dataClass, sizeof dataClass}, {CKA_LABEL, (void*)"x", 1}};
    p11().C_FindObjectsInit(session, search, 2);
    ASSERT_EQ(control().count_calls("C_Login"), 1u);
    ptt_call call;
    ASSERT_EQ(control().get_call(0, &call), 0);
    EXPECT_STREQ(call.function, "C_OpenSession");
    EXPECT_EQ(call.flags, CKF_RW_SESSION | CKF_SERIAL_SESSION);
    ASSERT_EQ(control().get_call(1, &call), 0);
    // "wrong pin" has nine characters; the log keeps this length and not the text.
    EXPECT_EQ(call.pin_length, 9u);
    EXPECT_EQ(call.user_type, CKU_USER);
    EXPECT_EQ(call.rv, CKR_PIN_INCORRECT);
    // Searches the raw bytes of the whole record, so the PIN would be found in whichever field it
    // had been copied to.
    EXPECT_EQ(memmem(&call, sizeof call, "wrong pin", 9), nullptr);
    ASSERT_EQ(control().get_call(2, &call), 0);
    // Fatal on purpose, since the two reads below rely on both entries being there.
    ASSERT_EQ(call.attribute_count, 2u);
    EXPECT_EQ(call.attribute_types[0], CKA_CLASS);
    EXPECT_EQ(call.attribute_types[1], CKA_LABEL);
}

TEST_F(TestTokenControl, RemovedTokenEndsItsSessions) {
    CK_SESSION_HANDLE session = openSession();
    ASSERT_EQ(control().remove_token(0), 0);
    CK_SESSION_INFO info;
    EXPECT_EQ(p11().C_GetSessionInfo(session, &info), CKR_SESSION_HANDLE_INVALID);
    CK_TOKEN_INFO tokenInfo;
    EXPECT_EQ(p11().C_GetTokenInfo(0, &tokenInfo), CKR_TOKEN_NOT_PRESENT);
    CK_ULONG count = 0;
    // CK_TRUE counts only slots that hold a token, and the one in slot 0 is gone. CK_FALSE below
    // counts both slots, as removing a token does not remove its slot.
    EXPECT_EQ(p11().C_GetSlotList(CK_TRUE, nullptr, &count), CKR_OK);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(p11().C_GetSlotList(CK_FALSE, nullptr, &count), CKR_OK);
    EXPECT_EQ(count, 2u);
}

}  // namespace
}  // namespace TestToken
