// The shared PKCS#11 session, token objects, templates and dealers on SoftHSM2.
#include <gtest/gtest.h>

#include <memory>

#include "EngineFixture.h"
#include "ErrorQueue.h"
#include "SoftHsmToken.h"
#include "TokenSessionFixture.h"
#include "p11/dealer.h"
#include "p11/object.h"
#include "p11/sess.h"

using namespace EngineTest;

namespace {

// Ties the session tests to a SoftHSM2 token and lets them ask the token itself about a handle.
class TokenSession : public TokenSessionFixture<SoftHsmToken> {
protected:
    bool isOpen(CK_SESSION_HANDLE handle)
    {
        // The query goes straight to the module, not through a kv_eng_p11_sess, so the answer does
        // not depend on the wrapper's reference count. Any result but CKR_OK counts as closed.
        CK_SESSION_INFO info;
        return token->functions->C_GetSessionInfo(handle, &info) == CKR_OK;
    }

    // As a member it is constructed before SetUp creates the token and destroyed after TearDown
    // has reset it, so it spans the token's whole life.
    SoftHsm::Fixture store;
};

TEST_F(TokenSession, TheLastReferenceClosesOnlyASessionMadeToBeClosed)
{
    CK_SESSION_HANDLE kept = token->openSession();
    // The third argument is 0, so dropping the sole reference frees the wrapper and leaves the
    // caller's handle open.
    kv_eng_p11_sess_free(kv_eng_p11_sess_new(token->functions, kept, 0, nullptr));
    EXPECT_TRUE(isOpen(kept));

    CK_SESSION_HANDLE closed = token->openSession();
    kv_eng_p11_sess *shared = kv_eng_p11_sess_new(token->functions, closed, 2, nullptr);  // any nonzero is 1
    // There are now two references: the first free must leave the handle open and the second must
    // close it.
    EXPECT_EQ(kv_eng_p11_sess_up_ref(shared), 1);
    kv_eng_p11_sess_free(shared);
    EXPECT_TRUE(isOpen(closed));
    kv_eng_p11_sess_free(shared);
    EXPECT_FALSE(isOpen(closed));
}

TEST_F(TokenSession, AFailedCallLeavesTheReasonOfItsReturnCode)
{
    unsigned char data[4] = {}, signature[8];
    CK_ULONG length = sizeof(signature);
    ERR_clear_error();
    // No sign operation was started on this session, so the token refuses the call. The queue was
    // cleared first so that the reason read next belongs to this failure.
    EXPECT_EQ(kv_eng_p11_sess_sign(session, data, sizeof(data), signature, &length), 0);
    EXPECT_EQ(takeReason(), "pkcs11_operation_not_initialized");
    CK_SESSION_INFO info;
    // A failed call must leave the session usable, here still read-write with the user logged in.
    EXPECT_EQ(kv_eng_p11_sess_get_session_info(session, &info), 1);
    EXPECT_EQ(info.state, CKS_RW_USER_FUNCTIONS);
}

TEST_F(TokenSession, ACallersLockIsUsedAndItsFailureReported)
{
    struct Counter {
        int locks = 0, unlocks = 0;
        bool fail = false;
    } counter;
    // The lambdas capture nothing, so they convert to plain function pointers and reach their
    // state through the void pointer. That pointer is the address of counter, which must outlive
    // the locked session.
    kv_eng_p11_lock_record record{
        &counter, [](void *c) { auto *n = static_cast<Counter *>(c); ++n->locks; return n->fail ? 0 : 1; },
        [](void *c) { ++static_cast<Counter *>(c)->unlocks; return 1; }};
    kv_eng_p11_sess *locked = kv_eng_p11_sess_new(token->functions, token->session, 0, &record);
    ASSERT_NE(locked, nullptr);
    EXPECT_EQ(kv_eng_p11_sess_lock(locked), 1);
    EXPECT_EQ(kv_eng_p11_sess_unlock(locked), 1);
    counter.fail = true;
    ERR_clear_error();
    EXPECT_EQ(kv_eng_p11_sess_lock(locked), 0);
    EXPECT_EQ(takeReason(), "mutex_lock_failed");
    kv_eng_p11_sess_free(locked);
    // The callback counts before it decides to fail, so the refused lock is included: two locks,
    // one unlock. Freeing the session calls neither callback.
    EXPECT_EQ(counter.locks, 2);
    EXPECT_EQ(counter.unlocks, 1);
}

TEST_F(TokenSession, TemplateValuesAreAlignedAndACopyOutlivesItsSource)
{
    p11_template source;
    p11_template_init(&source);
    ASSERT_EQ(p11_template_add(&source, CKA_ID, "abc", 3), 1);
    ASSERT_EQ(p11_template_add(&source, CKA_LABEL, "12345", 5), 1);
    // Each value takes a multiple of 8 bytes: 3 and 5 both round up to 8, so 16 are used and the
    // second value starts at offset 8.
    EXPECT_EQ(source.used, 16u);
    EXPECT_EQ(static_cast<unsigned char *>(source.attributes[1].pValue) - source.values, 8);
    p11_template copy;
    ASSERT_EQ(p11_template_copy(&copy, source), 1);
    // The source goes before the copy is read, so the copy's pValue pointers must lead into its
    // own storage; pointers carried over unchanged would dangle.
    p11_template_release(&source);
    ASSERT_EQ(copy.count, 2u);
    EXPECT_EQ(std::string(static_cast<char *>(copy.attributes[0].pValue), copy.attributes[0].ulValueLen), "abc");
    EXPECT_EQ(std::string(static_cast<char *>(copy.attributes[1].pValue), copy.attributes[1].ulValueLen), "12345");
    p11_template_release(&copy);
}

TEST_F(TokenSession, KeyObjectsReadTheirNumbersAndDetach)
{
    TokenKeyPair ec = token->generateEc("objects", kPrime256v1);
    p11_ecdsa_private_key none;
    // Handle 0 is CK_INVALID_HANDLE: construction still succeeds, with both numbers left at 0.
    ASSERT_EQ(p11_ecdsa_private_key_new(&none, session, 0), 1);
    EXPECT_EQ(none.algorithm_nid, 0);
    EXPECT_EQ(none.curve_nid, 0);
    p11_object_release(&none);

    p11_ecdsa_public_key publicKey;
    ASSERT_EQ(p11_ecdsa_public_key_new(&publicKey, session, ec.public_key), 1);
    EXPECT_EQ(publicKey.algorithm_nid, NID_ecdsa_with_SHA256);
    EXPECT_EQ(publicKey.curve_nid, NID_X9_62_prime256v1);
    // The 67 bytes are a 2-byte tag and length, the 0x04 format byte and two 32-byte coordinates.
    EXPECT_EQ(publicKey.point.length, 67u);  // DER OCTET STRING of an uncompressed P-256 point
    p11_ecdsa_public_key_release(&publicKey);

    TokenKeyPair rsa = token->generateRsa("objects", 1024);
    p11_rsa_key rsaKey;
    ASSERT_EQ(p11_rsa_key_new(&rsaKey, session, rsa.private_key), 1);
    EXPECT_EQ(BN_num_bits(rsaKey.modulus), 1024);
    EXPECT_EQ(BN_get_word(rsaKey.public_exponent), 65537u);
    // Detaching clears the handle, so the destroy below has no object to name and fails. The
    // struct must still be released afterwards.
    EXPECT_EQ(p11_object_detach(&rsaKey), 1);
    EXPECT_EQ(rsaKey.handle, CK_INVALID_HANDLE);
    ERR_clear_error();
    EXPECT_EQ(p11_object_destroy(&rsaKey), 0);
    EXPECT_EQ(takeReason(), "pkcs11_object_handle_invalid");
    p11_rsa_key_release(&rsaKey);
}

// Adds an RSA key and a dealer on the shared session, plus a signing helper for the tests below.
class TokenDealers : public TokenSession {
protected:
    void SetUp() override
    {
        TokenSession::SetUp();
        pair = token->generateRsa("dealer");
        ASSERT_EQ(p11_rsa_key_new(&key, session, pair.private_key), 1);
        dealer = p11_dealer_new<rsa_dealer>(session);
    }

    void TearDown() override
    {
        // Dealer and key were made from the session, so they are released before the base TearDown
        // frees it, in the reverse of their creation.
        p11_dealer_release(&dealer);
        p11_rsa_key_release(&key);
        TokenSession::TearDown();
    }

    int sign(unsigned char *out, size_t *length)
    {
        // The bytes after the first two are zero. The tests check lengths and errors, not the
        // signature's value, so the input need not be a real digest.
        const unsigned char digestInfo[51] = {0x30, 0x31};
        return kv_eng_p11_rsa_dealer_sign(dealer, key, digestInfo, sizeof(digestInfo), out, length, pkcs1);
    }

    TokenKeyPair pair;
    p11_rsa_private_key key{};
    rsa_dealer dealer{};
    kv_eng_rsa_padding pkcs1{RSA_PKCS1_PADDING, nullptr, nullptr};
};

// SoftHSM2 keeps the operation after a size query, and refuses to end it with C_Sign(NULL, NULL).
TEST_F(TokenDealers, ASizeQueryLeavesNoOperationActive)
{
    size_t length = 0;
    ERR_clear_error();
    // A null output asks for the length, 256 bytes for this key. The streamed takeReason() runs
    // only if the assertion fails, so it does not disturb the queue on success.
    ASSERT_EQ(sign(nullptr, &length), 1) << takeReason();
    EXPECT_EQ(length, 256u);
    EXPECT_EQ(ERR_peek_error(), 0u);
    Bytes signature(length);
    // Signing again on the same session would fail if the size query had left its operation
    // active.
    EXPECT_EQ(sign(signature.data(), &length), 1) << takeReason();
    EXPECT_EQ(length, 256u);
}

TEST_F(TokenDealers, ATooSmallBufferFailsWithOneErrorAndFreesTheSession)
{
    Bytes signature(100);
    size_t length = signature.size();
    ERR_clear_error();
    EXPECT_EQ(sign(signature.data(), &length), 0);
    EXPECT_EQ(takeReason(), "pkcs11_buffer_too_small");
    // takeReason() has removed the one expected error, so an empty queue shows that nothing else
    // was reported.
    EXPECT_EQ(ERR_peek_error(), 0u);
    signature.resize(256);
    length = signature.size();
    // The same session signs once the buffer holds the full 256 bytes, which shows that the failed
    // attempt with 100 did not leave it busy.
    EXPECT_EQ(sign(signature.data(), &length), 1) << takeReason();
}

TEST_F(TokenDealers, AnUnknownPaddingIsRefusedBeforeTheToken)
{
    // The reason must concern the mechanism, not the data: the all-zero input carries no valid
    // padding either, so a decryption that went ahead would fail for another reason.
    kv_eng_rsa_padding unknown{5, nullptr, nullptr};
    unsigned char in[256] = {}, out[256];
    size_t length = sizeof(out);
    ERR_clear_error();
    EXPECT_EQ(rsa_dealer_decrypt(dealer, key, in, sizeof(in), out, &length, unknown), 0);
    EXPECT_EQ(takeReason(), "pkcs11_mechanism_invalid");
}

}  // namespace
