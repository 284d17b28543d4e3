// Token-backed RSA and EC keys on a real PKCS#11 module (SoftHSM2): private operations run on
// the token, and what they produce is checked with plain OpenSSL copies of the public keys.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <openssl/ec.h>
#include <openssl/engine.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include "EngineFixture.h"
#include "ErrorQueue.h"
#include "SoftHsmToken.h"
#include "kvengine/kv_engine_p11.h"

using namespace EngineTest;

namespace {

// Tests generate RSA and EC pairs inside the token, wrap the handles in an EVP_PKEY and use it
// through ordinary OpenSSL calls. The helpers run a size query and then the operation, and give
// back an empty vector on failure. A second key, built from the public attributes alone, checks
// what the token produced or seals what it must open. Refusals are tested by clearing the error
// queue, acting, and reading the reason, with a loadable key nearby as a control.
struct PkeyFree {
    void operator()(EVP_PKEY *p) const { EVP_PKEY_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// Holds the token for one test. The engine is set up before the token exists and is torn down
// after the token has gone, so neither the module nor a key on it is used without the engine.
class TokenKeys : public EngineFixture {
protected:
    void SetUp() override
    {
        EngineFixture::SetUp();
        token = std::make_unique<SoftHsmToken>();
    }

    void TearDown() override
    {
        token.reset();
        EngineFixture::TearDown();
    }

    // The caller's session reference is dropped at once: the key keeps its own.
    Pkey tokenKey(const TokenKeyPair &pair, bool withPrivate = true)
    {
        // Makes a counted session around the token's open handle, and the key adds a reference of
        // its own. The handle itself is not closed with the last reference, as later calls on
        // token->session in the same test show.
        kv_eng_p11_sess *session = kv_eng_p11_sess_new(token->functions, token->session, 0, nullptr);
        // A private handle of 0 means a key with its public half alone. If the engine refuses the
        // objects it returns null, and the session is still freed on the next line.
        EVP_PKEY *pkey = kv_eng_new_p11_evp_pkey(session, withPrivate ? pair.private_key : 0, pair.public_key);
        kv_eng_p11_sess_free(session);
        return Pkey(pkey);
    }

    // Declared before the token, so it exists before SetUp makes the token and is destroyed after
    // it.
    SoftHsm::Fixture store;
    std::unique_ptr<SoftHsmToken> token;
};

const Bytes kMessage(std::begin("a message signed on the token"), std::end("a message signed on the token"));

// Signs kMessage in one shot. A padding of 0 leaves OpenSSL's default in place, which is also how
// EC keys are signed with, as they have no padding. The inner context belongs to ctx and is freed
// with it. An empty result stands for any failure, so tests can check it before verifying.
Bytes digestSign(EVP_PKEY *pkey, const EVP_MD *md, int padding = 0)
{
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    EVP_PKEY_CTX *pctx = nullptr;
    Bytes signature;
    size_t length = 0;
    if (EVP_DigestSignInit(ctx, &pctx, md, nullptr, pkey) == 1
        && (padding == 0 || EVP_PKEY_CTX_set_rsa_padding(pctx, padding) == 1)
        && EVP_DigestSign(ctx, nullptr, &length, kMessage.data(), kMessage.size()) == 1) {
        // The query gives the longest possible size. An ECDSA signature is DER and often shorter
        // than that, so the vector is cut to the real length after signing; for RSA the two are
        // equal.
        signature.resize(length);
        if (EVP_DigestSign(ctx, signature.data(), &length, kMessage.data(), kMessage.size()) == 1)
            signature.resize(length);
        else
            signature.clear();
    }
    EVP_MD_CTX_free(ctx);
    return signature;
}

// The counterpart of digestSign, with the same meaning for a padding of 0. A bad signature and a
// failed setup both give false.
bool digestVerify(EVP_PKEY *pkey, const EVP_MD *md, const Bytes &signature, int padding = 0)
{
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    EVP_PKEY_CTX *pctx = nullptr;
    bool ok = EVP_DigestVerifyInit(ctx, &pctx, md, nullptr, pkey) == 1
              && (padding == 0 || EVP_PKEY_CTX_set_rsa_padding(pctx, padding) == 1)
              && EVP_DigestVerify(ctx, signature.data(), signature.size(), kMessage.data(), kMessage.size()) == 1;
    EVP_MD_CTX_free(ctx);
    return ok;
}

// Seals data for the decryption tests with a software key, so that what the token opens was not
// made by the token.
Bytes encryptTo(EVP_PKEY *pkey, int padding, const Bytes &plain)
{
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(pkey, nullptr);
    size_t length = 0;
    Bytes out;
    if (EVP_PKEY_encrypt_init(ctx) == 1 && EVP_PKEY_CTX_set_rsa_padding(ctx, padding) == 1
        && EVP_PKEY_encrypt(ctx, nullptr, &length, plain.data(), plain.size()) == 1) {
        out.resize(length);
        if (EVP_PKEY_encrypt(ctx, out.data(), &length, plain.data(), plain.size()) == 1)
            out.resize(length);
        else
            out.clear();
    }
    EVP_PKEY_CTX_free(ctx);
    return out;
}

// The size query first, as the openssl command does.
Bytes decryptWith(EVP_PKEY *pkey, int padding, const Bytes &cipher)
{
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(pkey, nullptr);
    size_t length = 0;
    Bytes out;
    if (EVP_PKEY_decrypt_init(ctx) == 1 && EVP_PKEY_CTX_set_rsa_padding(ctx, padding) == 1
        && EVP_PKEY_decrypt(ctx, nullptr, &length, cipher.data(), cipher.size()) == 1) {
        // The size query can only name an upper limit, as the length of the plain text is not
        // known before the padding is removed. With a 2048-bit key and ten bytes of text, the
        // vector may start at 256 bytes and is then cut to 10.
        out.resize(length);
        if (EVP_PKEY_decrypt(ctx, out.data(), &length, cipher.data(), cipher.size()) == 1)
            out.resize(length);
        else
            out.clear();
    }
    EVP_PKEY_CTX_free(ctx);
    return out;
}

// Agrees on a secret between one private and one public key. Each call makes a new context, so
// repeated agreements in a test share nothing but the key and its session.
Bytes derive(EVP_PKEY *own, EVP_PKEY *peer)
{
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(own, nullptr);
    size_t length = 0;
    Bytes out;
    if (EVP_PKEY_derive_init(ctx) == 1 && EVP_PKEY_derive_set_peer(ctx, peer) == 1
        && EVP_PKEY_derive(ctx, nullptr, &length) == 1) {
        out.resize(length);
        if (EVP_PKEY_derive(ctx, out.data(), &length) == 1)
            out.resize(length);
        else
            out.clear();
    }
    EVP_PKEY_CTX_free(ctx);
    return out;
}

TEST_F(TokenKeys, RsaSignaturesMadeOnTheTokenVerifyWithAPlainCopyOfThePublicKey)
{
    TokenKeyPair pair = token->generateRsa("rsa");
    Pkey key = tokenKey(pair);
    ASSERT_TRUE(key) << takeReason();
    EXPECT_EQ(EVP_PKEY_get_base_id(key.get()), EVP_PKEY_RSA);
    Pkey plain(token->plainRsaPublicKey(pair.public_key));
    ASSERT_TRUE(plain);
    // Compares the public parts: the key loaded by the engine and the copy built from the token's
    // attributes must have the same modulus and exponent.
    EXPECT_EQ(EVP_PKEY_eq(key.get(), plain.get()), 1);

    for (int padding : {RSA_PKCS1_PADDING, RSA_PKCS1_PSS_PADDING}) {
        SCOPED_TRACE(padding);
        Bytes signature = digestSign(key.get(), EVP_sha256(), padding);
        // A signature has the length of the modulus, 2048 / 8 = 256 bytes, with both paddings.
        ASSERT_EQ(signature.size(), 256u) << takeReason();
        EXPECT_TRUE(digestVerify(plain.get(), EVP_sha256(), signature, padding));
        // One bit is changed, so that the success just before cannot come from a check that
        // accepts anything. The failed verification leaves errors behind, which the end of the
        // test clears.
        signature[7] ^= 1;
        EXPECT_FALSE(digestVerify(plain.get(), EVP_sha256(), signature, padding));
    }
    ERR_clear_error();
}

// A PSS signature made on the token verifies only with the salt length that OpenSSL's -1
// (the digest's length) and -2 (the longest the key allows) stand for; a key of 2049 bits
// has an encoded message one byte shorter than its modulus.
TEST_F(TokenKeys, PssSaltLengthsFollowOpenSslsRule)
{
    for (CK_ULONG bits : {2048ul, 2049ul}) {
        TokenKeyPair pair = token->generateRsa("pss" + std::to_string(bits), bits);
        Pkey key = tokenKey(pair);
        ASSERT_TRUE(key) << takeReason();
        Pkey plain(token->plainRsaPublicKey(pair.public_key));
        // With SHA-256 the digest rule gives a salt of 32. The longest salt is the encoded message
        // less the digest and two bytes: 256 - 32 - 2 = 222. A 2049-bit key has a modulus of 257
        // bytes but an encoded message of 256, so the same 222 holds for both sizes; counting from
        // the modulus would give 223.
        const struct {
            int requested, exact;
        } cases[] = {{RSA_PSS_SALTLEN_DIGEST, 32}, {RSA_PSS_SALTLEN_MAX, 256 - 32 - 2}, {20, 20}};
        for (const auto &c : cases) {
            SCOPED_TRACE(std::to_string(bits) + " bits, salt " + std::to_string(c.requested));
            // The digest is a made-up block of 32 bytes, because EVP_PKEY_sign takes a digest and
            // does no hashing. The buffer is larger than either key needs, and the length is cut
            // to 256 or 257 after signing.
            Bytes digest(32, 0x3c), signature(512);
            size_t length = signature.size();
            EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(key.get(), nullptr);
            ASSERT_EQ(EVP_PKEY_sign_init(ctx), 1);
            ASSERT_EQ(EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PSS_PADDING), 1);
            ASSERT_EQ(EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha256()), 1);
            ASSERT_EQ(EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx, c.requested), 1);
            ASSERT_EQ(EVP_PKEY_sign(ctx, signature.data(), &length, digest.data(), digest.size()), 1) << takeReason();
            EVP_PKEY_CTX_free(ctx);
            signature.resize(length);
            // With an explicit length the verifier accepts no other salt. The same signature is
            // therefore tried with the expected length, which must pass, and with one less, which
            // must fail: 222 and 221 for the longest salt, for instance.
            for (int salt : {c.exact, c.exact - 1}) {
                EVP_PKEY_CTX *check = EVP_PKEY_CTX_new(plain.get(), nullptr);
                ASSERT_EQ(EVP_PKEY_verify_init(check), 1);
                ASSERT_EQ(EVP_PKEY_CTX_set_rsa_padding(check, RSA_PKCS1_PSS_PADDING), 1);
                ASSERT_EQ(EVP_PKEY_CTX_set_signature_md(check, EVP_sha256()), 1);
                ASSERT_EQ(EVP_PKEY_CTX_set_rsa_pss_saltlen(check, salt), 1);
                EXPECT_EQ(EVP_PKEY_verify(check, signature.data(), signature.size(), digest.data(), digest.size()),
                          salt == c.exact ? 1 : 0)
                    << "verified with salt " << salt;
                EVP_PKEY_CTX_free(check);
            }
            ERR_clear_error();
        }
    }
}

// What the token cannot sign is refused before the token is asked: a padding of encryption, and
// a digest of another length than the one named.
TEST_F(TokenKeys, RsaSigningRefusesAnEncryptionPaddingAndAWrongDigestLength)
{
    TokenKeyPair pair = token->generateRsa("rules");
    Pkey key = tokenKey(pair);
    ASSERT_TRUE(key);
    // The first two rows have the right 32 bytes, so only the padding can be refused. The last two
    // have a usable padding and miss the length of SHA-256, once from below and once from above.
    // The reason is part of each row because the return value alone would not tell these cases
    // apart.
    const struct {
        const char *name;
        int padding;
        size_t input;
        const char *reason;
    } cases[] = {{"OAEP", RSA_PKCS1_OAEP_PADDING, 32, "unsupported"},
                 {"X9.31", RSA_X931_PADDING, 32, "unsupported"},
                 {"20 bytes for SHA-256", RSA_PKCS1_PADDING, 20, "wrong_digest_len"},
                 {"33 bytes for SHA-256 with PSS", RSA_PKCS1_PSS_PADDING, 33, "wrong_digest_len"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(key.get(), nullptr);
        // OpenSSL takes OAEP for a decryption only: the padding stays when the context turns to signing.
        ASSERT_EQ(c.padding == RSA_PKCS1_OAEP_PADDING ? EVP_PKEY_decrypt_init(ctx) : EVP_PKEY_sign_init(ctx), 1);
        ASSERT_EQ(EVP_PKEY_CTX_set_rsa_padding(ctx, c.padding), 1);
        // Turns the context to signing. For the rows that were already signing this is a repeat,
        // and the check below makes sure that the padding outlived it.
        ASSERT_EQ(EVP_PKEY_sign_init(ctx), 1);
        if (c.padding != RSA_PKCS1_OAEP_PADDING) {
            ASSERT_EQ(EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha256()), 1);
        }
        int padding = 0;
        // Without this check a padding that was silently reset would go unnoticed, and the refusal
        // below could be about something else.
        ASSERT_EQ(EVP_PKEY_CTX_get_rsa_padding(ctx, &padding), 1);
        ASSERT_EQ(padding, c.padding);
        Bytes input(c.input, 0x42), signature(256);
        size_t length = signature.size();
        ERR_clear_error();
        EXPECT_NE(EVP_PKEY_sign(ctx, signature.data(), &length, input.data(), input.size()), 1);
        EXPECT_EQ(takeReason(), c.reason);
        EVP_PKEY_CTX_free(ctx);
    }
}

// A program that only loads token keys through the engine, without making it a default, signs
// through OpenSSL's own RSA method, which takes any result of RSA_private_encrypt but -1 as the
// signature's length: a failure on the token must not come back as an empty signature.
TEST_F(TokenKeys, ATokenRsaFailureFailsOpenSslsOwnSigningPath)
{
    // With both sets of methods taken out of OpenSSL's tables before the key is loaded, signing no
    // longer goes through the engine's EVP layer and reaches the token through the key's RSA
    // method.
    ENGINE_unregister_pkey_meths(engine);
    ENGINE_unregister_pkey_asn1_meths(engine);
    TokenKeyPair pair = token->generateRsa("lost");
    Pkey key = tokenKey(pair);
    ASSERT_TRUE(key) << takeReason();
    // The key was loaded while the object existed and still holds its handle. Each private
    // operation from here on fails on the token, after the software part has been passed.
    ASSERT_EQ(token->functions->C_DestroyObject(token->session, pair.private_key), CKR_OK);

    RSA *rsa = const_cast<RSA *>(EVP_PKEY_get0_RSA(key.get()));
    // Without padding the input must be as long as the modulus, 256 bytes, and smaller than it as
    // a number. A leading byte of 01 makes sure of that, since a 2048-bit modulus has its top bit
    // set.
    Bytes block(256, 0x01), out(256);
    ERR_clear_error();
    // Exactly -1 is asked for. A result of 0 would also be a failure to a human reader, but the
    // caller would take it for a length.
    EXPECT_EQ(RSA_private_encrypt(256, block.data(), out.data(), rsa, RSA_NO_PADDING), -1);
    EXPECT_NE(ERR_peek_error(), 0u);

    for (int padding : {RSA_PKCS1_PSS_PADDING, RSA_PKCS1_PADDING}) {
        SCOPED_TRACE(padding);
        EVP_MD_CTX *ctx = EVP_MD_CTX_new();
        EVP_PKEY_CTX *pctx = nullptr;
        ASSERT_EQ(EVP_DigestSignInit(ctx, &pctx, EVP_sha256(), nullptr, key.get()), 1);
        ASSERT_EQ(EVP_PKEY_CTX_set_rsa_padding(pctx, padding), 1);
        Bytes signature(256);
        size_t length = signature.size();
        EXPECT_NE(EVP_DigestSign(ctx, signature.data(), &length, kMessage.data(), kMessage.size()), 1)
            << "signature of " << length << " bytes";
        EVP_MD_CTX_free(ctx);
    }
    ERR_clear_error();
}

// SoftHSM's list, with C_SignInit noting a mechanism whose parameter pointer is null while its
// length is not: a module that reads the parameter as PKCS#11 describes it would read address 0.
CK_FUNCTION_LIST *softHsmFunctions = nullptr;
// Counted by noteNullParameter and read at the end of the PSS test. Both this and the list are
// globals because the replacement is a plain function pointer and can carry no state.
unsigned nullParameters = 0;

CK_RV noteNullParameter(CK_SESSION_HANDLE session, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key)
{
    // A null pointer with length 0 is a mechanism without a parameter and is fine; only the
    // contradictory pair is counted. The call is passed on in either case, so the module's own
    // answer still decides the result.
    if (mechanism != nullptr && mechanism->pParameter == nullptr && mechanism->ulParameterLen != 0)
        ++nullParameters;
    return softHsmFunctions->C_SignInit(session, mechanism, key);
}

TEST_F(TokenKeys, APssSignatureWithoutADigestNeverHandsTheModuleANullParameter)
{
    TokenKeyPair pair = token->generateRsa("pss");
    CK_FUNCTION_LIST noting = *token->functions;
    softHsmFunctions = token->functions;
    noting.C_SignInit = noteNullParameter;
    // The key is built here and not with tokenKey, which would use the module's own list. The
    // altered list is declared before the key and so outlives it, which matters because the key's
    // session keeps working through it.
    kv_eng_p11_sess *session = kv_eng_p11_sess_new(&noting, token->session, 0, nullptr);
    Pkey key(kv_eng_new_p11_evp_pkey(session, pair.private_key, pair.public_key));
    kv_eng_p11_sess_free(session);
    ASSERT_TRUE(key) << takeReason();

    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(key.get(), nullptr);
    ASSERT_EQ(EVP_PKEY_sign_init(ctx), 1);
    ASSERT_EQ(EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PSS_PADDING), 1);
    // A null digest leaves the PSS parameters without a hash to name. The input still has 32
    // bytes, so its length gives no hint of that.
    ASSERT_EQ(EVP_PKEY_CTX_set_signature_md(ctx, nullptr), 1);
    Bytes tbs(32, 0x5A), signature(256);
    size_t length = signature.size();
    ERR_clear_error();
    EXPECT_NE(EVP_PKEY_sign(ctx, signature.data(), &length, tbs.data(), tbs.size()), 1);
    // The refusal must come without a single contradictory mechanism, and with the reason for a
    // bad parameter, which keeps it apart from a failure to sign.
    EXPECT_EQ(nullParameters, 0u);
    EXPECT_EQ(takeReason(), "pkcs11_mechanism_param_invalid");
    EVP_PKEY_CTX_free(ctx);
}

TEST_F(TokenKeys, ACertificateRequestSignedWithATokenKeyVerifies)
{
    for (bool rsa : {true, false}) {
        SCOPED_TRACE(rsa ? "RSA" : "EC");
        TokenKeyPair pair = rsa ? token->generateRsa("req") : token->generateEc("req", kPrime256v1);
        Pkey key = tokenKey(pair);
        ASSERT_TRUE(key) << takeReason();
        // The request carries a public key of its own, but it is verified with this copy, so a
        // request that was merely consistent with itself would not pass.
        Pkey plain(rsa ? token->plainRsaPublicKey(pair.public_key)
                       : token->plainEcPublicKey(pair.public_key, "prime256v1"));
        X509_REQ *request = X509_REQ_new();
        X509_NAME *name = X509_NAME_new();
        // The first -1 lets OpenSSL measure the string, the second appends the entry at the end of
        // the name, and the 0 starts a new component.
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>("token"), -1,
                                   -1, 0);
        X509_REQ_set_subject_name(request, name);
        X509_REQ_set_pubkey(request, key.get());
        // The return value is the length of the signature, not 1, so success is anything above
        // zero.
        EXPECT_GT(X509_REQ_sign(request, key.get(), EVP_sha256()), 0) << takeReason();
        EXPECT_EQ(X509_REQ_verify(request, plain.get()), 1);
        X509_NAME_free(name);
        X509_REQ_free(request);
    }
}

TEST_F(TokenKeys, RsaDecryptionOnTheTokenAfterASizeQuery)
{
    TokenKeyPair pair = token->generateRsa("decrypt");
    Pkey key = tokenKey(pair);
    ASSERT_TRUE(key);
    Pkey plain(token->plainRsaPublicKey(pair.public_key));
    const Bytes secret = {'t', 'o', 'p', ' ', 's', 'e', 'c', 'r', 'e', 't'};
    // Twice each on the same session: the size query must leave no operation active.
    for (int padding : {RSA_PKCS1_OAEP_PADDING, RSA_PKCS1_PADDING, RSA_PKCS1_OAEP_PADDING, RSA_PKCS1_PADDING}) {
        SCOPED_TRACE(padding);
        // A new ciphertext is made in software for each round, since the test is about the token's
        // private operation and the state of its session.
        Bytes cipher = encryptTo(plain.get(), padding, secret);
        ASSERT_EQ(cipher.size(), 256u);
        EXPECT_EQ(decryptWith(key.get(), padding, cipher), secret) << takeReason();
    }
}

// OAEP with the given label ("" for none), as the openssl command sets it.
Bytes oaepWith(EVP_PKEY *pkey, bool encrypt, const std::string &label, const Bytes &in)
{
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(pkey, nullptr);
    size_t length = 0;
    Bytes out;
    // Encryption and decryption have the same signature in OpenSSL, so one pointer serves both
    // directions, and the size query and the real call cannot differ in which function they use.
    auto run = encrypt ? EVP_PKEY_encrypt : EVP_PKEY_decrypt;
    bool ready = (encrypt ? EVP_PKEY_encrypt_init(ctx) : EVP_PKEY_decrypt_init(ctx)) == 1
                 && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_OAEP_PADDING) == 1;
    if (ready && !label.empty()) {
        // The context takes over the label and frees it with OpenSSL's allocator. It has to be a
        // copy on that heap; the string's own buffer would be freed twice.
        void *copy = OPENSSL_memdup(label.data(), label.size());
        ready = EVP_PKEY_CTX_set0_rsa_oaep_label(ctx, copy, static_cast<int>(label.size())) == 1;
    }
    if (ready && run(ctx, nullptr, &length, in.data(), in.size()) == 1) {
        out.resize(length);
        if (run(ctx, out.data(), &length, in.data(), in.size()) == 1)
            out.resize(length);
        else
            out.clear();
    }
    EVP_PKEY_CTX_free(ctx);
    return out;
}

// SoftHSM2 takes the label as the mechanism's source data and decrypts without it: while a label
// is set, the token is never asked.
TEST_F(TokenKeys, AnOaepLabelIsNeverIgnoredByATokenDecryption)
{
    TokenKeyPair pair = token->generateRsa("label");
    Pkey key = tokenKey(pair);
    ASSERT_TRUE(key);
    Pkey plain(token->plainRsaPublicKey(pair.public_key));
    const Bytes secret = {'l', 'a', 'b', 'e', 'l', 'l', 'e', 'd'};
    // The third row has matching labels and would open in software, yet it is refused as well,
    // because the engine does not hand a label to the token. In the last row no label is set for
    // opening, so the token is asked and the decryption fails there; the reason is left open for
    // that row.
    const struct {
        const char *sealedWith, *openedWith;
        bool opens;
        const char *reason;  // of a refusal by the engine
    } cases[] = {{"", "", true, nullptr},
                 {"", "purpose", false, "unsupported"},
                 {"purpose", "purpose", false, "unsupported"},
                 {"purpose", "", false, nullptr}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string("sealed with \"") + c.sealedWith + "\", opened with \"" + c.openedWith + "\"");
        Bytes sealed = oaepWith(plain.get(), true, c.sealedWith, secret);
        ASSERT_EQ(sealed.size(), 256u);
        ERR_clear_error();
        Bytes opened = oaepWith(key.get(), false, c.openedWith, sealed);
        if (c.opens) {
            EXPECT_EQ(opened, secret) << takeReason();
        } else {
            EXPECT_TRUE(opened.empty());
        }
        if (c.reason != nullptr) {
            EXPECT_EQ(takeReason(), c.reason);
        }
        ERR_clear_error();
    }
}

TEST_F(TokenKeys, EcdsaSignaturesMadeOnTheTokenVerifyWithAPlainCopyOfThePublicKey)
{
    // The curve's parameters are held by reference to constants that outlive the loop. Each curve
    // is paired with a digest of its own size, 32 bytes for P-256 and 48 for P-384.
    struct Curve {
        const std::vector<unsigned char> &der;
        const char *name;
        const EVP_MD *md;
    };
    for (const Curve &curve : {Curve{kPrime256v1, "prime256v1", EVP_sha256()},
                               Curve{kSecp384r1, "secp384r1", EVP_sha384()}}) {
        SCOPED_TRACE(curve.name);
        TokenKeyPair pair = token->generateEc("ec", curve.der);
        Pkey key = tokenKey(pair);
        ASSERT_TRUE(key) << takeReason();
        EXPECT_EQ(EVP_PKEY_get_base_id(key.get()), EVP_PKEY_EC);
        Pkey plain(token->plainEcPublicKey(pair.public_key, curve.name));
        ASSERT_TRUE(plain);
        Bytes signature = digestSign(key.get(), curve.md);
        ASSERT_FALSE(signature.empty()) << takeReason();
        EXPECT_TRUE(digestVerify(plain.get(), curve.md, signature));
        // ECDSA draws a new random number for each signature, so a second one over the same
        // message must verify too and still differ from the first. Equal signatures would mean a
        // repeated nonce or a result that was kept.
        Bytes second = digestSign(key.get(), curve.md);
        EXPECT_TRUE(digestVerify(plain.get(), curve.md, second));
        EXPECT_NE(second, signature);
    }
}

TEST_F(TokenKeys, EcdhOnTheTokenAgreesWithTheSoftwarePeer)
{
    TokenKeyPair pair = token->generateEc("ecdh", kPrime256v1);
    Pkey key = tokenKey(pair);
    ASSERT_TRUE(key);
    Pkey plain(token->plainEcPublicKey(pair.public_key, "prime256v1"));
    Pkey peer(plainEcKeyPair("prime256v1"));
    ASSERT_TRUE(peer);
    // The token's private key works with the software peer here, and the software side does the
    // reverse below. The secret is the x coordinate of the shared point, 32 bytes on P-256.
    Bytes onToken = derive(key.get(), peer.get());
    ASSERT_EQ(onToken.size(), 32u) << takeReason();
    EXPECT_EQ(onToken, derive(peer.get(), plain.get()));
    // The derived secret key is destroyed on the token: a second agreement works the same way.
    EXPECT_EQ(derive(key.get(), peer.get()), onToken);
}

TEST_F(TokenKeys, ACopiedEcKeySignsOnTheSameToken)
{
    TokenKeyPair pair = token->generateEc("dup", kPrime256v1);
    Pkey key = tokenKey(pair);
    ASSERT_TRUE(key);
    // Duplicating must carry over the link to the token along with the curve and the public point,
    // since there is no private number in the key that could be copied.
    EC_KEY *copy = EC_KEY_dup(EVP_PKEY_get0_EC_KEY(key.get()));
    ASSERT_NE(copy, nullptr) << takeReason();
    key.reset();  // the copy keeps its own session reference
    Pkey copied(EVP_PKEY_new());
    // On success the new EVP_PKEY owns the copy and frees it, so the copy needs no call of its
    // own.
    ASSERT_EQ(EVP_PKEY_assign_EC_KEY(copied.get(), copy), 1);
    Pkey plain(token->plainEcPublicKey(pair.public_key, "prime256v1"));
    EXPECT_TRUE(digestVerify(plain.get(), EVP_sha256(), digestSign(copied.get(), EVP_sha256())));
}

// The labels of the two public objects swapped: the objects labelled `label` are the private
// half of one key pair and the public half of the other.
TokenKeyPair objectsLabelled(SoftHsmToken &token, const std::string &label)
{
    TokenKeyPair found;
    // One search for each class. The first match fills the half of that class, so the result is a
    // pair by label only, and nothing here checks that the halves belong together.
    for (CK_OBJECT_CLASS type : {CKO_PUBLIC_KEY, CKO_PRIVATE_KEY}) {
        CK_ATTRIBUTE search[] = {{CKA_CLASS, &type, sizeof(type)},
                                 {CKA_LABEL, const_cast<char *>(label.data()), label.size()}};
        CK_OBJECT_HANDLE handle = CK_INVALID_HANDLE;
        CK_ULONG count = 0;
        EXPECT_EQ(token.functions->C_FindObjectsInit(token.session, search, 2), CKR_OK);
        // One handle at most is asked for, so the count of 1 says that something was found, not
        // that it is the only match. The tests keep labels unique by destroying their objects.
        EXPECT_EQ(token.functions->C_FindObjects(token.session, &handle, 1, &count), CKR_OK);
        // A session allows one search at a time. Without this the search for the private key could
        // not begin.
        EXPECT_EQ(token.functions->C_FindObjectsFinal(token.session), CKR_OK);
        EXPECT_EQ(count, 1u);
        (type == CKO_PUBLIC_KEY ? found.public_key : found.private_key) = handle;
    }
    return found;
}

void swapPublicLabels(SoftHsmToken &token, const TokenKeyPair &a, const TokenKeyPair &b)
{
    // Both labels are read before either is written; otherwise the first write would lose the
    // label that the second needs.
    std::vector<unsigned char> labelA = token.attribute(a.public_key, CKA_LABEL);
    std::vector<unsigned char> labelB = token.attribute(b.public_key, CKA_LABEL);
    CK_ATTRIBUTE toA{CKA_LABEL, labelB.data(), labelB.size()}, toB{CKA_LABEL, labelA.data(), labelA.size()};
    ASSERT_EQ(token.functions->C_SetAttributeValue(token.session, a.public_key, &toA, 1), CKR_OK);
    ASSERT_EQ(token.functions->C_SetAttributeValue(token.session, b.public_key, &toB, 1), CKR_OK);
}

// Two key pairs relabelled so that one label names halves of two keys: the pair is refused
// (it would sign with success and yield signatures that fail against its own public key).
TEST_F(TokenKeys, ObjectsOfOneLabelFromTwoKeyPairsAreRefused)
{
    // The generator is a plain function pointer, which the lambdas fit because they capture
    // nothing. The RSA row gives two keys of one size that differ in their numbers, the EC row two
    // keys on different curves.
    const struct {
        const char *name;
        TokenKeyPair (*generate)(SoftHsmToken &, const std::string &);
    } cases[] = {
        {"RSA", [](SoftHsmToken &t, const std::string &id) { return t.generateRsa(id); }},
        {"EC, another curve",
         [](SoftHsmToken &t, const std::string &id) {
             return t.generateEc(id, id == "first" ? kPrime256v1 : kSecp384r1);
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TokenKeyPair first = c.generate(*token, "first"), second = c.generate(*token, "second");
        // Loaded once before the labels are swapped, so that the later refusal is due to the mix.
        ASSERT_TRUE(tokenKey(first)) << takeReason();
        swapPublicLabels(*token, first, second);
        // After the swap the label "first" finds the private half of the first pair and the public
        // half of the second. The two assertions below confirm this, for without them a refusal
        // might have another cause.
        TokenKeyPair mixed = objectsLabelled(*token, "first");
        ASSERT_EQ(mixed.private_key, first.private_key);
        ASSERT_EQ(mixed.public_key, second.public_key);
        ERR_clear_error();
        EXPECT_FALSE(tokenKey(mixed));
        EXPECT_EQ(takeReason(), "wrong_key");
        // Both halves of one key still load, whatever their labels.
        EXPECT_TRUE(tokenKey(second)) << takeReason();
        // The next row uses the same two labels. Objects left over from this one would be found by
        // its search.
        for (CK_OBJECT_HANDLE object : {first.public_key, first.private_key, second.public_key, second.private_key})
            token->functions->C_DestroyObject(token->session, object);
    }
}

// The exponent is compared too: a public object with the private object's modulus and another
// exponent is no half of its key.
TEST_F(TokenKeys, ARsaPublicObjectWithAnotherExponentIsRefused)
{
    TokenKeyPair pair = token->generateRsa("exponent");
    std::vector<unsigned char> modulus = token->attribute(pair.public_key, CKA_MODULUS);
    unsigned char exponent[] = {0x03};
    CK_OBJECT_CLASS type = CKO_PUBLIC_KEY;
    CK_KEY_TYPE keyType = CKK_RSA;
    // Makes a session object, which the token does not store and which goes away with the session.
    CK_BBOOL no = CK_FALSE;
    CK_ATTRIBUTE templ[] = {{CKA_CLASS, &type, sizeof(type)},
                            {CKA_KEY_TYPE, &keyType, sizeof(keyType)},
                            {CKA_TOKEN, &no, 1},
                            {CKA_MODULUS, modulus.data(), modulus.size()},
                            {CKA_PUBLIC_EXPONENT, exponent, sizeof(exponent)}};
    // The private handle is the real one, and the public handle is filled in by C_CreateObject.
    // The new object shares the modulus and differs in the exponent alone, so a comparison of
    // moduli would accept it.
    TokenKeyPair other{CK_INVALID_HANDLE, pair.private_key};
    ASSERT_EQ(token->functions->C_CreateObject(token->session, templ, std::size(templ), &other.public_key), CKR_OK);
    ERR_clear_error();
    EXPECT_FALSE(tokenKey(other));
    EXPECT_EQ(takeReason(), "wrong_key");
    EXPECT_TRUE(tokenKey(pair)) << takeReason();
}

TEST_F(TokenKeys, APublicOnlyKeyVerifiesAndRefusesToSign)
{
    TokenKeyPair pair = token->generateRsa("public");
    Pkey withPrivate = tokenKey(pair);
    Bytes signature = digestSign(withPrivate.get(), EVP_sha256());
    ASSERT_FALSE(signature.empty());
    // The same public object is loaded without its private handle. It must verify what the full
    // key signed, and on signing it must say that the private key is missing, not fail with some
    // token error.
    Pkey publicOnly = tokenKey(pair, false);
    ASSERT_TRUE(publicOnly);
    EXPECT_TRUE(digestVerify(publicOnly.get(), EVP_sha256(), signature));
    ERR_clear_error();
    EXPECT_TRUE(digestSign(publicOnly.get(), EVP_sha256()).empty());
    EXPECT_EQ(takeReason(), "could_not_find_private_key");
}

TEST_F(TokenKeys, AnInvalidatedKeyStillVerifiesButNoLongerSigns)
{
    for (bool rsa : {true, false}) {
        SCOPED_TRACE(rsa ? "RSA" : "EC");
        TokenKeyPair pair = rsa ? token->generateRsa("gone") : token->generateEc("gone", kPrime256v1);
        Pkey key = tokenKey(pair);
        Bytes signature = digestSign(key.get(), EVP_sha256());
        ASSERT_FALSE(signature.empty());
        // Cuts the key off from the token while the EVP_PKEY stays valid. The public half lives in
        // the key itself, which is why the signature made earlier still verifies at the end of the
        // round.
        EXPECT_EQ(kv_eng_invalidate_p11_evp_pkey(key.get()), 1);
        ERR_clear_error();
        EXPECT_TRUE(digestSign(key.get(), EVP_sha256()).empty());
        // Only asks that some error was reported, as RSA and EC keys may give different reasons.
        EXPECT_EQ(ERR_peek_error() != 0, true);
        ERR_clear_error();
        EXPECT_TRUE(digestVerify(key.get(), EVP_sha256(), signature));
    }
    // A key that never came from a token has nothing to cut off: the call returns 0 and says why.
    Pkey software(plainEcKeyPair("prime256v1"));
    ERR_clear_error();
    EXPECT_EQ(kv_eng_invalidate_p11_evp_pkey(software.get()), 0);
    EXPECT_EQ(takeReason(), "wrong_key");
}

// The private half stays on the token: no encoding of the key writes a private value.
TEST_F(TokenKeys, ATokenKeyIsNeverWrittenAsAPrivateKey)
{
    for (bool rsa : {true, false}) {
        SCOPED_TRACE(rsa ? "RSA" : "EC");
        TokenKeyPair pair = rsa ? token->generateRsa("kept") : token->generateEc("kept", kPrime256v1);
        Pkey key = tokenKey(pair);
        ASSERT_TRUE(key) << takeReason();
        // A null pointer asks OpenSSL to allocate the buffer. It must still be null afterwards,
        // which shows that no partial encoding was handed out along with the failure.
        unsigned char *der = nullptr;
        EXPECT_LE(i2d_PrivateKey(key.get(), &der), 0);
        EXPECT_EQ(der, nullptr);
        PKCS8_PRIV_KEY_INFO *p8 = EVP_PKEY2PKCS8(key.get());
        EXPECT_EQ(p8, nullptr);
        PKCS8_PRIV_KEY_INFO_free(p8);
        BIO *pem = BIO_new(BIO_s_mem());
        // Both PEM writers are tried, PKCS#8 and the traditional form, as they reach the private
        // value by different routes. They write to one buffer, so the search below covers both.
        EXPECT_NE(PEM_write_bio_PrivateKey(pem, key.get(), nullptr, nullptr, 0, nullptr, nullptr), 1);
        EXPECT_NE(PEM_write_bio_PrivateKey_traditional(pem, key.get(), nullptr, nullptr, 0, nullptr, nullptr), 1);
        char *text = nullptr;
        const long length = BIO_get_mem_data(pem, &text);  // first: it sets the pointer read next
        // A private key in DER starts with the byte 30, and its top six bits, 001100, are 12,
        // which is M in base64. A header followed by M would therefore be the start of a real key.
        // The text matches the RSA, EC and PKCS#8 headers alike, since all end in the same words.
        EXPECT_EQ(std::string(text, static_cast<size_t>(length)).find("PRIVATE KEY-----\nM"), std::string::npos);
        BIO_free(pem);
        ERR_clear_error();
        // The key still signs on the token.
        Pkey plain(rsa ? token->plainRsaPublicKey(pair.public_key)
                       : token->plainEcPublicKey(pair.public_key, "prime256v1"));
        EXPECT_TRUE(digestVerify(plain.get(), EVP_sha256(), digestSign(key.get(), EVP_sha256())));
    }
}

TEST_F(TokenKeys, AKeyTypeThatIsNeitherRsaNorEcNorGostIsRefused)
{
    CK_OBJECT_CLASS keyClass = CKO_PUBLIC_KEY;
    CK_KEY_TYPE type = CKK_DSA;
    CK_BBOOL no = CK_FALSE;
    // One byte serves for each DSA number. The object only has to exist with its key type, because
    // the load is refused on that type.
    unsigned char number[] = {0x05};
    CK_ATTRIBUTE templ[] = {{CKA_CLASS, &keyClass, sizeof(keyClass)}, {CKA_KEY_TYPE, &type, sizeof(type)},
                            {CKA_TOKEN, &no, 1},                       {CKA_PRIME, number, 1},
                            {CKA_SUBPRIME, number, 1},                 {CKA_BASE, number, 1},
                            {CKA_VALUE, number, 1}};
    CK_OBJECT_HANDLE dsa = 0;
    ASSERT_EQ(token->functions->C_CreateObject(token->session, templ, std::size(templ), &dsa), CKR_OK);
    ERR_clear_error();
    // Only the public object is given, so it is the type of the public half that must be refused.
    // The last line of the test adds that a missing session gives null as well.
    EXPECT_FALSE(tokenKey({dsa, 0}));
    EXPECT_EQ(takeReason(), "wrong_key");
    EXPECT_EQ(kv_eng_new_p11_evp_pkey(nullptr, 0, dsa), nullptr);
}

// The reasons of the queued errors, oldest first; the queue is emptied.
std::vector<std::string> takeReasons()
{
    std::vector<std::string> reasons;
    // ERR_get_error takes the oldest entry off the queue and returns 0 once it is empty, which
    // ends the loop. An entry without a text, such as one a program raised under its own number,
    // becomes an empty string and still counts.
    while (unsigned long code = ERR_get_error()) {
        const char *text = ERR_reason_error_string(code);
        reasons.emplace_back(text == nullptr ? "" : text);
    }
    return reasons;
}

TEST_F(TokenKeys, LoadingAnEcKeyKeepsTheCallersErrorsAndMark)
{
    TokenKeyPair pair = token->generateEc("marked", kPrime256v1);
    // A public key whose parameters are an OCTET STRING, not a curve's object identifier.
    CK_OBJECT_CLASS keyClass = CKO_PUBLIC_KEY;
    CK_KEY_TYPE type = CKK_EC;
    CK_BBOOL no = CK_FALSE;
    unsigned char params[] = {0x04, 0x02, 0x01, 0x02};
    // The point is a real one, so the parameters are the only part that cannot be decoded.
    Bytes point = token->attribute(pair.public_key, CKA_EC_POINT);
    CK_ATTRIBUTE templ[] = {{CKA_CLASS, &keyClass, sizeof(keyClass)}, {CKA_KEY_TYPE, &type, sizeof(type)},
                            {CKA_TOKEN, &no, 1},                       {CKA_EC_PARAMS, params, sizeof(params)},
                            {CKA_EC_POINT, point.data(), point.size()}};
    CK_OBJECT_HANDLE undecodable = 0;
    ASSERT_EQ(token->functions->C_CreateObject(token->session, templ, std::size(templ), &undecodable), CKR_OK);

    for (bool loads : {true, false}) {
        SCOPED_TRACE(loads ? "a key that loads" : "undecodable parameters");
        ERR_clear_error();
        // Plays a caller that has an error queued and a mark set on top of it. Loading a key must
        // leave both in place, whether it succeeds or fails.
        ERR_raise_data(ERR_LIB_USER, 77, "the caller's own error");
        ERR_set_mark();
        Pkey key = tokenKey(loads ? pair : TokenKeyPair{undecodable, 0}, loads);
        EXPECT_EQ(key != nullptr, loads);
        // A result of 1 means that the mark was still there. Popping also removes what the load
        // added above it, so the caller's error 77 must be the newest entry again.
        EXPECT_EQ(ERR_pop_to_mark(), 1) << "the caller's mark is gone";
        EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), 77);
        // Only the engine's own reason is left of a failure: no decoder errors.
        ERR_clear_error();
        // The second load runs with an empty queue and no mark, to see exactly what it leaves:
        // nothing on success, and one single reason on failure.
        key = tokenKey(loads ? pair : TokenKeyPair{undecodable, 0}, loads);
        EXPECT_EQ(takeReasons(), loads ? std::vector<std::string>{} : std::vector<std::string>{"unknown_oid"});
    }
}

TEST_F(TokenKeys, FreeingTheKeyDropsItsSessionReference)
{
    TokenKeyPair pair = token->generateRsa("ref");
    // A session of its own, since the test lets it be closed; the token's main session has to stay
    // open for the rest.
    CK_SESSION_HANDLE own = token->openSession();
    // With 1 as the third argument the PKCS#11 session is closed when the last reference goes. The
    // other tests pass 0 there and go on using their handle.
    kv_eng_p11_sess *session = kv_eng_p11_sess_new(token->functions, own, 1, nullptr);
    EVP_PKEY *key = kv_eng_new_p11_evp_pkey(session, pair.private_key, pair.public_key);
    ASSERT_NE(key, nullptr);
    kv_eng_p11_sess_free(session);
    CK_SESSION_INFO info;
    EXPECT_EQ(token->functions->C_GetSessionInfo(own, &info), CKR_OK);  // the key holds the session
    // Freed by hand and not by a Pkey, so that the session can be queried right before and right
    // after. The caller's reference is gone already, so this one is the last, and the handle must
    // be invalid from here on.
    EVP_PKEY_free(key);
    EXPECT_EQ(token->functions->C_GetSessionInfo(own, &info), CKR_SESSION_HANDLE_INVALID);
}

}  // namespace
