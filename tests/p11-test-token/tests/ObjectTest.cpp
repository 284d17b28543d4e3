// Object visibility, two-pass attribute reads and batched searches.
#include "TestTokenFixture.h"

#include <vector>

namespace TestToken {
namespace {

class TestTokenObjects : public TestTokenTest {
protected:
    // Runs one complete search, from init to final, and returns the handles in the order found. If
    // batches is given, it receives the size of each answer, including the closing 0.
    std::vector<CK_OBJECT_HANDLE> findAll(CK_SESSION_HANDLE session, CK_ULONG batch,
                                          std::vector<CK_ULONG>* batches = nullptr) {
        std::vector<CK_OBJECT_HANDLE> result;
        // An empty template matches every object that the session may see.
        EXPECT_EQ(p11().C_FindObjectsInit(session, nullptr, 0), CKR_OK);
        // A search that never ends (one that starts over) fails once it found more than a token holds.
        constexpr std::size_t moreThanAnyTokenHolds = 10000;
        while (result.size() < moreThanAnyTokenHolds) {
            std::vector<CK_OBJECT_HANDLE> buffer(batch);
            CK_ULONG found = 0;
            EXPECT_EQ(p11().C_FindObjects(session, buffer.data(), batch, &found), CKR_OK);
            // Recorded before the loop can end, so that the final empty answer appears in the list
            // too.
            if (batches) batches->push_back(found);
            if (found == 0) break;
            result.insert(result.end(), buffer.begin(), buffer.begin() + found);
        }
        EXPECT_LT(result.size(), moreThanAnyTokenHolds) << "the search did not end";
        EXPECT_EQ(p11().C_FindObjectsFinal(session), CKR_OK);
        return result;
    }
};

TEST_F(TestTokenObjects, PrivateObjectsAppearOnlyAfterUserLogIn) {
    addObject({{"class", CKO_DATA}, {"label", "public"}});
    addObject({{"class", CKO_DATA}, {"label", "secret"}, {"private", true}});
    CK_SESSION_HANDLE session = openSession();
    EXPECT_EQ(findAll(session, 10).size(), 1u);
    ASSERT_EQ(login(session, CKU_USER, kUserPin), CKR_OK);
    // The same session finds the private object after log-in, but only through a new search.
    EXPECT_EQ(findAll(session, 10).size(), 2u);
}

TEST_F(TestTokenObjects, SearchReturnsBatchesUpToTheCallersMaximum) {
    for (int i = 0; i < 70; ++i) addObject({{"class", CKO_DATA}, {"label", "object " + std::to_string(i)}});
    CK_SESSION_HANDLE session = openSession();
    std::vector<CK_ULONG> batches;
    EXPECT_EQ(findAll(session, 32, &batches).size(), 70u);
    // 70 objects in batches of 32 give 32 + 32 + 6, and a fourth call returns 0 to mark the end.
    EXPECT_EQ(batches, (std::vector<CK_ULONG>{32, 32, 6, 0}));
    CK_OBJECT_HANDLE handle;
    CK_ULONG found;
    // findAll has already closed the search with C_FindObjectsFinal, so there is no operation to
    // continue.
    EXPECT_EQ(p11().C_FindObjects(session, &handle, 1, &found), CKR_OPERATION_NOT_INITIALIZED);
}

TEST_F(TestTokenObjects, AttributeReadsFollowTheTwoPassRules) {
    CK_OBJECT_HANDLE object = addObject({{"class", CKO_DATA}, {"label", "users"}, {"value", "{}"}});
    CK_SESSION_HANDLE session = openSession();
    // The object has no CKA_ID, and it is placed in the middle to show that the attribute after it
    // is still answered.
    CK_ATTRIBUTE query[] = {{CKA_LABEL, nullptr, 0}, {CKA_ID, nullptr, 0}, {CKA_VALUE, nullptr, 0}};
    // One error code covers the whole call, while each entry has its own result in ulValueLen: 5
    // for "users", unavailable for the ID, and 2 for "{}".
    EXPECT_EQ(p11().C_GetAttributeValue(session, object, query, 3), CKR_ATTRIBUTE_TYPE_INVALID);
    EXPECT_EQ(query[0].ulValueLen, 5u);
    EXPECT_EQ(query[1].ulValueLen, CK_UNAVAILABLE_INFORMATION);
    EXPECT_EQ(query[2].ulValueLen, 2u);

    // The label buffer fits exactly, while the value buffer is one byte short of the two that "{}"
    // needs.
    char label[5], value[1];
    CK_ATTRIBUTE read[] = {{CKA_LABEL, label, sizeof label}, {CKA_VALUE, value, sizeof value}};
    EXPECT_EQ(p11().C_GetAttributeValue(session, object, read, 2), CKR_BUFFER_TOO_SMALL);
    EXPECT_EQ(std::string(label, 5), "users");
    // An entry that does not fit is marked as unavailable instead of giving the needed size; the
    // label before it is still delivered.
    EXPECT_EQ(read[1].ulValueLen, CK_UNAVAILABLE_INFORMATION);
    EXPECT_EQ(p11().C_GetAttributeValue(session, object, nullptr, 0), CKR_OK);
}

TEST_F(TestTokenObjects, SensitiveValuesOfKeysAreWithheld) {
    CK_SESSION_HANDLE session = openSession();
    ASSERT_EQ(login(session, CKU_USER, kUserPin), CKR_OK);
    // The key is added without any sensitivity attribute, and its value is withheld all the same.
    CK_OBJECT_HANDLE key = addObject({{"class", CKO_SECRET_KEY}, {"key_type", CKK_GENERIC_SECRET},
                                      {"value", {{"hex", "00112233"}}}, {"label", "k"}});
    CK_ATTRIBUTE query[] = {{CKA_VALUE, nullptr, 0}, {CKA_LABEL, nullptr, 0}};
    EXPECT_EQ(p11().C_GetAttributeValue(session, key, query, 2), CKR_ATTRIBUTE_SENSITIVE);
    EXPECT_EQ(query[0].ulValueLen, CK_UNAVAILABLE_INFORMATION);
    // The label "k" is still measured after the refused value.
    EXPECT_EQ(query[1].ulValueLen, 1u);
}

TEST_F(TestTokenObjects, CreatedTokenObjectsStayAndSessionObjectsEndWithTheirSession) {
    CK_SESSION_HANDLE session = openSession();
    CK_OBJECT_CLASS dataClass = CKO_DATA;
    CK_BBOOL yes = CK_TRUE, no = CK_FALSE;
    CK_ATTRIBUTE onToken[] = {{CKA_CLASS, &dataClass, sizeof dataClass}, {CKA_TOKEN, &yes, 1}};
    CK_ATTRIBUTE inSession[] = {{CKA_CLASS, &dataClass, sizeof dataClass}, {CKA_TOKEN, &no, 1}};
    // Differs from the others by CKA_PRIVATE, which is why it is refused while nobody is logged
    // in.
    CK_ATTRIBUTE secret[] = {{CKA_CLASS, &dataClass, sizeof dataClass}, {CKA_PRIVATE, &yes, 1}};
    CK_OBJECT_HANDLE kept, dropped, refused;
    ASSERT_EQ(p11().C_CreateObject(session, onToken, 2, &kept), CKR_OK);
    ASSERT_EQ(p11().C_CreateObject(session, inSession, 2, &dropped), CKR_OK);
    EXPECT_EQ(p11().C_CreateObject(session, secret, 2, &refused), CKR_USER_NOT_LOGGED_IN);
    // Only the object with CKA_TOKEN set counts as token content; the session object is absent
    // from the state though it still exists.
    EXPECT_EQ(tokenState()["objects"].size(), 1u);
    ASSERT_EQ(p11().C_CloseSession(session), CKR_OK);
    session = openSession();
    // Comparing handles also shows that a token object keeps its handle from one session to the
    // next.
    EXPECT_EQ(findAll(session, 10), std::vector<CK_OBJECT_HANDLE>{kept});
    ASSERT_EQ(p11().C_DestroyObject(session, kept), CKR_OK);
    EXPECT_TRUE(findAll(session, 10).empty());
}

}  // namespace
}  // namespace TestToken
