// The vendor tables read at their byte offsets, as the wrapper reads them.
#include "TestTokenFixture.h"

#include <cstring>

namespace TestToken {
namespace {

using GetList = CK_RV (*)(void**);

// The entry at a byte offset of a table, read without assuming alignment.
template <class Function>
Function entryAt(const void* table, std::size_t offset) {
    // Copying the bytes avoids a misaligned load: an offset such as 0x5A is not a multiple of the
    // pointer size.
    Function function;
    std::memcpy(&function, static_cast<const unsigned char*>(table) + offset, sizeof function);
    return function;
}

CK_ULONG fieldAt(const unsigned char* record, std::size_t offset) {
    CK_ULONG value;
    std::memcpy(&value, record + offset, sizeof value);
    return value;
}

// Fixture for the extended table of the default variant. The table is fetched after the base
// SetUp, when the module is initialised and the token is in slot 0.
class TestTokenExtendedList : public TestTokenTest {
protected:
    void SetUp() override {
        TestTokenTest::SetUp();
        auto get = reinterpret_cast<GetList>(module_.symbol("C_EX_GetFunctionListExtended"));
        ASSERT_NE(get, nullptr);
        ASSERT_EQ(get(&table_), CKR_OK);
    }
    // The base SetUp reaches this through the virtual call, so the token is inserted with its type
    // already set; the test reads the 2 back at 0xD0.
    nlohmann::json tokenJson() const override {
        auto token = TestTokenTest::tokenJson();
        token["token_type"] = 2;
        return token;
    }
    CK_ULONG readInfo(std::size_t offset) {
        unsigned char record[256] = {};
        CK_ULONG size = sizeof record;
        // The caller puts the record's size into its first field before the call, here 256.
        std::memcpy(record, &size, sizeof size);
        auto getInfo = entryAt<CK_RV (*)(CK_SLOT_ID, void*)>(table_, 0x18);
        EXPECT_EQ(getInfo(0, record), CKR_OK);
        return fieldAt(record, offset);
    }
    void* table_ = nullptr;
};

TEST_F(TestTokenExtendedList, TokenInformationHoldsCountersAndTypeAtTheirOffsets) {
    CK_SESSION_HANDLE session = openSession();
    // One wrong PIN for each user: the user counter goes from 3 to 2 (read at 0x68) and the
    // administrator's from 2 to 1 (read at 0x58).
    login(session, CKU_USER, "000000");
    login(session, CKU_SO, "000000");
    EXPECT_EQ(readInfo(0x68), 2u);
    EXPECT_EQ(readInfo(0x58), 1u);
    EXPECT_EQ(readInfo(0xD0), 2u);
}

TEST_F(TestTokenExtendedList, UnblockNeedsTheAdministratorOnTheSession) {
    auto unblock = entryAt<CK_RV (*)(CK_SESSION_HANDLE)>(table_, 0x20);
    CK_SESSION_HANDLE session = openSession();
    // Three wrong PINs use up user_max_attempts, so the user PIN is blocked before the unblock is
    // tried.
    for (int i = 0; i < 3; ++i) login(session, CKU_USER, "000000");
    EXPECT_EQ(unblock(session), CKR_USER_NOT_LOGGED_IN);
    ASSERT_EQ(login(session, CKU_SO, kSoPin), CKR_OK);
    EXPECT_EQ(unblock(session), CKR_OK);
    EXPECT_EQ(readInfo(0x68), 3u);
    // The administrator has to log out first, as PKCS #11 does not let both users be logged in at
    // once. The login after it shows that unblocking restored the counter and kept the old PIN.
    ASSERT_EQ(p11().C_Logout(session), CKR_OK);
    EXPECT_EQ(login(session, CKU_USER, kUserPin), CKR_OK);
}

TEST_F(TestTokenExtendedList, UnnamedEntriesAreTrapsThatFailLoudly) {
    for (std::size_t offset : {0x08, 0x30, 0x48, 0x68, 0xD8, 0x100}) {
        SCOPED_TRACE(offset);
        auto trap = entryAt<CK_RV (*)()>(table_, offset);
        EXPECT_EQ(trap(), CKR_GENERAL_ERROR);
    }
    // The log was cleared in SetUp, so call 0 is the first trap of the loop, the one at 0x08. Its
    // logged name counts from zero, starting at that offset.
    ptt_call call;
    ASSERT_EQ(control().get_call(0, &call), 0);
    EXPECT_STREQ(call.function, "extended[0]");
}

TEST_F(TestTokenExtendedList, VendorTextRoundTripsInTwoPasses) {
    CK_SESSION_HANDLE session = openSession();
    auto set = entryAt<CK_RV (*)(CK_SESSION_HANDLE, const char*, CK_ULONG)>(table_, 0x28);
    auto get = entryAt<CK_RV (*)(CK_SESSION_HANDLE, char*, CK_ULONG*)>(table_, 0x60);
    ASSERT_EQ(set(session, "hello", 5), CKR_OK);
    CK_ULONG length = 0;
    // The first pass has no buffer and returns only the length; the second passes that same length
    // back as the buffer's size.
    ASSERT_EQ(get(session, nullptr, &length), CKR_OK);
    ASSERT_EQ(length, 5u);
    char text[5];
    ASSERT_EQ(get(session, text, &length), CKR_OK);
    // The buffer has exactly five bytes and no room for a terminator, so the string is built with
    // an explicit length.
    EXPECT_EQ(std::string(text, 5), "hello");
}

// Fixture for the JC table, which only needs another module variant; the token is the base
// fixture's, with 3 user and 2 administrator attempts.
class TestTokenJcList : public TestTokenTest {
protected:
    TestTokenJcList() : TestTokenTest(P11_TEST_TOKEN_JACARTA) {}
    void SetUp() override {
        TestTokenTest::SetUp();
        auto get = reinterpret_cast<GetList>(module_.symbol("JC_GetFunctionList"));
        ASSERT_NE(get, nullptr);
        ASSERT_EQ(get(&table_), CKR_OK);
    }
    // Returns the first field of the record, which the tests read as the attempts left. The user
    // type is the PKCS #11 value: 0 for the administrator, 1 for the user.
    CK_ULONG pinInfo(CK_ULONG userType) {
        unsigned char record[256] = {};
        auto getPinInfo = entryAt<CK_RV (*)(CK_SLOT_ID, CK_ULONG, void*)>(table_, 0x3B2);
        EXPECT_EQ(getPinInfo(0, userType, record), CKR_OK);
        return fieldAt(record, 0);
    }
    void* table_ = nullptr;
};

TEST_F(TestTokenJcList, PinInformationAtThePackedOffsets) {
    CK_SESSION_HANDLE session = openSession();
    login(session, CKU_USER, "000000");
    // The two equal values differ in origin: the user has 2 of 3 attempts left after the wrong
    // PIN, the administrator still has both of 2.
    EXPECT_EQ(pinInfo(1), 2u);
    EXPECT_EQ(pinInfo(0), 2u);
    unsigned char record[256] = {};
    auto gostInfo = entryAt<CK_RV (*)(CK_SLOT_ID, void*)>(table_, 0xAA);
    ASSERT_EQ(gostInfo(0, record), CKR_OK);
    // Offset 108 is not a multiple of eight, so the field can't be read through an aligned
    // CK_ULONG pointer.
    EXPECT_EQ(fieldAt(record, 108), 3u);
    EXPECT_EQ(fieldAt(record, 116), 1u);
}

TEST_F(TestTokenJcList, SlotUnblockNeedsTheAdministratorLoggedIn) {
    auto unblock = entryAt<CK_RV (*)(CK_SLOT_ID)>(table_, 0x5A);
    CK_SESSION_HANDLE session = openSession();
    for (int i = 0; i < 3; ++i) login(session, CKU_USER, "000000");
    // This unblock takes a slot, not a session, yet it still depends on the administrator being
    // logged in through the session opened above.
    EXPECT_EQ(unblock(0), CKR_USER_NOT_LOGGED_IN);
    ASSERT_EQ(login(session, CKU_SO, kSoPin), CKR_OK);
    EXPECT_EQ(unblock(0), CKR_OK);
    EXPECT_EQ(pinInfo(1), 3u);
}

TEST_F(TestTokenJcList, NeighboursOfTheNamedEntriesAreTraps) {
    // The offsets lie one eight-byte entry before and after 0x5A, 0xAA and 0x3B2, the entries used
    // above. A table shifted by one entry would therefore fail here.
    for (std::size_t offset : {0x52, 0x62, 0xA2, 0xB2, 0x3AA, 0x3BA}) {
        SCOPED_TRACE(offset);
        EXPECT_EQ(entryAt<CK_RV (*)()>(table_, offset)(), CKR_GENERAL_ERROR);
    }
}

}  // namespace
}  // namespace TestToken
