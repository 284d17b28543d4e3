// Token-backed GOST keys, token digests and the signing sequence on the project's test token
// module, whose GOST arithmetic is nettle's: signatures verify in the engine's software, in nettle
// and in libgcrypt, VKO and KEG on the token equal the software agreement, digests equal nettle's;
// private and public objects of different keys are refused as a pair.
#include <gtest/gtest.h>

#include <gcrypt.h>
#include <nettle/bignum.h>
#include <nettle/ecc-curve.h>
#include <nettle/ecc.h>
#include <nettle/gosthash94.h>
#include <nettle/gostdsa.h>
#include <nettle/streebog.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>

#include <openssl/evp.h>

#include "ErrorQueue.h"
#include "GostKeyTestSupport.h"
#include "TestTokenModule.h"
#include "TokenSessionFixture.h"
#include "hard/hard_digester.h"
#include "kvengine/kv_engine_p11.h"
#include "p11/dealer.h"
#include "xteng_err.h"

using namespace EngineTest;

namespace {

// Each test has the token module generate key pairs, wraps the two object handles of a pair in an
// EVP_PKEY and runs OpenSSL operations or the engine's own entry points on it. Results are
// compared with values computed elsewhere from the public bytes in CKA_VALUE. Failures are
// provoked by the module's fault control, by changed object attributes, or by a copied function
// list with one entry replaced. A test of a refusal clears the error queue first, acts, and then
// takes the reason, so that an older error cannot stand in for the expected one.
class TokenGost : public TokenSessionFixture<TestTokenModule> {
protected:
    // The engine takes the private handle before the public one, while a Pair lists the public one
    // first. A refused pair comes back as an empty pointer with the reason on the error queue,
    // which is what the tests of mismatched objects look for.
    PkeyPtr tokenKey(const TestTokenModule::Pair &pair)
    {
        return PkeyPtr(kv_eng_new_p11_evp_pkey(session, pair.private_key, pair.public_key));
    }

    // A software copy of the token's public key, made from CKA_VALUE.
    PkeyPtr softwarePublic(const GostKind &kind, const TestTokenModule::Pair &pair)
    {
        // Only the CryptoPro parameter sets name their digest in the key parameters.
        int digest = kind.nid == NID_id_GostR3410_2001 ? NID_id_GostR3411_94_CryptoProParamSet : NID_undef;
        return publicKey(kind.nid, kind.paramset_nid, digest, token->attribute(pair.public_key, CKA_VALUE));
    }

    // The seed is fixed, and gtest builds a new fixture for each test, so a test draws the same
    // messages and UKMs on each run, whichever tests ran before it. The key pairs do not come from
    // this generator.
    std::mt19937 random{11};
};

// Expected digest from nettle in one pass, in the byte order the engine's digests use. The last
// branch takes whatever is not one of the first two algorithms, so a new NID needs a branch and an
// output size of its own here.
Bytes nettleDigest(int nid, const Bytes &data)
{
    Bytes out(nid == NID_id_GostR3411_2012_512 ? 64 : 32);
    if (nid == NID_id_GostR3411_94) {
        // The variant with the CryptoPro S-boxes. Nettle's plain gosthash94 functions use the test
        // parameter set and would give other digests for the same data.
        gosthash94cp_ctx ctx;
        gosthash94cp_init(&ctx);
        gosthash94cp_update(&ctx, data.size(), data.data());
        gosthash94cp_digest(&ctx, out.size(), out.data());
    } else if (nid == NID_id_GostR3411_2012_256) {
        streebog256_ctx ctx;
        streebog256_init(&ctx);
        streebog256_update(&ctx, data.size(), data.data());
        streebog256_digest(&ctx, out.size(), out.data());
    } else {
        streebog512_ctx ctx;
        streebog512_init(&ctx);
        streebog512_update(&ctx, data.size(), data.data());
        streebog512_digest(&ctx, out.size(), out.data());
    }
    return out;
}

// libgcrypt's verdict on an s || r signature of a GOST (little-endian) digest under x || y.
bool libgcryptVerifies(const char *curve, const Bytes &publicValue, const Bytes &digest, const Bytes &signature)
{
    // The public value holds two coordinates of equal length, x before y: 64 bytes split into two
    // of 32, and 128 bytes into two of 64. The halves of the signature have this same length.
    size_t size = publicValue.size() / 2;
    // libgcrypt reads a point as the byte 04 (uncompressed) followed by x and y with the most
    // significant byte first. The token stores both coordinates with the least significant byte
    // first, so each is reversed on its own; reversing the whole value would also swap x and y.
    Bytes q = {0x04};
    Bytes x = reversed(Bytes(publicValue.begin(), publicValue.begin() + static_cast<long>(size)));
    Bytes y = reversed(Bytes(publicValue.begin() + static_cast<long>(size), publicValue.end()));
    q.insert(q.end(), x.begin(), x.end());
    q.insert(q.end(), y.begin(), y.end());
    // The digest enters the equation as a number, which libgcrypt reads from its most significant
    // byte. The bytes of a GOST digest run the other way.
    Bytes be = reversed(digest);
    gcry_sexp_t pub = nullptr, sig = nullptr, hash = nullptr;
    gcry_sexp_build(&pub, nullptr, "(public-key (ecc (curve %s) (q %b)))", curve, int(q.size()), q.data());
    gcry_sexp_build(&hash, nullptr, "(data (flags gost) (value %b))", int(be.size()), be.data());
    // The second half of the signature is passed as r and the first as s. Neither half is
    // reversed, because both are big-endian numbers already, unlike the coordinates and the
    // digest. Each %b takes an int length and then a pointer, hence the casts.
    gcry_sexp_build(&sig, nullptr, "(sig-val (gost (r %b) (s %b)))", int(size), signature.data() + size, int(size),
                    signature.data());
    // Zero means a good signature, and any other value is an error code. A mismatch and an input
    // that libgcrypt cannot use therefore both come out as false.
    bool valid = gcry_pk_verify(sig, hash, pub) == 0;
    gcry_sexp_release(sig);
    gcry_sexp_release(hash);
    gcry_sexp_release(pub);
    return valid;
}

// nettle's verdict on an s || r signature of a GOST digest under the public key x || y.
bool nettleVerifies(const Bytes &publicValue, const Bytes &digest, const Bytes &signature)
{
    const size_t size = publicValue.size() / 2;
    // The size alone picks the curve. GOST 2001 and the 256-bit 2012 algorithm share one curve in
    // these tests, so two curves are enough for three kinds of key.
    const ecc_curve *curve = size == 64 ? nettle_get_gost_gc512a() : nettle_get_gost_gc256b();
    Bytes x = reversed(Bytes(publicValue.begin(), publicValue.begin() + static_cast<long>(size)));
    Bytes y = reversed(Bytes(publicValue.begin() + static_cast<long>(size), publicValue.end()));
    ecc_point pub;
    ecc_point_init(&pub, curve);
    mpz_t mx, my;
    // The list of numbers ends at the null pointer; without it the call would go on reading
    // arguments that are not there. The same holds for mpz_clears below.
    mpz_inits(mx, my, nullptr);
    // This reader expects the most significant byte first, so it gets the reversed coordinates.
    // The signature halves further down go in as they are.
    nettle_mpz_set_str_256_u(mx, x.size(), x.data());
    nettle_mpz_set_str_256_u(my, y.size(), y.data());
    dsa_signature parsed;
    dsa_signature_init(&parsed);
    nettle_mpz_set_str_256_u(parsed.s, size, signature.data());
    nettle_mpz_set_str_256_u(parsed.r, size, signature.data() + size);
    // ecc_point_set accepts a point only if it lies on the curve, and the && keeps gostdsa_verify
    // from running on a point that was never set. The digest is passed in its own byte order here,
    // where libgcryptVerifies has to reverse it.
    bool valid = ecc_point_set(&pub, mx, my) == 1 && gostdsa_verify(&pub, digest.size(), digest.data(), &parsed) == 1;
    dsa_signature_clear(&parsed);
    mpz_clears(mx, my, nullptr);
    ecc_point_clear(&pub);
    return valid;
}

// Runs one key agreement and returns the shared bytes, or an empty vector if a step fails, so
// callers assert the size before they compare. Without a cipher name this is a VKO, with one it is
// a KEG. The same function serves the token side and the software side, which keeps the parameters
// of both equal.
Bytes derive(EVP_PKEY *own, EVP_PKEY *peer, const Bytes &ukm, const char *cipher = nullptr)
{
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new(own, nullptr));
    size_t length = 0;
    Bytes out;
    // The UKM and the cipher are set before the size query, so that the query already sees which
    // agreement is asked for: the tests expect 32 bytes without a cipher and 64 with one. The
    // string from toHex lives until the end of the whole condition, long enough for the call that
    // reads it.
    if (EVP_PKEY_derive_init(ctx.get()) == 1 && EVP_PKEY_CTX_ctrl_str(ctx.get(), "ukmhex", toHex(ukm).c_str()) == 1
        && (cipher == nullptr || EVP_PKEY_CTX_ctrl_str(ctx.get(), "cipher", cipher) == 1)
        && EVP_PKEY_derive_set_peer(ctx.get(), peer) == 1 && EVP_PKEY_derive(ctx.get(), nullptr, &length) == 1) {
        // The vector keeps the size that the query reported, so the size assertions in the tests
        // check that answer too.
        out.resize(length);
        if (EVP_PKEY_derive(ctx.get(), out.data(), &length) != 1)
            out.clear();
    }
    return out;
}

// The algorithms that the signature and VKO tests go through. KEG has a shorter list of its own,
// because a 2001 key is refused there.
const GostKind *const kinds[] = {&kGost2001, &kGost2012_256, &kGost2012_512};

TEST_F(TokenGost, SignaturesMadeOnTheTokenVerifyInSoftwareWithNettleAndWithLibgcrypt)
{
    // libgcrypt requires this call before its other functions, since it also initialises the
    // library. The null argument asks for no minimum version.
    ASSERT_NE(gcry_check_version(nullptr), nullptr);
    for (const GostKind *kind : kinds) {
        SCOPED_TRACE(kind->name);
        auto pair = token->generate(*kind);
        PkeyPtr key = tokenKey(pair);
        ASSERT_TRUE(key) << takeReason();
        EXPECT_EQ(EVP_PKEY_get_base_id(key.get()), kind->nid);
        PkeyPtr software = softwarePublic(*kind, pair);
        ASSERT_TRUE(software);
        const EVP_MD *md = EVP_get_digestbynid(kind->digest_nid);
        Bytes data = randomBytes(random, 700);
        Bytes signature = digestSign(key.get(), md, data);
        // A signature is two numbers of the key's size: 2 * 64 = 128 bytes for the 512-bit
        // algorithm and 2 * 32 = 64 for the others. The size is asserted because both checkers
        // below index into the signature by halves.
        ASSERT_EQ(signature.size(), kind->nid == NID_id_GostR3410_2012_512 ? 128u : 64u) << takeReason();
        EXPECT_EQ(digestVerify(software.get(), md, data, signature), 1);
        EXPECT_EQ(digestVerify(key.get(), md, data, signature), 1);
        EXPECT_TRUE(libgcryptVerifies(kind->nid == NID_id_GostR3410_2012_512 ? "GOST2012-512-tc26-A"
                                                                              : "GOST2001-CryptoPro-A",
                                      token->attribute(pair.public_key, CKA_VALUE), nettleDigest(kind->digest_nid, data),
                                      signature));
        EXPECT_TRUE(nettleVerifies(token->attribute(pair.public_key, CKA_VALUE),
                                   nettleDigest(kind->digest_nid, data), signature));
        // One changed bit in the message must turn the verdicts round while the signature stays
        // the same. The engine is expected to answer exactly 0, a mismatch, and not a negative
        // error. The digest for nettle is computed again from the changed data.
        data[0] ^= 1;
        EXPECT_EQ(digestVerify(software.get(), md, data, signature), 0);
        EXPECT_FALSE(nettleVerifies(token->attribute(pair.public_key, CKA_VALUE),
                                    nettleDigest(kind->digest_nid, data), signature));
    }
}

TEST_F(TokenGost, VkoOnTheTokenEqualsTheSoftwareAgreement)
{
    for (const GostKind *kind : kinds) {
        SCOPED_TRACE(kind->name);
        auto pair = token->generate(*kind);
        PkeyPtr key = tokenKey(pair);
        ASSERT_TRUE(key);
        // The 2001 algorithm is asked for by a literal name, the 2012 ones by the short name
        // OpenSSL keeps for their NID. The peer must be on the token key's parameter set, or the
        // two sides could not agree.
        PkeyPtr peer = generate(kind->nid == NID_id_GostR3410_2001 ? "gost2001" : OBJ_nid2sn(kind->nid),
                                kind->openssl_paramset);
        // The token side gets a peer without its private half, so a correct result cannot come
        // from the peer's secret.
        PkeyPtr peerPublic = publicOnly(peer.get());
        Bytes ukm = randomBytes(random, 8);
        Bytes onToken = derive(key.get(), peerPublic.get(), ukm);
        // VKO hashes the shared point, so the result has 32 bytes for each of the three kinds,
        // also for the key of 512 bits.
        ASSERT_EQ(onToken.size(), 32u) << takeReason();
        // The roles are exchanged: the peer's private key works in software with the token's
        // public value. Both sides reach the same point, so equal bytes show that the token used
        // the right key, the right UKM and the same byte order.
        EXPECT_EQ(onToken, derive(peer.get(), softwarePublic(*kind, pair).get(), ukm));
    }
}

TEST_F(TokenGost, KegOnTheTokenEqualsTheSoftwareAgreement)
{
    struct Case {
        const GostKind *kind;
        const char *cipher;
    };
    // Each key size is tried with one cipher name. The UKM has 32 bytes here, where VKO takes 8,
    // and the result is 64 bytes long, twice that of a VKO. The two rows also explain the count of
    // two destroyed objects expected after the loop.
    for (const Case &c : {Case{&kGost2012_256, "magma"}, Case{&kGost2012_512, "kuznyechik"}}) {
        SCOPED_TRACE(c.kind->name);
        auto pair = token->generate(*c.kind);
        PkeyPtr key = tokenKey(pair);
        ASSERT_TRUE(key);
        PkeyPtr peer = generate(OBJ_nid2sn(c.kind->nid), c.kind->openssl_paramset);
        Bytes ukm = randomBytes(random, 32);
        Bytes onToken = derive(key.get(), publicOnly(peer.get()).get(), ukm, c.cipher);
        ASSERT_EQ(onToken.size(), 64u) << takeReason();
        EXPECT_EQ(onToken, derive(peer.get(), softwarePublic(*c.kind, pair).get(), ukm, c.cipher));
    }
    // The derived keys were destroyed on the token.
    EXPECT_EQ(token->calls("C_DestroyObject", CKR_OK), 2u);
}

TEST_F(TokenGost, VkoWithAnUkmOfAnotherLengthMakesNoTokenCall)
{
    auto pair = token->generate(kGost2012_256);
    PkeyPtr key = tokenKey(pair);
    // The derivation is called through the engine's own table, not through EVP, so that the test
    // can fill in the peer structure itself and no OpenSSL layer judges the UKM first.
    kv_eng_key iface = kv_eng_ec_key_get_key(static_cast<const EC_KEY *>(EVP_PKEY_get0(key.get())));
    auto *ops = static_cast<const kv_eng_gost_key_ops *>(iface.ops);
    kv_eng_peer_info peer{};
    // 64 bytes is the right length for a 256-bit public value, and the output buffer has the right
    // 32 bytes. The UKM of 16 bytes in place of 8 is thus the one length that is wrong, and the
    // point itself can stay zeroed because the refusal comes before it is used.
    peer.peer_key_length = 64;
    peer.ukm_length = 16;
    unsigned char out[32];
    // Loading the key made token calls of its own. The log is emptied after that, so the count of
    // 0 at the end speaks of the derivation alone.
    token->control->clear_call_log();
    ERR_clear_error();
    EXPECT_EQ(ops->derive_vko(&iface, &peer, out, sizeof(out)), 0);
    EXPECT_EQ(takeReason(), "wrong_ukm_len");
    EXPECT_EQ(token->control->call_count(), 0u);
}

// Modules keep a signature active after a size query and refuse to end it without buffers.
TEST_F(TokenGost, ASizeQueryIsFinishedSoTheNextSignatureOnTheSessionWorks)
{
    auto pair = token->generate(kGost2012_512);
    p11_gost_private_key key;
    ASSERT_EQ(p11_gost_private_key_new(&key, session, pair.private_key), 1);
    // Both NIDs were worked out from the token object, as nothing but its handle was passed in.
    // The signing and derivation functions rely on them to pick the mechanism and the sizes.
    EXPECT_EQ(key.algorithm_nid, NID_id_GostR3410_2012_512);
    EXPECT_EQ(key.paramset_nid, NID_id_tc26_gost_3410_2012_512_paramSetA);
    gost_dealer dealer = p11_dealer_new<gost_dealer>(session);
    Bytes digest = randomBytes(random, 64);
    size_t length = 0;
    token->control->clear_call_log();
    // A null buffer asks for the length only. It must answer 2 * 64 = 128 and also leave the
    // session free for the real signature that follows.
    ASSERT_EQ(kv_eng_p11_gost_dealer_sign(dealer, key, digest.data(), digest.size(), nullptr, &length), 1);
    EXPECT_EQ(length, 128u);
    Bytes signature(length);
    EXPECT_EQ(kv_eng_p11_gost_dealer_sign(dealer, key, digest.data(), digest.size(), signature.data(), &length), 1)
        << takeReason();
    // The first count shows that C_Sign was not called in a way the module rejects for missing
    // buffers. The second shows that both calls started a signature and both starts succeeded; an
    // operation left over from the size query would have made the second C_SignInit fail.
    EXPECT_EQ(token->calls("C_Sign", CKR_ARGUMENTS_BAD), 0u);
    EXPECT_EQ(token->calls("C_SignInit", CKR_OK), 2u);
    p11_dealer_release(&dealer);
    p11_object_release(&key);
}

TEST_F(TokenGost, KegWithA2001KeyIsRefusedAndTheSessionStaysUnlocked)
{
    auto pair = token->generate(kGost2001);
    p11_gost_private_key key;
    ASSERT_EQ(p11_gost_private_key_new(&key, session, pair.private_key), 1);
    EXPECT_EQ(key.algorithm_nid, NID_id_GostR3410_2001);
    gost_dealer dealer = p11_dealer_new<gost_dealer>(session);
    ERR_clear_error();
    // The peer structure is empty, yet the reason is about the key: the algorithm is judged before
    // the peer's lengths. An empty secret is the failure value of this function, so there is no
    // token object to destroy afterwards.
    p11_secret_key secret = kv_eng_p11_gost_dealer_derive_keg(dealer, key, kv_eng_peer_info{});
    EXPECT_TRUE(p11_object_is_empty(secret));
    EXPECT_EQ(takeReason(), "wrong_key");
    EXPECT_EQ(kv_eng_p11_sess_lock(session), 1);
    EXPECT_EQ(kv_eng_p11_sess_unlock(session), 1);
    p11_dealer_release(&dealer);
    p11_object_release(&key);
}

TEST_F(TokenGost, ADigestParameterOfStreebog512IsAnUnknownKeyType)
{
    auto pair = token->generate(kGost2012_256);
    // The key stays a 256-bit one and only its digest parameter changes. The cast is needed
    // because CK_ATTRIBUTE has a pointer to non-const data, although C_SetAttributeValue only
    // reads through it.
    CK_ATTRIBUTE change{CKA_GOSTR3411_PARAMS, const_cast<unsigned char *>(kStreebog512Digest.data()),
                        kStreebog512Digest.size()};
    ASSERT_EQ(token->functions->C_SetAttributeValue(token->session, pair.public_key, &change, 1), CKR_OK);
    ERR_clear_error();
    EXPECT_FALSE(tokenKey(pair));
    EXPECT_EQ(takeReason(), "unknown_oid");
}

// Objects of two GOST key pairs of different algorithms or parameter sets are no key pair.
TEST_F(TokenGost, APrivateAndAPublicObjectOfDifferentGostKeysAreRefused)
{
    const struct {
        const char *name;
        const GostKind &privateKind;
        const GostKind &publicKind;
    } cases[] = {{"another algorithm on the same curve", kGost2001, kGost2012_256},
                 {"another curve size", kGost2012_256, kGost2012_512}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Two whole pairs are generated and crossed below. The private pair is also loaded
        // uncrossed at the end of each round, which shows that the refusal comes from the mix and
        // not from the object itself.
        auto privateHalf = token->generate(c.privateKind), publicHalf = token->generate(c.publicKind);
        ERR_clear_error();
        EXPECT_FALSE(tokenKey({publicHalf.public_key, privateHalf.private_key}));
        EXPECT_EQ(takeReason(), "wrong_key");
        EXPECT_TRUE(tokenKey(privateHalf)) << takeReason();
    }
    // Another parameter set of the same algorithm.
    auto pair = token->generate(kGost2012_256);
    // Only the private object gets this parameter set. The algorithm and the key size of both
    // halves still match, so a comparison of those two alone would let the pair through.
    const std::vector<unsigned char> paramsetA = {0x06, 0x09, 0x2A, 0x85, 0x03, 0x07, 0x01, 0x02, 0x01, 0x01, 0x01};
    CK_ATTRIBUTE change{CKA_GOSTR3410_PARAMS, const_cast<unsigned char *>(paramsetA.data()), paramsetA.size()};
    ASSERT_EQ(token->functions->C_SetAttributeValue(token->session, pair.private_key, &change, 1), CKR_OK);
    ERR_clear_error();
    EXPECT_FALSE(tokenKey(pair));
    EXPECT_EQ(takeReason(), "wrong_key");
}

// An EC private object that carries a point (some tokens keep it there) must carry its public
// object's.
TEST_F(TokenGost, AnEcPrivateObjectWithAnotherPointIsRefused)
{
    // Generates a P-256 pair on the token. The check inside is an EXPECT because a gtest ASSERT
    // returns without a value, which does not compile in a lambda that returns a pair;
    // setPrivatePoint below returns nothing and can assert.
    auto generateEc = [this] {
        const std::vector<unsigned char> prime256v1 = {0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};
        CK_MECHANISM mechanism{CKM_EC_KEY_PAIR_GEN, nullptr, 0};
        CK_BBOOL yes = CK_TRUE;
        CK_ATTRIBUTE publicTemplate[] = {{CKA_VERIFY, &yes, 1},
                                         {CKA_EC_PARAMS, const_cast<unsigned char *>(prime256v1.data()),
                                          prime256v1.size()}};
        CK_ATTRIBUTE privateTemplate[] = {{CKA_SIGN, &yes, 1}};
        TestTokenModule::Pair pair;
        EXPECT_EQ(token->functions->C_GenerateKeyPair(token->session, &mechanism, publicTemplate, 2,
                                                      privateTemplate, 1, &pair.public_key, &pair.private_key),
                  CKR_OK);
        return pair;
    };
    // Both pairs are on the same curve, so the point is the only thing that tells their keys
    // apart.
    auto pair = generateEc(), other = generateEc();
    auto setPrivatePoint = [this, &pair](const TestTokenModule::Pair &from) {
        std::vector<unsigned char> point = token->attribute(from.public_key, CKA_EC_POINT);
        CK_ATTRIBUTE change{CKA_EC_POINT, point.data(), point.size()};
        ASSERT_EQ(token->functions->C_SetAttributeValue(token->session, pair.private_key, &change, 1), CKR_OK);
    };
    // Without a point on the private object only the curve can be compared.
    EXPECT_TRUE(tokenKey(pair)) << takeReason();
    // The same private object is loaded three times: with no point, with the other key's point,
    // and with its own. Only the middle case is refused, so it is the value of the point that
    // decides and not its presence.
    setPrivatePoint(other);
    ERR_clear_error();
    EXPECT_FALSE(tokenKey(pair));
    EXPECT_EQ(takeReason(), "wrong_key");
    setPrivatePoint(pair);
    EXPECT_TRUE(tokenKey(pair)) << takeReason();
}

TEST_F(TokenGost, TokenDigestsEqualNettle)
{
    for (int nid : {NID_id_GostR3411_94, NID_id_GostR3411_2012_256, NID_id_GostR3411_2012_512}) {
        SCOPED_TRACE(nid);
        Bytes dropped = randomBytes(random, 10), data = randomBytes(random, 333);
        EVP_MD_CTX *ctx = EVP_MD_CTX_new();
        ASSERT_EQ(EVP_DigestInit_ex(ctx, EVP_get_digestbynid(nid), nullptr), 1);
        ASSERT_EQ(EVP_DigestUpdate(ctx, dropped.data(), dropped.size()), 1);  // dropped by the move
        ASSERT_EQ(kv_eng_md_add1_p11_session(ctx, session), 1) << takeReason();
        // A second session on the token: both compute, and must agree.
        ASSERT_EQ(kv_eng_md_add1_p11_session(ctx, session), 1);
        // The message is fed in two parts, with a copy taken in between. The copy must hold its
        // own state: it ends with the digest of the first 100 bytes, although the original goes on
        // to 333 bytes and is finished before it.
        ASSERT_EQ(EVP_DigestUpdate(ctx, data.data(), 100), 1);
        EVP_MD_CTX *copy = EVP_MD_CTX_new();
        ASSERT_EQ(EVP_MD_CTX_copy_ex(copy, ctx), 1);
        ASSERT_EQ(EVP_DigestUpdate(ctx, data.data() + 100, data.size() - 100), 1);
        // From here on the log covers the final step alone. Two C_Digest calls are expected, one
        // for each session added, and each has to be given the whole message, since C_Digest is a
        // one-shot call.
        token->control->clear_call_log();
        Bytes out(EVP_MD_CTX_size(ctx));
        unsigned int length = 0;
        ASSERT_EQ(EVP_DigestFinal_ex(ctx, out.data(), &length), 1) << takeReason();
        EXPECT_EQ(out, nettleDigest(nid, data));
        EXPECT_EQ(token->calls("C_Digest", CKR_OK), 2u);
        ASSERT_EQ(EVP_DigestFinal_ex(copy, out.data(), &length), 1);
        EXPECT_EQ(out, nettleDigest(nid, Bytes(data.begin(), data.begin() + 100)));
        EVP_MD_CTX_free(copy);
        EVP_MD_CTX_free(ctx);
    }
}

// The test module's list with C_Digest reporting (and writing) half of the digest it computed.
CK_FUNCTION_LIST *fullDigestFunctions = nullptr;

// Stands in for C_Digest and can reach the real one only through the global list, because a plain
// function pointer carries no state. A call with a null buffer is a size query and passes
// unchanged, so the length is wrong only where the digest itself is handed over.
CK_RV halfDigest(CK_SESSION_HANDLE session, CK_BYTE_PTR data, CK_ULONG length, CK_BYTE_PTR digest,
                 CK_ULONG_PTR digest_length)
{
    if (digest == nullptr)
        return fullDigestFunctions->C_Digest(session, data, length, digest, digest_length);
    // Large enough for the longest digest in use. A 64-byte digest is cut to 32 bytes and a
    // 32-byte one to 16. The first case matters most: 32 is a valid length for the shorter
    // algorithm, so the engine has to compare with the length of the algorithm in use.
    unsigned char full[64];
    CK_ULONG full_length = sizeof(full);
    CK_RV rv = fullDigestFunctions->C_Digest(session, data, length, full, &full_length);
    if (rv == CKR_OK) {
        *digest_length = full_length / 2;
        std::memcpy(digest, full, *digest_length);
    }
    return rv;
}

TEST_F(TokenGost, ATokenDigestOfAnotherLengthThanTheAlgorithmsIsAnError)
{
    // The list is copied by value and one entry is replaced, so the module's own list stays intact
    // for the fixture. The session works through this local copy and is freed before the copy goes
    // out of scope. The global has to be set before the first digest runs.
    CK_FUNCTION_LIST halving = *token->functions;
    fullDigestFunctions = token->functions;
    halving.C_Digest = halfDigest;
    kv_eng_p11_sess *halvingSession = kv_eng_p11_sess_new(&halving, token->session, 0, nullptr);
    ASSERT_NE(halvingSession, nullptr);
    for (int nid : {NID_id_GostR3411_2012_256, NID_id_GostR3411_2012_512}) {
        SCOPED_TRACE(nid);
        Bytes data = randomBytes(random, 100);
        EVP_MD_CTX *ctx = EVP_MD_CTX_new();
        ASSERT_EQ(EVP_DigestInit_ex(ctx, EVP_get_digestbynid(nid), nullptr), 1);
        ASSERT_EQ(kv_eng_md_add1_p11_session(ctx, halvingSession), 1);
        ASSERT_EQ(EVP_DigestUpdate(ctx, data.data(), data.size()), 1);
        Bytes out(EVP_MD_CTX_size(ctx));
        unsigned int length = 0;
        ERR_clear_error();
        EXPECT_NE(EVP_DigestFinal_ex(ctx, out.data(), &length), 1) << "digest " << toHex(out);
        EXPECT_EQ(takeReason(), "wrong_data_from_token");
        EVP_MD_CTX_free(ctx);
    }
    kv_eng_p11_sess_free(halvingSession);
}

// The test module's list with C_Digest changing the last byte of the digest it computed.
CK_RV alteredDigest(CK_SESSION_HANDLE session, CK_BYTE_PTR data, CK_ULONG length, CK_BYTE_PTR digest,
                    CK_ULONG_PTR digest_length)
{
    // A size query has no bytes to alter and passes through. Otherwise one bit changes and the
    // length stays right, so the length check of the test above cannot catch it; only comparing
    // the two tokens' digests can.
    CK_RV rv = fullDigestFunctions->C_Digest(session, data, length, digest, digest_length);
    if (rv == CKR_OK && digest != nullptr && *digest_length > 0)
        digest[*digest_length - 1] ^= 0x01;
    return rv;
}

TEST_F(TokenGost, TokensThatDisagreeOnADigestOfTheSameLengthFailIt)
{
    CK_FUNCTION_LIST altering = *token->functions;
    fullDigestFunctions = token->functions;
    altering.C_Digest = alteredDigest;
    kv_eng_p11_sess *alteringSession = kv_eng_p11_sess_new(&altering, token->session, 0, nullptr);
    ASSERT_NE(alteringSession, nullptr);
    for (int nid : {NID_id_GostR3411_2012_256, NID_id_GostR3411_2012_512}) {
        // The altered digest is tried in both positions, since a comparison that simply kept the
        // first or the last result would pass one of the two orders.
        for (bool alteredFirst : {true, false}) {
            SCOPED_TRACE(std::to_string(nid) + (alteredFirst ? ", altered first" : ", altered second"));
            Bytes data = randomBytes(random, 100);
            EVP_MD_CTX *ctx = EVP_MD_CTX_new();
            ASSERT_EQ(EVP_DigestInit_ex(ctx, EVP_get_digestbynid(nid), nullptr), 1);
            ASSERT_EQ(kv_eng_md_add1_p11_session(ctx, alteredFirst ? alteringSession : session), 1);
            ASSERT_EQ(kv_eng_md_add1_p11_session(ctx, alteredFirst ? session : alteringSession), 1);
            ASSERT_EQ(EVP_DigestUpdate(ctx, data.data(), data.size()), 1);
            Bytes out(EVP_MD_CTX_size(ctx));
            unsigned int length = 0;
            ERR_clear_error();
            EXPECT_NE(EVP_DigestFinal_ex(ctx, out.data(), &length), 1) << "digest " << toHex(out);
            EXPECT_EQ(takeReason(), "wrong_data_from_token");
            EVP_MD_CTX_free(ctx);
        }
    }
    kv_eng_p11_sess_free(alteringSession);
}

TEST_F(TokenGost, ATokenDigesterWithoutASessionFailsItsFinal)
{
    kv_eng_digester digester = kv_eng_hard_digester_new(NID_id_GostR3411_2012_256);
    // A digester can be made without a session; the lack of one shows only at the final. The
    // digester is still released afterwards, because a failed final does not free it.
    ASSERT_NE(digester.data, nullptr);
    unsigned char out[32] = {};
    ERR_clear_error();
    EXPECT_EQ(digester.ops->final(&digester, out, sizeof(out)), 0);
    EXPECT_EQ(takeReason(), "session_not_set");
    digester.ops->release(&digester);
}

// Each PKCS#11 call of key loading and of a signature fails once in turn: the failure is reported
// with its reason and the session works afterwards.
TEST_F(TokenGost, EveryFailingCallIsReportedAndLeavesTheSessionUsable)
{
    auto pair = token->generate(kGost2012_256);
    // The loop has no fixed count because the number of attribute reads in a load is not written
    // down here. If a load made five reads, rounds 1 to 5 would fail one each, and round 6, whose
    // fault is never reached, would load the key and end the loop.
    for (unsigned long nth = 1;; ++nth) {
        SCOPED_TRACE(nth);
        token->control->fail_call("C_GetAttributeValue", nth, CKR_DEVICE_ERROR);
        ERR_clear_error();
        PkeyPtr key = tokenKey(pair);
        // Cleared before the result is looked at, since a fault that was not reached would stay
        // armed and hit a later call.
        token->control->clear_faults();
        if (key)
            break;
        EXPECT_EQ(takeReason(), "pkcs11_device_error");
        // Ends the test if loading goes on failing, which would otherwise loop for ever.
        ASSERT_LT(nth, 40u);
    }
    PkeyPtr key = tokenKey(pair);
    ASSERT_TRUE(key);
    const EVP_MD *md = EVP_get_digestbynid(NID_id_GostR3411_2012_256);
    Bytes data = randomBytes(random, 50);
    for (const char *function : {"C_SignInit", "C_Sign"}) {
        SCOPED_TRACE(function);
        token->control->fail_call(function, 1, CKR_DEVICE_ERROR);
        ERR_clear_error();
        EXPECT_TRUE(digestSign(key.get(), md, data).empty());
        EXPECT_EQ(takeReason(), "pkcs11_device_error");
        token->control->clear_faults();
        // The same key signs again straight after the failure. An operation left active on the
        // session, or a lock still held, would show here.
        Bytes signature = digestSign(key.get(), md, data);
        EXPECT_EQ(digestVerify(key.get(), md, data, signature), 1);
    }
}

}  // namespace

namespace {

// Claims success and writes the invalid handle, without looking at the session, the mechanism or
// the key.
CK_RV deriveWithHandleZero(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE, CK_ATTRIBUTE_PTR, CK_ULONG,
                           CK_OBJECT_HANDLE_PTR key)
{
    *key = CK_INVALID_HANDLE;
    return CKR_OK;
}

}  // namespace

// A module that reports a derivation done with the invalid handle 0 hands back no key: the
// derivation fails with its reason, as the other handles a module hands back do.
TEST(TokenGostAnswers, ADerivedKeyWithHandleZeroIsWrongData)
{
    // All other entries are null, so the derivation has just this one function to work with. No
    // token is needed, which is why this test does without the fixture.
    CK_FUNCTION_LIST functions{};
    functions.C_DeriveKey = deriveWithHandleZero;
    kv_eng_p11_sess *session = kv_eng_p11_sess_new(&functions, 1, 0, nullptr);
    ASSERT_NE(session, nullptr);
    p11_gost_private_key key{};
    // The handle 7 is made up and the replaced function ignores it. The key is put together by
    // hand, and its algorithm set directly, because the usual constructor reads them from token
    // attributes.
    p11_object_init(&key, session, 7);
    key.algorithm_nid = NID_id_GostR3410_2012_256;
    gost_dealer dealer = p11_dealer_new<gost_dealer>(session);
    kv_eng_peer_info peer{};
    // The peer value and the UKM have the lengths of a 256-bit VKO, 64 and 8 bytes, and are not
    // zero. The requests thus get past the engine's own checks and reach the module, whose answer
    // is what the test is about.
    std::memset(peer.peer_key, 1, 64);
    peer.peer_key_length = 64;
    std::memset(peer.ukm, 2, 8);
    peer.ukm_length = 8;
    for (const bool keg : {false, true}) {
        SCOPED_TRACE(keg ? "KEG" : "VKO");
        ERR_clear_error();
        p11_secret_key secret = keg ? kv_eng_p11_gost_dealer_derive_keg(dealer, key, peer)
                                    : kv_eng_p11_gost_dealer_derive_vko(dealer, key, peer);
        EXPECT_TRUE(p11_object_is_empty(secret));
        // The oldest error is read, so the wrong handle must be the first thing reported. The
        // queue is then emptied before the lock is tried.
        EXPECT_EQ(ERR_GET_REASON(ERR_get_error()), XTENG_R_WRONG_DATA_FROM_TOKEN);
        ERR_clear_error();
        EXPECT_EQ(kv_eng_p11_sess_lock(session), 1) << "the session lock is free again";
        EXPECT_EQ(kv_eng_p11_sess_unlock(session), 1);
    }
    p11_dealer_release(&dealer);
    p11_object_release(&key);
    kv_eng_p11_sess_free(session);
}
