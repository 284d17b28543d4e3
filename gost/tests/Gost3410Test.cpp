// GOST R 34.10 key objects, signing and verification: results against a reference computed with
// OpenSSL's BIGNUM and EC_POINT, and the key object's rules.
#include "KeyTestSupport.h"
#include "OpensslReference.h"

#include <gtest/gtest.h>
#include <openssl/err.h>

#include <thread>

namespace gost::test {
namespace {

// Runs the GOST R 34.10 key and signature calls on each of these curves and compares the results
// with arithmetic done by OpenSSL. The Gost3410 fixture builds the reference curve, a scripted
// context and the order q for one curve; scalars, digests and signatures travel as little-endian
// bytes and become BIGNUMs inside the reference helpers. Gost3410KeyPair adds helpers that make
// points closely related to d G. The Gost3410Key tests at the end need no fixture and check
// arguments, lengths and the use of randomness on fixed curves. A test that fixes the nonce must
// script it before it signs.
constexpr unsigned kCurveIds[] = {42, 43, 44, 45, 74, 75, 76};

// The members initialise in the order they are declared, and each later one leans on an earlier
// one: curveId selects curve, and curve gives size, reference and q. The lookup result is
// dereferenced at once, so only ids known to findCurve may be used as parameters.
class Gost3410 : public ::testing::TestWithParam<unsigned> {
protected:
    const unsigned curveId = GetParam();
    const ec::Curve& curve = *ec::findCurve(curveId);
    const std::size_t size = curve.bytes;
    OpensslCurve reference{curve};
    ScriptedContext ctx;
    Bn q = toBn(curve.q, curve.limbs);

    // A scalar in [1, q - 1] from the seed, as little-endian bytes.
    Bytes scalar(std::uint32_t seed)
    {
        // Reduction mod q leaves 0 to q - 1, and the one unusable value, 0, is turned into 1.
        Bn v = bnFromLe(CryptTest::pseudoRandom(size, seed));
        BN_mod(v.get(), v.get(), q.get(), reference.ctx());
        if (BN_is_zero(v.get()))
            BN_one(v.get());
        return leFromBn(v.get(), size);
    }

    // k G as x || y by OpenSSL.
    Bytes referenceBaseMul(const Bytes& k) { return reference.baseMul(bnFromLe(k).get()); }

    // r || s of GOST R 34.10 for private key d, nonce k and digest, by OpenSSL.
    Bytes referenceSignature(const Bytes& d, const Bytes& k, const Bytes& digest)
    {
        BN_CTX* bctx = reference.ctx();
        const Bytes c = referenceBaseMul(k);
        // r is the x half of k G, the first size bytes, taken mod q.
        Bn r = bnFromLe(Bytes(c.begin(), c.begin() + static_cast<long>(size)));
        BN_mod(r.get(), r.get(), q.get(), bctx);
        // The digest is read as a little-endian number. A value that reduces to zero is replaced
        // by 1, because otherwise the term k e would vanish from s.
        Bn e = bnFromLe(digest);
        BN_mod(e.get(), e.get(), q.get(), bctx);
        if (BN_is_zero(e.get()))
            BN_one(e.get());
        // s = r d + k e mod q. With q = 11, r = 3, d = 4, k = 5 and e = 3 this is 12 + 15 = 27, so
        // s = 5.
        Bn rd(BN_new()), ke(BN_new()), s(BN_new());
        BN_mod_mul(rd.get(), r.get(), bnFromLe(d).get(), q.get(), bctx);
        BN_mod_mul(ke.get(), bnFromLe(k).get(), e.get(), q.get(), bctx);
        BN_mod_add(s.get(), rd.get(), ke.get(), q.get(), bctx);
        // leFromBn is given the full size for both halves, so s starts at offset size even when r
        // has leading zero bytes.
        Bytes out = leFromBn(r.get(), size);
        const Bytes ss = leFromBn(s.get(), size);
        out.insert(out.end(), ss.begin(), ss.end());
        return out;
    }

    int verify(crypt_ec_key* key, const Bytes& digest, const Bytes& sig)
    {
        return crypt_ec_verify(key, digest.data(), digest.size(), sig.data(), sig.size());
    }
};

TEST_P(Gost3410, signatureWithAGivenNonceMatchesTheReference)
{
    for (std::uint32_t seed = 1; seed <= 4; ++seed) {
        // The offsets keep the seeds of key, nonce and digest apart: 1 to 4, 101 to 104 and 201 to
        // 204.
        const Bytes d = scalar(seed), k = scalar(100 + seed), digest = CryptTest::pseudoRandom(size, 200 + seed);
        Key key = keyFromPrivate(ctx, curveId, d);
        // The nonce is queued just before signing, so that the draw made there yields k and the
        // reference can work with the same value.
        ctx.script(k);
        const Bytes sig = sign(key.get(), digest);
        EXPECT_EQ(CryptTest::toHex(sig), CryptTest::toHex(referenceSignature(d, k, digest))) << seed;
        EXPECT_EQ(verify(key.get(), digest, sig), CRYPT_OK);
    }
}

TEST_P(Gost3410, derivedPublicKeyIsDTimesG)
{
    const Bytes d = scalar(7);
    // Only the private half is supplied, so the public key read back has to be computed by the
    // library.
    Key key = keyFromPrivate(ctx, curveId, d);
    EXPECT_EQ(CryptTest::toHex(publicOf(key.get())), CryptTest::toHex(referenceBaseMul(d)));
}

TEST_P(Gost3410, aDigestThatIsZeroModQIsSignedAsOne)
{
    const Bytes d = scalar(8), k = scalar(9);
    Bytes one(size, 0);
    // Byte 0 is the lowest in little-endian order, so this is the number 1.
    one[0] = 1;
    const Bytes zero(size, 0);
    Key key = keyFromPrivate(ctx, curveId, d);
    ctx.script(k);
    const Bytes sig = sign(key.get(), zero);
    EXPECT_EQ(CryptTest::toHex(sig), CryptTest::toHex(referenceSignature(d, k, one)));
    // The zero digest was signed with e = 1, so the same signature must also hold for a digest
    // that is really 1.
    EXPECT_EQ(verify(key.get(), one, sig), CRYPT_OK);
    // q itself, where it fits the digest size, is zero mod q too.
    const Bytes qBytes = leFromBn(q.get(), size);
    // Verification has to apply the same rule as signing: q reduces to 0, which is then replaced
    // by 1.
    EXPECT_EQ(verify(key.get(), qBytes, sig), CRYPT_OK);
}

TEST_P(Gost3410, flippedBitsOfSignatureDigestOrKeyFailVerification)
{
    const Bytes d = scalar(10), digest = CryptTest::pseudoRandom(size, 11);
    Key key = keyFromPrivate(ctx, curveId, d);
    const Bytes sig = sign(key.get(), digest);
    // Verification runs on a key that holds only the public point, so it can't lean on the private
    // half.
    Key publicKey = keyFromPublic(ctx, curveId, publicOf(key.get()));
    ASSERT_EQ(verify(publicKey.get(), digest, sig), CRYPT_OK);
    // The bits touch both ends of r and s. With size 32 they are 0, 247, 259 and 503: byte 0 and
    // byte 30 of the signature lie in r, byte 32 and byte 62 in s.
    for (std::size_t bit : {std::size_t{0}, 8 * size - 9, 8 * size + 3, 16 * size - 9}) {
        Bytes bad = sig;
        bad[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
        EXPECT_EQ(verify(publicKey.get(), digest, bad), CRYPT_INVALID_SIGNATURE) << "signature bit " << bit;
    }
    Bytes badDigest = digest;
    badDigest[size / 2] ^= 0x10;
    EXPECT_EQ(verify(publicKey.get(), badDigest, sig), CRYPT_INVALID_SIGNATURE);
    Key other = keyFromPrivate(ctx, curveId, scalar(12));
    EXPECT_EQ(verify(other.get(), digest, sig), CRYPT_INVALID_SIGNATURE);
    Bytes flippedKey = publicOf(key.get());
    flippedKey[1] ^= 0x01;
    Key broken = keyFromPublic(ctx, curveId, flippedKey);
    // Only failure is required here, not one given code, since the changed bytes need not describe
    // a point on the curve at all.
    EXPECT_NE(verify(broken.get(), digest, sig), CRYPT_OK);
}

// Bits above the bit length of q must not make the public key disagree with the key's signatures.
TEST_P(Gost3410, privateKeyWithBitsAboveQIsReducedWhenSet)
{
    Bytes d = scalar(15);
    // The last byte is the most significant one, so this sets the two highest bits of the scalar
    // and can lift it above q.
    d[size - 1] |= 0xC0;
    Key key = keyFromPrivate(ctx, curveId, d);
    Bn reduced = bnFromLe(d);
    BN_mod(reduced.get(), reduced.get(), q.get(), reference.ctx());
    const Bytes expected = leFromBn(reduced.get(), size);
    Bytes stored(size);
    size_t len = size;
    ASSERT_EQ(crypt_ec_key_get_private(key.get(), stored.data(), &len), CRYPT_OK);
    // The key must hand back the reduced scalar, not the bytes it was given, and its public point
    // must match that reduced value.
    EXPECT_EQ(CryptTest::toHex(stored), CryptTest::toHex(expected));
    EXPECT_EQ(CryptTest::toHex(publicOf(key.get())), CryptTest::toHex(referenceBaseMul(expected)));
    const Bytes digest = CryptTest::pseudoRandom(size, 16);
    Key publicKey = keyFromPublic(ctx, curveId, publicOf(key.get()));
    // The signature comes from the private key and is checked with a separate key built from the
    // exported point, so a mismatch between the two halves would show.
    EXPECT_EQ(verify(publicKey.get(), digest, sign(key.get(), digest)), CRYPT_OK);
}

TEST_P(Gost3410, checkedSetRefusesBadPartsAndLeavesTheKey)
{
    Key key = newKey(ctx, curveId);
    const Bytes d = scalar(17);
    const Bytes pub = referenceBaseMul(d);
    const Bytes zero(size, 0);
    const Bytes qBytes = leFromBn(q.get(), size);
    // The scalar 1 gives the base point G itself. It lies on the curve, yet the checked set below
    // is expected to refuse it as a public key.
    const Bytes g = referenceBaseMul(Bytes{1});
    EXPECT_EQ(crypt_ec_key_set(key.get(), nullptr, 0, zero.data(), size, true), CRYPT_INVALID_KEY);
    EXPECT_EQ(crypt_ec_key_set(key.get(), nullptr, 0, qBytes.data(), size, true), CRYPT_INVALID_KEY);
    EXPECT_EQ(crypt_ec_key_set(key.get(), g.data(), g.size(), nullptr, 0, true), CRYPT_INVALID_KEY);
    // This is a valid point of another scalar, so only the comparison with d can refuse the pair.
    const Bytes otherPub = referenceBaseMul(scalar(18));
    EXPECT_EQ(crypt_ec_key_set(key.get(), otherPub.data(), otherPub.size(), d.data(), size, true),
              CRYPT_INVALID_KEY);
    Bytes offCurve = pub;
    offCurve[0] ^= 1;
    EXPECT_EQ(crypt_ec_key_set(key.get(), offCurve.data(), offCurve.size(), nullptr, 0, true), CRYPT_INVALID_KEY);
    size_t len = 0;
    // None of the refused calls may have stored a part, so the key still counts as empty.
    EXPECT_EQ(crypt_ec_key_get_private(key.get(), nullptr, &len), CRYPT_NOT_INITIALIZED);
    // The same key object accepts a matching pair after the refusals, so a failed set doesn't
    // spoil it for later use.
    EXPECT_EQ(crypt_ec_key_set(key.get(), pub.data(), pub.size(), d.data(), size, true), CRYPT_OK);
    EXPECT_EQ(CryptTest::toHex(publicOf(key.get())), CryptTest::toHex(pub));
}

// Points that share a coordinate with d G: the negated point (x, p - y), which is (q - d) G, and a
// point (x', y) of the same y, the other roots of x^3 + a x + b = y^2; and points near d G.
class Gost3410KeyPair : public Gost3410 {
protected:
    // (k m + add) mod q.
    Bytes scalarTimes(const Bytes& k, long m, unsigned long add = 0)
    {
        // The product is formed with the size of m, and the sign is applied afterwards. With q =
        // 11, k = 4 and m = -2 that is 8, then 11 - 8 = 3, which is -8 mod 11.
        Bn r = bnFromLe(k);
        BN_mul_word(r.get(), static_cast<BN_ULONG>(m < 0 ? -m : m));
        if (m < 0)
            BN_sub(r.get(), q.get(), r.get());
        BN_add_word(r.get(), add);
        // The difference above is negative when the product exceeds q, and BN_nnmod brings it back
        // to 0 to q - 1, where a plain BN_mod could leave it negative.
        BN_nnmod(r.get(), r.get(), q.get(), reference.ctx());
        return leFromBn(r.get(), size);
    }

    // x' with x'^3 + a x' + b = y^2 for the y of `point`, x' other than its x: x' solves
    // t^2 + x t + (a + x^2) = 0 mod p. Empty when that has no root.
    Bytes sameYOtherX(const Bytes& point)
    {
        BN_CTX* bc = reference.ctx();
        const Bn p = toBn(curve.p, curve.limbs), a = toBn(curve.a, curve.limbs);
        const Bytes xBytes(point.begin(), point.begin() + static_cast<long>(size));
        const Bn x = bnFromLe(xBytes);
        // With p = 11, a = 1 and x = 1 the discriminant is -(3 + 4) = 4, a root of it is 2, and (2
        // - 1) / 2 = 6. Both 1 and 6 give t^3 + t = 2, so they share the same y.
        Bn disc(BN_new()), t(BN_new()), root(BN_new());
        // x^2 - 4 (a + x^2) = -(3 x^2 + 4 a)
        BN_mod_sqr(t.get(), x.get(), p.get(), bc);
        // The word multiplications don't reduce; the modular addition below takes the sum back
        // under p.
        BN_mul_word(t.get(), 3);
        BN_copy(disc.get(), a.get());
        BN_mul_word(disc.get(), 4);
        BN_mod_add(disc.get(), disc.get(), t.get(), p.get(), bc);
        // Subtracting from p negates the sum mod p.
        BN_mod_sub(disc.get(), p.get(), disc.get(), p.get(), bc);
        // A discriminant without a root is an ordinary outcome here, but BN_mod_sqrt reports it as
        // an error. The mark lets that entry be dropped, so it doesn't stay in the thread's error
        // queue.
        ERR_set_mark();
        const bool square = BN_mod_sqrt(root.get(), disc.get(), p.get(), bc) != nullptr;
        ERR_pop_to_mark();
        if (!square)
            return {};
        // (-x + root) / 2
        Bn two(BN_new()), other(BN_new());
        BN_set_word(two.get(), 2);
        BN_mod_sub(other.get(), root.get(), x.get(), p.get(), bc);
        // There is no division mod p, so halving is done by multiplying with the inverse of 2.
        BN_mod_inverse(two.get(), two.get(), p.get(), bc);
        BN_mod_mul(other.get(), other.get(), two.get(), p.get(), bc);
        // The quadratic can have x itself as a root. That would give back the input point, so it
        // counts as no result and the caller moves on to another scalar.
        if (BN_cmp(other.get(), x.get()) == 0)
            return {};
        Bytes out = leFromBn(other.get(), size);
        // The y half is copied unchanged from the input point.
        out.insert(out.end(), point.begin() + static_cast<long>(size), point.end());
        return out;
    }
};

// A private key comes only with its own public key: every other point is refused, the one that
// shares its x (the negated point) and the one that shares its y included, and the key is left empty.
TEST_P(Gost3410KeyPair, checkedSetRefusesEveryPublicPointButDG)
{
    Bytes d, dG, sameY;
    // Not every point has a partner with the same y, so seeds from 30 upward are tried until one
    // does. The assertion ends the search after 100 seeds instead of looping on.
    for (std::uint32_t seed = 30; sameY.empty(); ++seed) {
        ASSERT_LT(seed, 130u) << "no point of the same y found";
        d = scalar(seed);
        dG = referenceBaseMul(d);
        sameY = sameYOtherX(dG);
    }
    const Bytes negated = referenceBaseMul(scalarTimes(d, -1));
    // This confirms that the negated point really shares its x with d G and differs only in y.
    // Without that, the first case below would not test what it claims.
    ASSERT_TRUE(std::equal(negated.begin(), negated.begin() + static_cast<long>(size), dG.begin()));
    ASSERT_NE(negated, dG);
    // The point is first accepted on its own, which shows that its refusal together with d comes
    // from the mismatch and not from a bad point.
    Key publicOnly = newKey(ctx, curveId);
    ASSERT_EQ(crypt_ec_key_set(publicOnly.get(), sameY.data(), sameY.size(), nullptr, 0, true), CRYPT_OK)
        << "the point of the same y is a valid public point";
    const struct {
        const char* what;
        Bytes point;
    } kCases[] = {
        {"-dG = (x, p - y)", negated},
        {"(x', y), x' another root", sameY},
        {"(d + 1) G", referenceBaseMul(scalarTimes(d, 1, 1))},
        {"2 d G", referenceBaseMul(scalarTimes(d, 2))},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        // Each case starts with a new key, so the state left by one can't hide a fault in the
        // next.
        Key key = newKey(ctx, curveId);
        EXPECT_EQ(crypt_ec_key_set(key.get(), c.point.data(), c.point.size(), d.data(), size, true),
                  CRYPT_INVALID_KEY);
        size_t len = 0;
        EXPECT_EQ(crypt_ec_key_get_private(key.get(), nullptr, &len), CRYPT_NOT_INITIALIZED);
    }
    Key key = newKey(ctx, curveId);
    // The matching pair goes through the same call, so the refusals above don't come from a call
    // that rejects everything.
    EXPECT_EQ(crypt_ec_key_set(key.get(), dG.data(), dG.size(), d.data(), size, true), CRYPT_OK);
}

// The derived fixture is a suite of its own: this runs only the tests declared with
// Gost3410KeyPair, and those of Gost3410 are instantiated separately.
INSTANTIATE_TEST_SUITE_P(Curves, Gost3410KeyPair, ::testing::ValuesIn(kCurveIds));

TEST_P(Gost3410, publicKeyAloneCannotSign)
{
    Key key = keyFromPrivate(ctx, curveId, scalar(19));
    const Bytes pub = publicOf(key.get());
    // Setting only a public part on a key that had a private one must drop the private one, even
    // though the point belongs to it.
    ASSERT_EQ(crypt_ec_key_set(key.get(), pub.data(), pub.size(), nullptr, 0, true), CRYPT_OK);
    const Bytes digest(size, 1);
    Bytes sig(2 * size);
    size_t len = sig.size();
    EXPECT_EQ(crypt_ec_sign(key.get(), digest.data(), size, sig.data(), &len), CRYPT_INVALID_KEY);
    len = size;
    EXPECT_EQ(crypt_ec_key_get_private(key.get(), sig.data(), &len), CRYPT_NOT_INITIALIZED);
}

TEST_P(Gost3410, generatedKeysSignAndVerify)
{
    Key key = newKey(ctx, curveId);
    ASSERT_EQ(crypt_ec_key_generate(key.get()), CRYPT_OK);
    const Bytes digest = CryptTest::pseudoRandom(size, 20);
    // Neither the key nor the nonce is chosen by the test, so there is no reference value; the
    // check is that the signature verifies under its own key.
    EXPECT_EQ(verify(key.get(), digest, sign(key.get(), digest)), CRYPT_OK);
}

TEST_P(Gost3410, threadsVerifyingWithOneKeyDeriveThePublicKeyOnce)
{
    Key key = keyFromPrivate(ctx, curveId, scalar(21));
    const Bytes digest = CryptTest::pseudoRandom(size, 22);
    const Bytes sig = sign(key.get(), digest);
    // A second key object is made from the same scalar because the first has already been used for
    // signing. The threads are then the first to need the public key of this one.
    Key shared = keyFromPrivate(ctx, curveId, scalar(21));
    std::vector<int> results(4, -1);
    std::vector<std::thread> threads;
    // Each thread writes only its own element and the vector isn't resized, so the results need no
    // lock. They are read after every thread has been joined.
    for (std::size_t i = 0; i < results.size(); ++i)
        threads.emplace_back([&, i] { results[i] = verify(shared.get(), digest, sig); });
    for (auto& t : threads)
        t.join();
    for (int r : results)
        EXPECT_EQ(r, CRYPT_OK);
}

INSTANTIATE_TEST_SUITE_P(Curves, Gost3410, ::testing::ValuesIn(kCurveIds));

TEST(Gost3410Key, creationChecksItsArguments)
{
    ScriptedContext ctx;
    crypt_ec_key* key = nullptr;
    EXPECT_EQ(crypt_ec_key_new(nullptr, CRYPT_KEY_GOST3410, 43, &key), CRYPT_BAD_ARGS);
    EXPECT_EQ(crypt_ec_key_new(ctx, CRYPT_KEY_GOST3410, 43, nullptr), CRYPT_BAD_ARGS);
    EXPECT_EQ(crypt_ec_key_new(ctx, 2, 43, &key), CRYPT_BAD_ALG);
    // 46 is not among the supported curve ids.
    EXPECT_EQ(crypt_ec_key_new(ctx, CRYPT_KEY_GOST3410, 46, &key), CRYPT_INVALID_PARAMSET);
    // None of the failed calls may leave anything in the output pointer.
    EXPECT_EQ(key, nullptr);
    // A private key takes 32 or 64 bytes depending on the curve, a public key twice that for x and
    // y, and an unknown id gives 0.
    EXPECT_EQ(crypt_ec_key_size(42), 32u);
    EXPECT_EQ(crypt_ec_key_size(76), 64u);
    EXPECT_EQ(crypt_ec_pub_key_size(45), 64u);
    EXPECT_EQ(crypt_ec_pub_key_size(74), 128u);
    EXPECT_EQ(crypt_ec_key_size(0), 0u);
    EXPECT_EQ(crypt_ec_key_get_kind(nullptr), 0u);
    EXPECT_EQ(crypt_ec_key_get_curve(nullptr), 0u);
    Key k = newKey(ctx, 75);
    EXPECT_EQ(crypt_ec_key_get_kind(k.get()), unsigned{CRYPT_KEY_GOST3410});
    EXPECT_EQ(crypt_ec_key_get_curve(k.get()), 75u);
    crypt_ec_key_free(nullptr);
}

TEST(Gost3410Key, setChecksPointersAndLengths)
{
    ScriptedContext ctx;
    Key key = newKey(ctx, 43);
    // These are the right sizes for curve 43, so the calls below each fail for the one thing that
    // is wrong in them.
    const Bytes priv(32, 5), pub(64, 1);
    EXPECT_EQ(crypt_ec_key_set(nullptr, pub.data(), 64, nullptr, 0, false), CRYPT_BAD_ARGS);
    EXPECT_EQ(crypt_ec_key_set(key.get(), nullptr, 0, nullptr, 0, false), CRYPT_BAD_ARGS);
    // A null pointer with a nonzero length is a bad argument, even when the other part is
    // complete. A real pointer with a wrong length gives CRYPT_INVALID_LENGTH instead.
    EXPECT_EQ(crypt_ec_key_set(key.get(), nullptr, 64, priv.data(), 32, false), CRYPT_BAD_ARGS);
    EXPECT_EQ(crypt_ec_key_set(key.get(), nullptr, 0, nullptr, 32, false), CRYPT_BAD_ARGS);
    EXPECT_EQ(crypt_ec_key_set(key.get(), pub.data(), 63, nullptr, 0, false), CRYPT_INVALID_LENGTH);
    EXPECT_EQ(crypt_ec_key_set(key.get(), nullptr, 0, priv.data(), 31, false), CRYPT_INVALID_LENGTH);
}

TEST(Gost3410Key, outputsFollowTheSizeQueryConvention)
{
    ScriptedContext ctx;
    Key key = keyFromPrivate(ctx, 74, Bytes(64, 3));
    size_t len = 0;
    EXPECT_EQ(crypt_ec_key_get_public(key.get(), nullptr, &len), CRYPT_OK);
    EXPECT_EQ(len, 128u);
    Bytes buf(127);
    len = buf.size();
    // A buffer one byte too short is refused, and len is still set to the size needed, so the
    // caller can allocate and try again.
    EXPECT_EQ(crypt_ec_key_get_public(key.get(), buf.data(), &len), CRYPT_INVALID_LENGTH);
    EXPECT_EQ(len, 128u);
    len = 0;
    EXPECT_EQ(crypt_ec_key_get_private(key.get(), nullptr, &len), CRYPT_OK);
    EXPECT_EQ(len, 64u);
    const Bytes digest(64, 9);
    len = 0;
    // Asking for the size needs no signature buffer, though the digest is passed in full.
    EXPECT_EQ(crypt_ec_sign(key.get(), digest.data(), 64, nullptr, &len), CRYPT_OK);
    EXPECT_EQ(len, 128u);
    len = 127;
    EXPECT_EQ(crypt_ec_sign(key.get(), digest.data(), 64, buf.data(), &len), CRYPT_INVALID_LENGTH);
    EXPECT_EQ(len, 128u);
    Bytes sig(128);
    len = sig.size();
    // The digest must be as long as the curve's scalar: 32 bytes are refused on this 64-byte curve
    // although the signature buffer is large enough.
    EXPECT_EQ(crypt_ec_sign(key.get(), digest.data(), 32, sig.data(), &len), CRYPT_INVALID_LENGTH);
    EXPECT_EQ(crypt_ec_verify(key.get(), digest.data(), 64, sig.data(), 127), CRYPT_INVALID_LENGTH);
    // The arguments have valid lengths, so what is reported is the missing key.
    Key empty = newKey(ctx, 74);
    len = 128;
    EXPECT_EQ(crypt_ec_key_get_public(empty.get(), buf.data(), &len), CRYPT_NOT_INITIALIZED);
    EXPECT_EQ(crypt_ec_verify(empty.get(), digest.data(), 64, sig.data(), 128), CRYPT_NOT_INITIALIZED);
}

TEST(Gost3410Key, randomNeedsOfSigningAndGeneration)
{
    ScriptedContext noEntropy(false, ScriptedContext::Random::absent);
    // A private key can be set without any random source; only signing and generation ask for one.
    Key key = keyFromPrivate(noEntropy, 43, Bytes(32, 7));
    const Bytes digest(32, 1);
    Bytes sig(64);
    size_t len = sig.size();
    EXPECT_EQ(crypt_ec_sign(key.get(), digest.data(), 32, sig.data(), &len), CRYPT_RNG_NOT_INITIALIZED);
    EXPECT_EQ(crypt_ec_key_generate(key.get()), CRYPT_RNG_NOT_INITIALIZED);

    ScriptedContext ctx;
    Key signer = keyFromPrivate(ctx, 43, Bytes(32, 7));
    // A source that exists but fails is reported with a different code from one that is absent.
    ctx.failing(true);
    EXPECT_EQ(crypt_ec_sign(signer.get(), digest.data(), 32, sig.data(), &len), CRYPT_RNG_ERROR);
    EXPECT_EQ(crypt_ec_key_generate(signer.get()), CRYPT_RNG_ERROR);
    ctx.failing(false);
    // Draws of 0 and 1 are unusable; 32 of them end the draw.
    for (int i = 0; i < 32; ++i)
        ctx.script(Bytes(32, 0));
    EXPECT_EQ(crypt_ec_key_generate(signer.get()), CRYPT_RNG_ERROR);
    // Here 31 unusable draws are queued, ones at even i and zeros at odd i. The 32nd draw is not
    // scripted and is the last one allowed, so generation still succeeds.
    for (int i = 0; i < 31; ++i)
        ctx.script(i % 2 ? Bytes(32, 0) : Bytes{1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(crypt_ec_key_generate(signer.get()), CRYPT_OK);
    // The length is set again because the signature buffer is reused for the 32-byte private key.
    len = 32;
    EXPECT_EQ(crypt_ec_key_get_private(signer.get(), sig.data(), &len), CRYPT_OK);
}

TEST(Gost3410Key, generationUsesTheRandomCallbackWhenGiven)
{
    ScriptedContext ctx(true, ScriptedContext::Random::separate);
    Key key = newKey(ctx, 74);
    ASSERT_EQ(crypt_ec_key_generate(key.get()), CRYPT_OK);
    // One usable draw is enough, so the separate callback is called exactly once.
    EXPECT_EQ(ScriptedContext::randomCalls(), 1);
}

} // namespace
} // namespace gost::test
