/*
 * Checks the strong passwords kept on a SoftHSM2 token and the cipher that protects them. Some
 * tests plant data objects through a raw session, with values encrypted by GnuTLS, and read them
 * through a token object; others write through the token object and inspect what was stored. The
 * label is the id in lower-case hex and the cipher's key comes from the token's name, so both
 * sides must agree on these. The fixture keeps the application object alive, since the cipher
 * comes from its engine; the last test needs it absent.
 */
#include "SoftHsmToken.h"
#include "StartedApplication.h"
#include "ThrownMessage.h"

#include "corvane/Exceptions.h"
#include "corvane/OpenSSLUtils.h"
#include "kestova/pkcs11/Object.h"

#include <gnutls/crypto.h>
#include <gtest/gtest.h>
#include <testsupport/WritableMemory.h>
#include <utils/SecureWipe.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace Corvane;
using CorvaneTest::StartedApplication;
using CorvaneTest::thrownMessage;
using CorvaneTest::TokenOnSoftHsm;
using SoftHsm::Fixture;
namespace p11 = kestova::pkcs11;
using p11::AttributeOf;
using p11::AttributeType;
using Bytes = std::vector<unsigned char>;

// The strong-password cipher computed by GnuTLS: Magma CTR under SHA-256 of the key source, the
// vector E7 93 1C 5A. GnuTLS has Magma CTR only with ACPKM, which changes the key after 1024
// bytes, so texts up to that length are plain CTR.
Bytes gnutlsEncrypt(const std::string& plain, const std::string& keySource)
{
    // Beyond this length GnuTLS would change the key and the result would no longer be plain CTR,
    // so a longer text is an error in the test itself.
    if (plain.size() > 1024)
        throw std::logic_error("longer than one ACPKM section");
    unsigned char key[32];
    // Magma has blocks of 8 bytes, and its CTR mode takes a vector of half a block, hence four
    // bytes.
    unsigned char iv[4] = {0xE7, 0x93, 0x1C, 0x5A};
    if (gnutls_hash_fast(GNUTLS_DIG_SHA256, keySource.data(), keySource.size(), key) != 0)
        throw std::runtime_error("gnutls_hash_fast");
    // Both datums only point at the local arrays above; nothing has to be freed for them.
    gnutls_datum_t keyDatum = {key, sizeof key};
    gnutls_datum_t ivDatum = {iv, sizeof iv};
    gnutls_cipher_hd_t handle;
    if (gnutls_cipher_init(&handle, GNUTLS_CIPHER_MAGMA_CTR_ACPKM, &keyDatum, &ivDatum) != 0)
        throw std::runtime_error("gnutls_cipher_init");
    // CTR works as a stream cipher without padding, so the ciphertext is exactly as long as the
    // text.
    Bytes cipher(plain.size());
    // The result is kept and tested after the handle is released, so a failure does not leak the
    // handle.
    const int rc = gnutls_cipher_encrypt2(handle, plain.data(), plain.size(), cipher.data(), cipher.size());
    gnutls_cipher_deinit(handle);
    if (rc != 0)
        throw std::runtime_error("gnutls_cipher_encrypt2");
    return cipher;
}

std::string plainText(const SecureString& text)
{
    // The size is passed along because text decrypted with a wrong key may contain zero bytes,
    // which would end a C string early.
    return {text.data(), text.size()};
}

class StrongPasswordOnSoftHsm : public TokenOnSoftHsm {
protected:
    // A private data object laid out as the suite stores a strong password.
    void storeObject(const std::string& label, const std::string& application, const Bytes& value)
    {
        auto session = rawSession();
        // Creating a private object needs the user's log-in. PKCS#11 shares the log-in state among
        // all sessions of a process on one token, and a second log-in fails, so objects must be
        // stored before loggedInToken() is called.
        session.login(Fixture::kUserPin, p11::UserType::user);
        session.createObject(p11::AttributeMap(
            AttributeOf<AttributeType::class_>(p11::ObjectClass::data),
            AttributeOf<AttributeType::token>(true), AttributeOf<AttributeType::private_>(true),
            AttributeOf<AttributeType::label>(label), AttributeOf<AttributeType::application>(application),
            AttributeOf<AttributeType::value>(value)));
        // Without this the state would last while any session is open, and a token object made
        // next could find itself logged in already.
        session.logout();
    }

    void storePassword(const std::string& label, const std::string& password)
    {
        // The token's name is the key source the token object uses as well; with any other source
        // the password would not be recovered.
        storeObject(label, "corvane", gnutlsEncrypt(password, wrapperToken()->getName()));
    }

    std::shared_ptr<Token> loggedInToken()
    {
        auto token = makeToken();
        token->userLogin(SecureString(Fixture::kUserPin));
        return token;
    }

    StartedApplication application_;
    // The bytes are chosen to catch slips in the label: a leading zero digit, hex letters and a
    // zero byte in the middle.
    const ObjectId id_ = {0x01, 0xAB, 0x00, 0xFF};
    const std::string label_ = "01ab00ff";
};

// The ciphertext is as good as the password: after a write, a read and the removal no copy of it
// stays in the process's writable memory. The allocator overwrites the first bytes of a freed
// block, so the search is for the ciphertext after them.
TEST_F(StrongPasswordOnSoftHsm, NoCopyOfTheCiphertextStaysInWritableMemory)
{
    if (const char* why = TestSupport::whyMemoryCannotBeSearched())
        GTEST_SKIP() << why;
    static const char kPassword[] = "a generated strong password, sixty-four characters long: Xq7!pZ2";
    constexpr std::size_t kOverwrittenOnFree = 16;
    // The function's local vector is moved or built in place, not copied, so this is the one
    // buffer that has to be wiped.
    Bytes expected = gnutlsEncrypt(kPassword, wrapperToken()->getName());
    // The pattern must lie outside writable memory, or the search would find the pattern itself.
    // It is taken before the wipe below, which would otherwise leave only zeros to search for.
    const TestSupport::ReadOnlyBytes tail(expected.data() + kOverwrittenOnFree, expected.size() - kOverwrittenOnFree);
    secureWipe(expected.data(), expected.size());

    const auto token = loggedInToken();
    token->writeStrongPassword(SecureString(kPassword), id_);
    // Only the presence of the password is checked, as the test is about the ciphertext that
    // reading fetches from the token.
    EXPECT_TRUE(token->readStrongPassword(id_).has_value());
    token->removeStrongPassword(id_);
    // The token object is still alive here, so a copy held in one of its members would be found
    // too.
    EXPECT_FALSE(TestSupport::inWritableMemory(tail.view()));
}

TEST_F(StrongPasswordOnSoftHsm, ThePasswordOfEachIdIsReadOnlyAfterTheUsersLogIn)
{
    const std::string longPassword = "a strong password longer than the short-string buffer \xD0\xB6";
    storePassword(label_, "s3cret-1");
    // Sixteen digits for an id of eight bytes, the one read below as seven zeros and a 2.
    storePassword("0000000000000002", longPassword);

    // storePassword has logged out again, so this token object sees only public objects. The
    // private password is then simply not found, which gives nullopt and no error.
    const auto publicToken = makeToken();
    EXPECT_EQ(publicToken->readStrongPassword(id_), std::nullopt);
    // requireStrongPassword turns the empty result into an exception for callers that cannot go on
    // without a password.
    EXPECT_EQ(thrownMessage<NoStrongPasswordFound>([&] { requireStrongPassword(*publicToken, id_); }),
              "No strong password object found on token");

    const auto token = loggedInToken();
    EXPECT_EQ(plainText(token->readStrongPassword(id_).value()), "s3cret-1");
    EXPECT_EQ(plainText(requireStrongPassword(*token, id_)), "s3cret-1");
    EXPECT_EQ(plainText(requireStrongPassword(*token, {0, 0, 0, 0, 0, 0, 0, 2})), longPassword);
    EXPECT_EQ(token->readStrongPassword({0x03}), std::nullopt);
    EXPECT_THROW(requireStrongPassword(*token, {0x03}), NoStrongPasswordFound);
}

TEST_F(StrongPasswordOnSoftHsm, OnlyTheLowerCaseLabelOfTheSuitesApplicationCounts)
{
    storePassword("01AB00FF", "upper");
    // The label and the value are right, so only the application attribute can keep this object
    // from being found; the object above fails by the case of its label alone.
    storeObject(label_, "other", gnutlsEncrypt("other", wrapperToken()->getName()));
    EXPECT_EQ(loggedInToken()->readStrongPassword(id_), std::nullopt);
}

TEST_F(StrongPasswordOnSoftHsm, TwoObjectsForOneIdAreAmbiguous)
{
    // PKCS#11 lets several objects carry the same label, so the token does not prevent this state
    // and the reader has to detect it.
    storePassword(label_, "first");
    storePassword(label_, "second");
    const auto token = loggedInToken();
    EXPECT_EQ(thrownMessage<BadTokenContent>([&] { token->readStrongPassword(id_); }),
              "Strong password object is ambiguous");
    // The ambiguity passes through unchanged and is not turned into a missing password.
    EXPECT_THROW(requireStrongPassword(*token, id_), BadTokenContent);
}

// The key comes from the token's id: a value made for another token does not give the password.
TEST_F(StrongPasswordOnSoftHsm, APasswordIsBoundToItsTokensId)
{
    storeObject(label_, "corvane", gnutlsEncrypt("s3cret-1", "another token"));
    const auto read = loggedInToken()->readStrongPassword(id_);
    ASSERT_TRUE(read.has_value());
    // CTR carries no integrity check, so a wrong key goes unnoticed: the eight bytes decrypt to
    // eight other bytes, and callers get a wrong password, not an error.
    EXPECT_EQ(read->size(), 8u);
    EXPECT_NE(plainText(*read), "s3cret-1");
}

TEST_F(StrongPasswordOnSoftHsm, WrittenPasswordsReplaceEarlierOnesAndDecryptInGnuTls)
{
    const auto token = loggedInToken();
    token->writeStrongPassword(SecureString("first"), id_);
    token->writeStrongPassword(SecureString("second password"), id_);
    EXPECT_EQ(plainText(token->readStrongPassword(id_).value()), "second password");
    // The second write must take the first object's place; left beside it, the two would make the
    // next read ambiguous.
    EXPECT_EQ(token->countObjects(id_, ObjectKind::StrongPassword), 1u);

    // The stored object as the suite's PAM module reads it: private, of the suite's application,
    // the value the cipher under the token's id gives.
    // SoftHSM2 shares the token object's log-in with this session.
    auto session = rawSession();
    const auto found = session.findObjects(p11::AttributeMap(
        AttributeOf<AttributeType::class_>(p11::ObjectClass::data), AttributeOf<AttributeType::label>(label_),
        AttributeOf<AttributeType::application>(std::string("corvane"))));
    // An assertion, because front() below needs at least one object.
    ASSERT_EQ(found.size(), 1u);
    const p11::AttributeMap read =
        found.front().getAttributes({AttributeType::token, AttributeType::private_, AttributeType::value});
    const auto* isPrivate = dynamic_cast<const AttributeOf<AttributeType::private_>*>(read.find(AttributeType::private_));
    const auto* isToken = dynamic_cast<const AttributeOf<AttributeType::token>*>(read.find(AttributeType::token));
    const auto* value = dynamic_cast<const AttributeOf<AttributeType::value>*>(read.find(AttributeType::value));
    // A cast to the wrong attribute type gives null, so the test stops here before any of the
    // three pointers is used.
    ASSERT_TRUE(isPrivate && isToken && value);
    EXPECT_TRUE(isPrivate->value());
    EXPECT_TRUE(isToken->value());
    // The vector is fixed and the key depends only on the token's name, so equal passwords give
    // equal ciphertext and the bytes can be compared directly.
    EXPECT_EQ(value->value(), gnutlsEncrypt("second password", wrapperToken()->getName()));

    token->removeStrongPassword(id_);
    EXPECT_EQ(token->readStrongPassword(id_), std::nullopt);
    // Removing what is not there is an error, whereas reading it gives nullopt.
    EXPECT_EQ(thrownMessage<BadTokenContent>([&] { token->removeStrongPassword(id_); }),
              "No strong password object found on token");
}

TEST_F(StrongPasswordOnSoftHsm, WithoutTheUsersLogInNothingIsWrittenOrRemoved)
{
    storePassword(label_, "kept");
    {
        const auto token = makeToken();
        // Writing demands the user's log-in and says so. Removing, below, reports a missing object
        // instead, because a private object cannot be seen without the log-in.
        EXPECT_EQ(
            thrownMessage<NotLoggedInException>([&] { token->writeStrongPassword(SecureString("new"), id_); }),
            "Not logged in");
        EXPECT_EQ(thrownMessage<BadTokenContent>([&] { token->removeStrongPassword(id_); }),
                  "No strong password object found on token");
        // The administrator's log-in is not the user's and must not open the way to writing.
        token->adminLogin(SecureString(Fixture::kSoPin));
        EXPECT_THROW(token->writeStrongPassword(SecureString("new"), id_), NotLoggedInException);
    }  // closing the session ends the administrator's log-in
    // The user's log-in works only because the block above has ended: a token cannot have its
    // administrator and its user logged in at once.
    EXPECT_EQ(plainText(loggedInToken()->readStrongPassword(id_).value()), "kept");
}

TEST_F(StrongPasswordOnSoftHsm, RemovingClearsEveryObjectOfTheIdAndWritingEndsTheAmbiguity)
{
    const ObjectId other = {0x02};
    storePassword(label_, "first");
    storePassword(label_, "second");
    storePassword("02", "other");
    const auto token = loggedInToken();
    EXPECT_EQ(token->countObjects(id_, ObjectKind::StrongPassword), 2u);
    // Writing clears both earlier objects first, so a token that could not be read before can be
    // read again.
    token->writeStrongPassword(SecureString("third"), id_);
    EXPECT_EQ(plainText(token->readStrongPassword(id_).value()), "third");
    token->removeStrongPassword(id_);
    EXPECT_EQ(token->countObjects(id_, ObjectKind::StrongPassword), 0u);
    // Removal goes by the label of one id, so the password of another id must survive it.
    EXPECT_EQ(plainText(token->readStrongPassword(other).value()), "other");
}

TEST(StrongPasswordCipher, EncryptionIsGnuTlsMagmaCtrUnderTheKeySourcesDigest)
{
    const StartedApplication application;
    // One byte, exactly one block of 8, the 1024 bytes that are the longest text the reference
    // accepts, and text outside ASCII.
    const std::string texts[] = {"p", "s3cret-1", std::string(1024, 'x'), "\xD0\xBF\xD0\xB0\xD1\x80\xD0\xBE\xD0\xBB\xD1\x8C"};
    for (const std::string& text : texts) {
        const Bytes cipher = encryptString(SecureString(text.data(), text.size()), SecureString("token 42"));
        EXPECT_EQ(cipher, gnutlsEncrypt(text, "token 42")) << text;
        EXPECT_EQ(plainText(decryptString(cipher, SecureString("token 42"))), text);
        const SecureString wrongKey = decryptString(cipher, SecureString("token 43"));
        EXPECT_EQ(wrongKey.size(), text.size());
        // For the one-byte text another key would give the same byte about once in 256 cases. The
        // inputs are constants, so the outcome does not vary between runs, but a changed text or
        // key source may hit such a case.
        EXPECT_NE(plainText(wrongKey), text);
    }
    EXPECT_TRUE(encryptString(SecureString(), SecureString("token 42")).empty());
}

TEST(StrongPasswordCipher, EmptyTextsAndTheDigestOfTheKeySource)
{
    const StartedApplication application;
    EXPECT_TRUE(decryptString({}, SecureString("key source")).empty());
    // SHA-256 of "abc", the published FIPS 180-2 example.
    const Bytes abc = sha256Digest("abc");
    const Bytes expected = {0xba, 0x78, 0x16, 0xbf, 0x8f, 0x01, 0xcf, 0xea, 0x41, 0x41, 0x40,
                            0xde, 0x5d, 0xae, 0x22, 0x23, 0xb0, 0x03, 0x61, 0xa3, 0x96, 0x17,
                            0x7a, 0x9c, 0xb4, 0x10, 0xff, 0x61, 0xf2, 0x00, 0x15, 0xad};
    EXPECT_EQ(abc, expected);
}

TEST(StrongPasswordCipher, WithoutTheEngineThereIsNoCipher)
{
    // Depends on no application object being alive: each test that starts one releases it at its
    // end, and this one must not start any.
    EXPECT_EQ(thrownMessage<OpensslError>([] { decryptString({0x01}, SecureString("key source")); }),
              "Can't find cipher");
    EXPECT_EQ(thrownMessage<OpensslError>([] { encryptString(SecureString("x"), SecureString("key source")); }),
              "Can't find cipher");
}

} // namespace
