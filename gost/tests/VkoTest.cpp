// VKO key agreement: the RFC 7836 examples and the rules of the interface.
#include "KeyTestSupport.h"
#include "ec_curve.h"

#include <gtest/gtest.h>

namespace gost::test {
namespace {

using CryptTest::hex;
using CryptTest::toHex;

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
        EXPECT_EQ(toHex(publicOf(a.get())), v["public_key_a_le"].get<std::string>());
        EXPECT_EQ(toHex(publicOf(b.get())), v["public_key_b_le"].get<std::string>());
        const Bytes ukm = hex(v["ukm"].get<std::string>());
        const std::string kek = v["kek"].get<std::string>();
        EXPECT_EQ(toHex(vko(GetParam().hashId, a.get(), hex(v["public_key_b_le"].get<std::string>()), ukm)), kek);
        EXPECT_EQ(toHex(vko(GetParam().hashId, b.get(), hex(v["public_key_a_le"].get<std::string>()), ukm)), kek);
    }
}

INSTANTIATE_TEST_SUITE_P(Rfc7836, VkoExamples,
                         ::testing::Values(RfcExample{"vko_gostr3410_2012_256", CRYPT_HASH_STREEBOG256},
                                           RfcExample{"vko_gostr3410_2012_512", CRYPT_HASH_STREEBOG512}));

class VkoRules : public ::testing::Test {
protected:
    ScriptedContext ctx;
    Key own = keyFromPrivate(ctx, 43, CryptTest::pseudoRandom(32, 1));
    Key peerKey = keyFromPrivate(ctx, 43, CryptTest::pseudoRandom(32, 2));
    Bytes peer = publicOf(peerKey.get());

    int agree(unsigned hashId, const Bytes& peerBytes, const uint8_t* ukm, size_t ukmLen, size_t room = 64)
    {
        Bytes out(64);
        size_t len = room;
        return crypt_ec_vko(hashId, own.get(), peerBytes.data(), peerBytes.size(), ukm, ukmLen, out.data(), &len);
    }
};

TEST_F(VkoRules, anEmptyUkmCountsAsOne)
{
    EXPECT_EQ(toHex(vko(CRYPT_HASH_STREEBOG256, own.get(), peer, {})),
              toHex(vko(CRYPT_HASH_STREEBOG256, own.get(), peer, {1, 0, 0, 0, 0, 0, 0, 0})));
    EXPECT_EQ(toHex(vko(CRYPT_HASH_GOST94_CRYPTOPRO, own.get(), peer, {})),
              toHex(vko(CRYPT_HASH_GOST94_CRYPTOPRO, peerKey.get(), publicOf(own.get()), {})));
}

TEST_F(VkoRules, argumentsAreChecked)
{
    const Bytes ukm(8, 3);
    EXPECT_EQ(agree(CRYPT_HASH_STREEBOG512, peer, ukm.data(), 8), CRYPT_BAD_ARGS) << "Streebog-512 on 256 bits";
    EXPECT_EQ(agree(4, peer, ukm.data(), 8), CRYPT_BAD_ALG);
    EXPECT_EQ(agree(CRYPT_HASH_STREEBOG256, peer, nullptr, 8), CRYPT_BAD_ARGS);
    EXPECT_EQ(agree(CRYPT_HASH_STREEBOG256, peer, Bytes(33, 1).data(), 33), CRYPT_INVALID_LENGTH);
    EXPECT_EQ(agree(CRYPT_HASH_STREEBOG256, Bytes(peer.begin(), peer.end() - 1), ukm.data(), 8),
              CRYPT_INVALID_LENGTH);
    EXPECT_EQ(agree(CRYPT_HASH_STREEBOG256, peer, Bytes(8, 0).data(), 8), CRYPT_BAD_ARGS) << "zero UKM";
    EXPECT_EQ(agree(CRYPT_HASH_STREEBOG256, peer, ukm.data(), 8, 31), CRYPT_INVALID_LENGTH);
    Bytes offCurve = peer;
    offCurve[0] ^= 1;
    EXPECT_EQ(agree(CRYPT_HASH_STREEBOG256, offCurve, ukm.data(), 8), CRYPT_INVALID_KEY);
    const ec::Curve& c = *ec::findCurve(43);
    Bytes g(64);
    mp::toBytes(g.data(), 32, c.gx);
    mp::toBytes(g.data() + 32, 32, c.gy);
    EXPECT_EQ(agree(CRYPT_HASH_STREEBOG256, g, ukm.data(), 8), CRYPT_INVALID_KEY) << "G as the peer";
    size_t len = 0;
    EXPECT_EQ(crypt_ec_vko(CRYPT_HASH_STREEBOG256, own.get(), peer.data(), 64, ukm.data(), 8, nullptr, &len),
              CRYPT_OK);
    EXPECT_EQ(len, 32u);
    Key publicOnly = keyFromPublic(ctx, 43, peer);
    EXPECT_EQ(crypt_ec_vko(CRYPT_HASH_STREEBOG256, publicOnly.get(), peer.data(), 64, ukm.data(), 8, nullptr, &len),
              CRYPT_NOT_INITIALIZED);
}

TEST(Vko512, gost94IsRefusedOnA512BitKey)
{
    ScriptedContext ctx;
    Key own = keyFromPrivate(ctx, 75, CryptTest::pseudoRandom(64, 3));
    const Bytes peer = publicOf(own.get());
    Bytes out(64);
    size_t len = out.size();
    for (unsigned id : {CRYPT_HASH_GOST94_CRYPTOPRO, CRYPT_HASH_GOST94_TEST})
        EXPECT_EQ(crypt_ec_vko(id, own.get(), peer.data(), peer.size(), nullptr, 0, out.data(), &len),
                  CRYPT_BAD_ARGS);
    EXPECT_EQ(crypt_ec_vko(CRYPT_HASH_STREEBOG512, own.get(), peer.data(), peer.size(), nullptr, 0, out.data(), &len),
              CRYPT_OK);
    EXPECT_EQ(len, 64u);
}

} // namespace
} // namespace gost::test
