// VKO key agreement: the RFC 7836 examples and the rules of the interface.
#include "KeyTestSupport.h"
#include "OpensslReference.h"
#include "ec_curve.h"

#include <gtest/gtest.h>

namespace gost::test {
namespace {

using CryptTest::hex;
using CryptTest::toHex;

// The buffer holds the longest key, 64 bytes; len goes in as the capacity and comes back as the
// key length, so a result of the wrong length also fails the callers' hex comparison. A failed
// call is reported here but does not stop the test.
Bytes vko(unsigned hashId, crypt_ec_key* key, const Bytes& peer, const Bytes& ukm)
{
    Bytes out(64);
    size_t len = out.size();
    EXPECT_EQ(crypt_ec_vko(hashId, key, peer.data(), peer.size(), ukm.data(), ukm.size(), out.data(), &len),
              CRYPT_OK);
    out.resize(len);
    return out;
}

struct RfcExample {
    const char* vectors;
    unsigned hashId;
};

class VkoExamples : public ::testing::TestWithParam<RfcExample> {};

// RFC 7836 Appendix B examples 7 and 8, on id-tc26-gost-3410-12-512-paramSetA, from both sides.
TEST_P(VkoExamples, bothSidesAgreeOnThePublishedKey)
{
    ScriptedContext ctx;
    for (const auto& v : CryptTest::vectors(GetParam().vectors)) {
        Key a = keyFromPrivate(ctx, 74, hex(v["private_key_a_le"].get<std::string>()));
        Key b = keyFromPrivate(ctx, 74, hex(v["private_key_b_le"].get<std::string>()));
        // Checking the derived public keys first separates a fault in key derivation from one in
        // the agreement below.
        EXPECT_EQ(toHex(publicOf(a.get())), v["public_key_a_le"].get<std::string>());
        EXPECT_EQ(toHex(publicOf(b.get())), v["public_key_b_le"].get<std::string>());
        const Bytes ukm = hex(v["ukm"].get<std::string>());
        const std::string kek = v["kek"].get<std::string>();
        // Each side combines its own private key with the other's published public key, and both
        // must reach the same published kek, not merely agree with each other.
        EXPECT_EQ(toHex(vko(GetParam().hashId, a.get(), hex(v["public_key_b_le"].get<std::string>()), ukm)), kek);
        EXPECT_EQ(toHex(vko(GetParam().hashId, b.get(), hex(v["public_key_a_le"].get<std::string>()), ukm)), kek);
    }
}

INSTANTIATE_TEST_SUITE_P(Rfc7836, VkoExamples,
                         ::testing::Values(RfcExample{"vko_gostr3410_2012_256", CRYPT_HASH_STREEBOG256},
                                           RfcExample{"vko_gostr3410_2012_512", CRYPT_HASH_STREEBOG512}));

class VkoRules : public ::testing::Test {
protected:
    // Members are initialised in this order, which matters: the keys need ctx, and peer is read
    // from peerKey. The different seeds, 1 and 2, give the two sides different private keys.
    ScriptedContext ctx;
    Key own = keyFromPrivate(ctx, 43, CryptTest::pseudoRandom(32, 1));
    Key peerKey = keyFromPrivate(ctx, 43, CryptTest::pseudoRandom(32, 2));
    Bytes peer = publicOf(peerKey.get());

    // Returns the raw status so that tests can expect failures. The UKM is a pointer and a length,
    // which allows a null pointer with a nonzero length. The buffer stays at 64 bytes whatever
    // room claims, so a small room exercises only the length check.
    int agree(unsigned hashId, const Bytes& peerBytes, const uint8_t* ukm, size_t ukmLen, size_t room = 64)
    {
        Bytes out(64);
        size_t len = room;
        return crypt_ec_vko(hashId, own.get(), peerBytes.data(), peerBytes.size(), ukm, ukmLen, out.data(), &len);
    }
};

TEST_F(VkoRules, anEmptyUkmCountsAsOne)
{
    // The explicit UKM is the number 1 in eight little-endian bytes, lowest byte first.
    EXPECT_EQ(toHex(vko(CRYPT_HASH_STREEBOG256, own.get(), peer, {})),
              toHex(vko(CRYPT_HASH_STREEBOG256, own.get(), peer, {1, 0, 0, 0, 0, 0, 0, 0})));
    // No fixed key is compared here; the two sides are swapped and must still agree when both
    // leave the UKM empty.
    EXPECT_EQ(toHex(vko(CRYPT_HASH_GOST94_CRYPTOPRO, own.get(), peer, {})),
              toHex(vko(CRYPT_HASH_GOST94_CRYPTOPRO, peerKey.get(), publicOf(own.get()), {})));
}

TEST_F(VkoRules, argumentsAreChecked)
{
    const Bytes ukm(8, 3);
    // Each call departs from a valid set of arguments, an 8-byte nonzero UKM and a proper peer, in
    // one respect, so the status can be traced to that change.
    EXPECT_EQ(agree(CRYPT_HASH_STREEBOG512, peer, ukm.data(), 8), CRYPT_BAD_ARGS) << "Streebog-512 on 256 bits";
    EXPECT_EQ(agree(4, peer, ukm.data(), 8), CRYPT_BAD_ALG);
    EXPECT_EQ(agree(CRYPT_HASH_STREEBOG256, peer, nullptr, 8), CRYPT_BAD_ARGS);
    // One byte more than the 32 bytes of a coordinate on this curve.
    EXPECT_EQ(agree(CRYPT_HASH_STREEBOG256, peer, Bytes(33, 1).data(), 33), CRYPT_INVALID_LENGTH);
    // A 63-byte peer: the public key must be exactly x and y, 32 bytes each.
    EXPECT_EQ(agree(CRYPT_HASH_STREEBOG256, Bytes(peer.begin(), peer.end() - 1), ukm.data(), 8),
              CRYPT_INVALID_LENGTH);
    EXPECT_EQ(agree(CRYPT_HASH_STREEBOG256, peer, Bytes(8, 0).data(), 8), CRYPT_BAD_ARGS) << "zero UKM";
    // The key takes 32 bytes, so a capacity of 31 is the largest that must be refused.
    EXPECT_EQ(agree(CRYPT_HASH_STREEBOG256, peer, ukm.data(), 8, 31), CRYPT_INVALID_LENGTH);
    Bytes offCurve = peer;
    // Flips the lowest bit of x and leaves y alone, so the pair no longer satisfies the curve
    // equation.
    offCurve[0] ^= 1;
    EXPECT_EQ(agree(CRYPT_HASH_STREEBOG256, offCurve, ukm.data(), 8), CRYPT_INVALID_KEY);
    // The base point is on the curve and in its group, so this refusal is a rule of its own and
    // not a result of the curve check. It is encoded like any public key, x then y.
    const ec::Curve& c = *ec::findCurve(43);
    Bytes g(64);
    mp::toBytes(g.data(), 32, c.gx);
    mp::toBytes(g.data() + 32, 32, c.gy);
    EXPECT_EQ(agree(CRYPT_HASH_STREEBOG256, g, ukm.data(), 8), CRYPT_INVALID_KEY) << "G as the peer";
    // A null output asks only for the length: len goes in as 0, which is not treated as too little
    // room, and comes back as 32.
    size_t len = 0;
    EXPECT_EQ(crypt_ec_vko(CRYPT_HASH_STREEBOG256, own.get(), peer.data(), 64, ukm.data(), 8, nullptr, &len),
              CRYPT_OK);
    EXPECT_EQ(len, 32u);
    // Even the length query needs a private key in the handle; a key holding only its public half
    // is refused.
    Key publicOnly = keyFromPublic(ctx, 43, peer);
    EXPECT_EQ(crypt_ec_vko(CRYPT_HASH_STREEBOG256, publicOnly.get(), peer.data(), 64, ukm.data(), 8, nullptr, &len),
              CRYPT_NOT_INITIALIZED);
}

// The points of order 2 and 4 of the curves of cofactor 4: roots of x^3 + a x + b (y = 0) and the
// halves of that point, found from the curve equation apart from the library (big-endian x, y).
struct SmallOrderPoints {
    unsigned curve;
    const char* x2;
    const char* x4;
    const char* y4;
};

const SmallOrderPoints kSmallOrder[] = {
    {CRYPT_CURVE_TC26_256_A, "0100fe73f595ff158e974b44d478d9588744fe5c192ac47ea63075dce7a14aaa",
     "7f7f80c60535007538b45a5d95c39353bc5d80d1f36a9dc0ace7c5118c2f5977",
     "81817dadf060fea055e2f0e73eb54604cae77d8a25c026bdf948b0cb5b71eeca"},
    {CRYPT_CURVE_TC26_512_C,
     "9a628f975594ecefd89ba28a2539ffb79c8ab238aeed0851fa5c1abb02b80b44"
     "c6734501b83a011dd625cd0b5145091a6d9acd4b1f5c5b1e21b2b249ddfd1271",
     "b2ceb8345535898813b22ebaed63002431baa6e3a8897bd702d1f2a27ea3fa5d"
     "9cc65d7f23e2ff7114ed197a575d7b72c932995a7051d270ef26a6db1101748f",
     "e793d763005f6367c4e973cf37d6ff936ad00b5506638c7af78a2818841410e7"
     "29ace782945701acc138b390f9e78da7a46833f0af0a88ad328c0b6eccfb9ba9"},
};

// Builds points that satisfy the curve equation but lie outside the group of G, so a check of the
// equation alone would accept them. OpenSSL does the point arithmetic, and the library sees only
// the encoded bytes. The curve reference must be declared before the OpenSSL curve, which is
// constructed from it.
class PointsOutsideTheGroup : public ::testing::TestWithParam<SmallOrderPoints> {
protected:
    const ec::Curve& c = *ec::findCurve(GetParam().curve);
    OpensslCurve reference{c};

    Point fromHex(const char* x, const char* y) const
    {
        // The limbs start at zero, and "0" is a valid y, as the point of order 2 needs. The
        // temporary numbers live until the end of each statement, long enough for the conversion.
        mp::limb_t lx[mp::maxLimbs] = {}, ly[mp::maxLimbs] = {};
        fromBn(lx, c.limbs, bnFromHex(x).get());
        fromBn(ly, c.limbs, bnFromHex(y).get());
        return reference.point(lx, ly);
    }

    Bytes bytesOf(const EC_POINT* p) const
    {
        mp::limb_t x[mp::maxLimbs], y[mp::maxLimbs];
        EXPECT_TRUE(reference.affine(p, x, y));
        // The public key format of the library: x then y, each c.bytes long, 64 or 128 bytes
        // together.
        Bytes b(2 * c.bytes);
        mp::toBytes(b.data(), c.bytes, x);
        mp::toBytes(b.data() + c.bytes, c.bytes, y);
        return b;
    }

    Point times(const EC_POINT* p, unsigned k) const
    {
        Point r = reference.newPoint();
        Bn factor(BN_new());
        BN_set_word(factor.get(), k);
        // The null third argument leaves out the generator term, so the result is k times p alone.
        EXPECT_EQ(EC_POINT_mul(reference.group(), r.get(), nullptr, p, factor.get(), reference.ctx()), 1);
        return r;
    }

    Point plus(const EC_POINT* a, const EC_POINT* b) const
    {
        Point r = reference.newPoint();
        EXPECT_EQ(EC_POINT_add(reference.group(), r.get(), a, b, reference.ctx()), 1);
        return r;
    }

    // Order 2, order 4 and its negative, and each of them plus G: on the curve, outside the group of G.
    // A private key below q.
    Key privateKey(crypt_ctx* ctx, uint32_t seed) const
    {
        Bytes priv = CryptTest::pseudoRandom(c.bytes, seed);
        // The bytes are little-endian, so the last is the most significant. Clearing its top two
        // bits, 0xff becoming 0x3f, keeps the value under 2^254 for 32 bytes or 2^510 for 64, as
        // cofactor 4 makes q about two bits shorter than p.
        priv.back() &= 0x3f;
        return keyFromPrivate(ctx, c.id, priv);
    }

    std::vector<Bytes> outsiders() const
    {
        Point two = fromHex(GetParam().x2, "0");
        Point four = fromHex(GetParam().x4, GetParam().y4);
        // Four times the point is infinity, so three times it equals its negative.
        Point minusFour = times(four.get(), 3);
        // These checks prove the table's constants before they are used: doubling the second point
        // gives the first, which is finite, and doubling that gives infinity, so the orders are
        // exactly 4 and 2. EC_POINT_cmp returns 0 for equal points.
        EXPECT_EQ(EC_POINT_is_on_curve(reference.group(), two.get(), reference.ctx()), 1);
        EXPECT_EQ(EC_POINT_is_on_curve(reference.group(), four.get(), reference.ctx()), 1);
        EXPECT_EQ(EC_POINT_is_at_infinity(reference.group(), times(two.get(), 2).get()), 1);
        EXPECT_EQ(EC_POINT_cmp(reference.group(), times(four.get(), 2).get(), two.get(), reference.ctx()), 0);
        const EC_POINT* g = EC_GROUP_get0_generator(reference.group());
        std::vector<Bytes> points;
        // Yields six encodings per curve. Adding G gives points of large order that still carry
        // the small-order part, so a check for small order alone would not catch them. The
        // generator belongs to the group and is not freed here.
        for (const EC_POINT* p : {two.get(), four.get(), minusFour.get()}) {
            points.push_back(bytesOf(p));
            points.push_back(bytesOf(plus(p, g).get()));
        }
        return points;
    }
};

TEST_P(PointsOutsideTheGroup, areRefusedAsPublicKeys)
{
    ScriptedContext ctx;
    for (const Bytes& point : outsiders()) {
        // A new key for each point keeps an earlier refusal from influencing the next.
        Key key = newKey(ctx, c.id);
        EXPECT_EQ(crypt_ec_key_set(key.get(), point.data(), point.size(), nullptr, 0, true), CRYPT_INVALID_KEY)
            << toHex(point);
    }
}

TEST_P(PointsOutsideTheGroup, areRefusedAsPeersWhateverTheKeyAndUkm)
{
    ScriptedContext ctx;
    Key own = privateKey(ctx, 5);
    for (const Bytes& point : outsiders()) {
        // The range includes multiples of 4, which cancel the small-order part: for the order-4
        // point plus G, a UKM of 4 gives 4G, an ordinary group element. The refusal must therefore
        // come from the peer itself, not from the product.
        for (uint8_t ukm = 1; ukm <= 16; ++ukm) {
            Bytes out(64);
            size_t len = out.size();
            // The hash follows the coordinate size, because Streebog-512 on a 256-bit key would
            // return CRYPT_BAD_ARGS and hide the check under test.
            EXPECT_EQ(crypt_ec_vko(c.bytes == 32 ? CRYPT_HASH_STREEBOG256 : CRYPT_HASH_STREEBOG512, own.get(),
                                   point.data(), point.size(), &ukm, 1, out.data(), &len),
                      CRYPT_INVALID_KEY)
                << toHex(point) << " UKM " << int(ukm);
        }
    }
}

TEST_P(PointsOutsideTheGroup, verifyNothingAsPublicKeys)
{
    ScriptedContext ctx;
    Key signer = privateKey(ctx, 6);
    const Bytes digest = CryptTest::pseudoRandom(c.bytes, 7);
    // The signature is genuine but made by another key, so the status matters: the answer must be
    // an invalid key, not a failed signature.
    const Bytes sig = sign(signer.get(), digest);
    for (const Bytes& point : outsiders()) {
        Key key = keyFromPublic(ctx, c.id, point);
        EXPECT_EQ(crypt_ec_verify(key.get(), digest.data(), digest.size(), sig.data(), sig.size()),
                  CRYPT_INVALID_KEY)
            << toHex(point);
    }
}

// Names each case by its curve number, so a failure shows which curve it concerns.
INSTANTIATE_TEST_SUITE_P(CofactorFour, PointsOutsideTheGroup, ::testing::ValuesIn(kSmallOrder),
                         [](const auto& info) { return "curve" + std::to_string(info.param.curve); });

TEST(Vko512, gost94IsRefusedOnA512BitKey)
{
    ScriptedContext ctx;
    Key own = keyFromPrivate(ctx, 75, CryptTest::pseudoRandom(64, 3));
    // The key serves as its own peer, which is enough to have a valid point on the curve.
    const Bytes peer = publicOf(own.get());
    Bytes out(64);
    size_t len = out.size();
    for (unsigned id : {CRYPT_HASH_GOST94_CRYPTOPRO, CRYPT_HASH_GOST94_TEST})
        EXPECT_EQ(crypt_ec_vko(id, own.get(), peer.data(), peer.size(), nullptr, 0, out.data(), &len),
                  CRYPT_BAD_ARGS);
    // The same arguments with Streebog-512 succeed, which shows that the hash alone caused the
    // refusals above. It also shows that a null UKM of length 0 is accepted. As len is not reset,
    // the refused calls must have left enough room in it.
    EXPECT_EQ(crypt_ec_vko(CRYPT_HASH_STREEBOG512, own.get(), peer.data(), peer.size(), nullptr, 0, out.data(), &len),
              CRYPT_OK);
    EXPECT_EQ(len, 64u);
}

} // namespace
} // namespace gost::test
