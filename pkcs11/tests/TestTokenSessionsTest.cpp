// Sessions, objects and the vendor entry offsets, observed through the test token module's call
// log and fault injection.

#include "TestTokenModule.h"

#include "kestova/pkcs11/Pkcs11.h"

#include <gtest/gtest.h>

using namespace kestova::pkcs11;
using detail::BoolAttribute;
using detail::EnumAttribute;
using detail::StringAttribute;

namespace {

// Each test starts with one token in slot 0 that has both PINs set. The constructor body runs
// after both members are built, so the token is inserted once the module has been reset and the
// wrapper exists.
class TestTokenSessions : public testing::Test {
protected:
    TestTokenSessions() { testModule.insert(0, R"({"user_pin": "12345678", "so_pin": "87654321"})"); }

    // Lists the slots anew on each call and takes the first one with a token; front() relies on
    // the token the constructor inserted.
    std::shared_ptr<Token> token() { return module->getSlots(true).front()->getToken(); }
    Session userSession()
    {
        Session session = token()->openSession(CKF_RW_SESSION);
        session.login("12345678", UserType::user);
        return session;
    }
    // Puts count identical objects straight into the token, bypassing the wrapper. The call log is
    // cleared at the end, so later counts start from zero; call this before the calls a test wants
    // to count.
    void addDataObjects(int count)
    {
        for (int i = 0; i < count; ++i) {
            unsigned long handle = 0;
            ASSERT_EQ(testModule.control().add_object(0, R"({"class": 0, "label": "x", "application": "corvane"})",
                                                      &handle),
                      0);
        }
        testModule.control().clear_call_log();
    }
    // Matches the application text that addDataObjects gives its objects, so the number of matches
    // equals the number added.
    static AttributeMap applicationTemplate()
    {
        return AttributeMap(StringAttribute<AttributeType::application>("corvane"));
    }

    // Order matters: testModule resets the module before the wrapper is constructed, and as
    // members are destroyed in reverse, the wrapper goes while this handle is still open.
    TestTokenModule testModule{P11_TEST_TOKEN_KESTOVA};
    std::shared_ptr<Pkcs11> module = std::make_shared<Pkcs11>(P11_TEST_TOKEN_KESTOVA);
};

}  // namespace

TEST_F(TestTokenSessions, SessionsOpenAsSerialSessions)
{
    const Session session = token()->openSession(CKF_RW_SESSION);
    const auto calls = testModule.calls("C_OpenSession");
    ASSERT_EQ(calls.size(), 1u);
    // The caller passes CKF_RW_SESSION (0x2) alone; the wrapper adds CKF_SERIAL_SESSION (0x4),
    // which PKCS #11 requires, giving 0x6.
    EXPECT_EQ(calls[0].flags, 0x6u);
}

TEST_F(TestTokenSessions, MovedFromSessionsAreNotClosedAndReplacedOnesAre)
{
    {
        Session first = token()->openSession(CKF_RW_SESSION);
        Session second = std::move(first);
        Session third = token()->openSession(CKF_RW_SESSION);
        // Kept before the assignment, because afterwards third holds the handle that was opened as
        // first.
        const CK_SESSION_HANDLE replaced = third.handle();
        // Assigning over an open session must close the handle it held, or that session would
        // leak. The log then shows one close, and it is for the replaced handle.
        third = std::move(second);
        const auto closed = testModule.calls("C_CloseSession");
        ASSERT_EQ(closed.size(), 1u);
        EXPECT_EQ(closed[0].session, replaced);
    }
    // Two sessions were opened and two are closed: one by the assignment, one when third leaves
    // the scope. A third close would mean that a moved-from session still believed it owned a
    // handle.
    EXPECT_EQ(testModule.count("C_CloseSession"), 2u);
}

TEST_F(TestTokenSessions, SeventyMatchesAreFetchedThirtyTwoAtATime)
{
    addDataObjects(70);
    auto session = userSession();
    EXPECT_EQ(session.findObjects(applicationTemplate()).size(), 70u);
    const auto batches = testModule.calls("C_FindObjects");
    ASSERT_EQ(batches.size(), 4u);
    // 70 = 32 + 32 + 6. The batch of 6 is not taken as the end of the search; a further call that
    // returns 0 handles ends it, hence four calls.
    const unsigned long expected[] = {32, 32, 6, 0};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(batches[i].max_objects, 32u);
        EXPECT_EQ(batches[i].object_count, expected[i]);
    }
    EXPECT_EQ(testModule.count("C_FindObjectsFinal"), 1u);
}

// With nothing to find, the first batch is already the empty one that ends the loop, and the
// search is still closed with C_FindObjectsFinal.
TEST_F(TestTokenSessions, NoMatchIsOneEmptyBatch)
{
    auto session = userSession();
    EXPECT_TRUE(session.findObjects(applicationTemplate()).empty());
    EXPECT_EQ(testModule.count("C_FindObjects"), 1u);
    EXPECT_EQ(testModule.count("C_FindObjectsFinal"), 1u);
}

TEST_F(TestTokenSessions, AFailingBatchStillEndsTheSearch)
{
    addDataObjects(40);
    auto session = userSession();
    // With 40 objects the first batch delivers 32 and the second call fails. The search must be
    // ended even then, since an open one would make the next C_FindObjectsInit on this session
    // fail with CKR_OPERATION_ACTIVE.
    testModule.failCall("C_FindObjects", 2, CKR_DEVICE_REMOVED);
    EXPECT_THROW(session.findObjects(applicationTemplate()), DeviceRemovedException);
    EXPECT_EQ(testModule.count("C_FindObjectsFinal"), 1u);
}

// When C_FindObjectsInit fails, this call has started no search, so there is nothing to fetch and
// nothing of its own to end.
TEST_F(TestTokenSessions, AFailingSearchStartCallsNothingElse)
{
    auto session = userSession();
    testModule.failCall("C_FindObjectsInit", 1, CKR_OPERATION_ACTIVE);
    EXPECT_THROW(session.findObjects(applicationTemplate()), OperationActiveException);
    EXPECT_EQ(testModule.count("C_FindObjects"), 0u);
    EXPECT_EQ(testModule.count("C_FindObjectsFinal"), 0u);
}

TEST_F(TestTokenSessions, CreatedObjectsTemplatesGoInAscendingTypeOrder)
{
    auto session = userSession();
    session.createObject(AttributeMap(StringAttribute<AttributeType::application>("corvane"),
                                      BoolAttribute<AttributeType::private_>(false),
                                      StringAttribute<AttributeType::label>("publicAuthDesc"),
                                      EnumAttribute<AttributeType::class_, ObjectClass>(ObjectClass::data)));
    const auto calls = testModule.calls("C_CreateObject");
    ASSERT_EQ(calls.size(), 1u);
    ASSERT_EQ(calls[0].attribute_count, 4u);
    // The attributes are passed with application first, yet arrive sorted by their numeric type:
    // class 0x0, private 0x2, label 0x3, application 0x10. The order of the constructor's
    // arguments therefore has no effect on the template.
    const unsigned long expected[] = {CKA_CLASS, CKA_PRIVATE, CKA_LABEL, CKA_APPLICATION};
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_EQ(calls[0].attribute_types[i], expected[i]);
}

// The first read asks for both attributes and is answered with CKR_ATTRIBUTE_TYPE_INVALID because
// the object has no id. That answer is not an error for the caller: the second read asks for the
// label alone, and the result holds one entry.
TEST_F(TestTokenSessions, AMissingAttributeIsDroppedBeforeTheSecondRead)
{
    addDataObjects(1);
    auto session = userSession();
    const auto object = session.findObjects(applicationTemplate()).front();
    testModule.control().clear_call_log();
    const auto read = object.getAttributes({AttributeType::label, AttributeType::id});
    EXPECT_EQ(read.size(), 1u);
    const auto calls = testModule.calls("C_GetAttributeValue");
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].attribute_count, 2u);
    EXPECT_EQ(calls[0].rv, CKR_ATTRIBUTE_TYPE_INVALID);
    ASSERT_EQ(calls[1].attribute_count, 1u);
    EXPECT_EQ(calls[1].attribute_types[0], CKA_LABEL);
}

// If the first read leaves no readable attribute, the second is skipped: a sensitive value gives
// an empty result after one call. An empty request still makes one call, with zero attributes, so
// the log holds two in total.
TEST_F(TestTokenSessions, OnlySecretValuesMakeOneReadOnly)
{
    unsigned long handle = 0;
    ASSERT_EQ(testModule.control().add_object(
                  0, R"({"class": 4, "key_type": 16, "sensitive": true, "value": {"hex": "00112233"}})", &handle),
              0);
    auto session = userSession();
    testModule.control().clear_call_log();
    // The object is built from the handle that add_object returned, so no search is needed to
    // reach it.
    const Object key(session.functions(), session.handle(), handle);
    EXPECT_EQ(key.getAttributes({AttributeType::value}).size(), 0u);
    EXPECT_EQ(testModule.count("C_GetAttributeValue"), 1u);
    EXPECT_EQ(key.getAttributes({}).size(), 0u);
    const auto calls = testModule.calls("C_GetAttributeValue");
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].attribute_count, 0u);
    EXPECT_EQ(calls[1].rv, CKR_OK);
}

// A class attribute is a CK_ULONG, eight bytes on 64-bit Linux, while this object stores four. The
// wrapper must refuse the length instead of reading a number from a value of the wrong size.
TEST_F(TestTokenSessions, AClassOfFourBytesIsAWrongLength)
{
    unsigned long handle = 0;
    ASSERT_EQ(testModule.control().add_object(0, R"({"class": {"hex": "00000000"}, "label": "odd"})", &handle), 0);
    auto session = userSession();
    const Object odd(session.functions(), session.handle(), handle);
    EXPECT_THROW(odd.getAttributes({AttributeType::class_}), WrongAttributeLengthException);
}

// Checks the layout of the vendor function table by calling entries through it and comparing the
// log. The arguments are distinct and ascending, so a swapped or dropped one would show up in the
// recorded values.
TEST_F(TestTokenSessions, ExtendedEntriesLandOnTheirOffsets)
{
    auto session = token()->openSession(CKF_RW_SESSION);
    const FunctionList& f = session.functions();
    // Any wrong offset hits a trap entry, which answers CKR_GENERAL_ERROR.
    f.extendedEntryAt0x50(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11);
    f.extendedEntryAt0x58(1);
    f.extendedEntryAt0xE0(1, 2, 3, 4, 5, 6);
    f.extendedEntryAt0xE8(1, 2, 3, 4, 5);
    f.extendedEntryAt0xF0(1, 2, 3);
    f.extendedEntryAt0xF8(1, 2, 3);
    // The entries at 0x10, 0x28 and 0x60 are not called directly in this test; the two text calls
    // and the slot operation below reach them through the wrapper.
    session.setVendorText("vendor text");
    EXPECT_EQ(session.getVendorText(), "vendor text");
    VendorRecord record;
    token()->extendedSlotOperation("slot text", record.data());

    const auto fifty = testModule.calls("extendedEntryAt0x50");
    ASSERT_EQ(fifty.size(), 1u);
    ASSERT_EQ(fifty[0].arg_count, 11u);
    for (unsigned long i = 0; i < 11; ++i)
        EXPECT_EQ(fifty[0].args[i], i + 1);
    for (const char* entry : {"extendedEntryAt0x58", "extendedEntryAt0xE0", "extendedEntryAt0xE8",
                              "extendedEntryAt0xF0", "extendedEntryAt0xF8", "extendedEntryAt0x28", "extendedEntryAt0x10"})
        EXPECT_EQ(testModule.count(entry), 1u) << entry;
    // The entry at 0x60 is checked apart from the loop because it is expected twice, not once.
    EXPECT_EQ(testModule.count("extendedEntryAt0x60"), 2u);
    EXPECT_THROW(f.jcUnblockUserPin(0), FunctionNotSupportedException);
}
