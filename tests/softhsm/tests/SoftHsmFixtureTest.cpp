// Smoke test: the fixture's token is reachable through the real SoftHSM2 module.
#include "softhsm/SoftHsmFixture.h"

#include <testsupport/ScopedEnvironment.h>

#include <p11-kit/pkcs11.h>

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace {

std::string label(const CK_TOKEN_INFO& info) {
    std::string text(reinterpret_cast<const char*>(info.label), sizeof info.label);
    return text.substr(0, text.find_last_not_of(' ') + 1);
}

// The fixture's token, reached through the real module; its directory is gone with the fixture.
void checkTokenOfAFixture() {
    std::filesystem::path tokens;
    {
        SoftHsm::Fixture fixture;
        fixture.initToken("second", "222222", "33333333");
        tokens = fixture.tokenDirectory();
        void* library = dlopen(SoftHsm::Fixture::kLibrary, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library, nullptr) << dlerror();
        auto getList = reinterpret_cast<CK_C_GetFunctionList>(dlsym(library, "C_GetFunctionList"));
        CK_FUNCTION_LIST* p11 = nullptr;
        ASSERT_EQ(getList(&p11), CKR_OK);
        ASSERT_EQ(p11->C_Initialize(nullptr), CKR_OK);

        CK_ULONG count = 0;
        ASSERT_EQ(p11->C_GetSlotList(CK_TRUE, nullptr, &count), CKR_OK);
        std::vector<CK_SLOT_ID> slots(count);
        ASSERT_EQ(p11->C_GetSlotList(CK_TRUE, slots.data(), &count), CKR_OK);
        std::vector<std::string> labels;
        std::optional<CK_SLOT_ID> first;  // no slot number stands for none: 0 is a slot
        for (CK_SLOT_ID slot : slots) {
            CK_TOKEN_INFO info;
            ASSERT_EQ(p11->C_GetTokenInfo(slot, &info), CKR_OK);
            if (label(info) == SoftHsm::Fixture::kLabel) first = slot;
            if (info.flags & CKF_TOKEN_INITIALIZED) labels.push_back(label(info));
        }
        std::sort(labels.begin(), labels.end());  // SoftHSM2 orders its slots by token serial
        EXPECT_EQ(labels, (std::vector<std::string>{"second", SoftHsm::Fixture::kLabel}));

        ASSERT_TRUE(first) << "no slot holds the fixture's token";
        CK_SESSION_HANDLE session;
        ASSERT_EQ(p11->C_OpenSession(*first, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session), CKR_OK);
        std::string pin = SoftHsm::Fixture::kUserPin;
        EXPECT_EQ(p11->C_Login(session, CKU_USER, reinterpret_cast<CK_UTF8CHAR_PTR>(pin.data()), pin.size()), CKR_OK);
        p11->C_Finalize(nullptr);
        dlclose(library);
    }
    EXPECT_FALSE(std::filesystem::exists(tokens));
}

// The fixture gives SOFTHSM2_CONF back as it found it: a person's own configuration, or none.
TEST(SoftHsmFixture, TokenHasTheLabelAndPinsAndIsGoneWithTheFixture) {
    for (const char* before : {static_cast<const char*>(nullptr), "/home/someone/.config/softhsm2/softhsm2.conf"}) {
        SCOPED_TRACE(before ? before : "SOFTHSM2_CONF unset");
        const TestSupport::ScopedEnvironment config("SOFTHSM2_CONF", before);
        checkTokenOfAFixture();
        const char* after = std::getenv("SOFTHSM2_CONF");
        EXPECT_EQ(after ? std::optional<std::string>(after) : std::nullopt,
                  before ? std::optional<std::string>(before) : std::nullopt);
    }
}

}  // namespace
