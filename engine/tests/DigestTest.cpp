/*
 * Checks the engine's three hashes through EVP against two sources: nettle, computed at run time,
 * and digests read from a JSON file. The fixture loads the engine before each test, and the tests
 * mostly take their EVP_MD from the engine by NID, so the hash under test cannot come from
 * elsewhere. nettleDigest hashes the whole message in one update, while the EVP side may receive
 * it in pieces, be copied or be restarted. Random input comes from fixed seeds, so a failure can
 * be repeated. The remaining tests cover name lookup, control commands and the refusal of a
 * foreign NID.
 */
#include <gtest/gtest.h>

#include <fstream>

#include <nettle/gosthash94.h>
#include <nettle/streebog.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include "EngineFixture.h"
#include "ErrorQueue.h"

using namespace EngineTest;

namespace {

// nettle computes each engine hash independently of the crypt library.
Bytes nettleDigest(int nid, const Bytes &data)
{
    Bytes out;
    if (nid == NID_id_GostR3411_94) {
        // The cp functions use the CryptoPro S-boxes. nettle's plain gosthash94 functions give
        // other digests for the same message.
        gosthash94cp_ctx c;
        gosthash94cp_init(&c);
        gosthash94cp_update(&c, data.size(), data.data());
        out.resize(GOSTHASH94CP_DIGEST_SIZE);
        gosthash94cp_digest(&c, out.size(), out.data());
    } else if (nid == NID_id_GostR3411_2012_256) {
        streebog256_ctx c;
        streebog256_init(&c);
        streebog256_update(&c, data.size(), data.data());
        out.resize(STREEBOG256_DIGEST_SIZE);
        streebog256_digest(&c, out.size(), out.data());
    } else {
        // Any NID not matched above ends up here, so callers must pass one of kHashNids.
        streebog512_ctx c;
        streebog512_init(&c);
        streebog512_update(&c, data.size(), data.data());
        out.resize(STREEBOG512_DIGEST_SIZE);
        streebog512_digest(&c, out.size(), out.data());
    }
    return out;
}

Bytes finish(EVP_MD_CTX *ctx)
{
    // The buffer starts at the largest size EVP allows and is cut to the length reported, so
    // comparing the results also compares the digest lengths.
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    EXPECT_EQ(EVP_DigestFinal_ex(ctx, out.data(), &length), 1);
    out.resize(length);
    return out;
}

const EVP_MD *engineDigest(ENGINE *e, int nid) { return ENGINE_get_digest(e, nid); }

class Digests : public EngineFixture {};

constexpr int kHashNids[] = {NID_id_GostR3411_94, NID_id_GostR3411_2012_256, NID_id_GostR3411_2012_512};

TEST_F(Digests, RandomDataInRandomPiecesEqualsNettle)
{
    std::mt19937 random(1234);
    for (int nid : kHashNids) {
        const EVP_MD *md = engineDigest(engine, nid);
        ASSERT_NE(md, nullptr) << nid;
        // The lengths sit on and around the 32-byte block of GOST R 34.11-94 and the 64-byte block
        // of Streebog. 4099 is 64 * 64 + 3, so many full blocks are followed by a short tail.
        for (size_t length : {0, 1, 31, 32, 63, 64, 65, 1000, 4099}) {
            Bytes data = randomBytes(random, length);
            EVP_MD_CTX *ctx = EVP_MD_CTX_new();
            ASSERT_EQ(EVP_DigestInit_ex(ctx, md, nullptr), 1);
            size_t at = 0;
            // Cuts are offsets from the start, so each piece is cut - at bytes long. Equal
            // neighbours give an empty update, and length 0 gives the single cut 0.
            for (size_t cut : randomSplits(random, length)) {
                ASSERT_EQ(EVP_DigestUpdate(ctx, data.data() + at, cut - at), 1);
                at = cut;
            }
            EXPECT_EQ(toHex(finish(ctx)), toHex(nettleDigest(nid, data))) << nid << " " << length;
            EVP_MD_CTX_free(ctx);
        }
    }
}

TEST_F(Digests, NameLookupFindsTheEngineDigests)
{
    for (const char *name : {"md_gost94", "md_gost12_256", "md_gost12_512"}) {
        const EVP_MD *md = EVP_get_digestbyname(name);
        ASSERT_NE(md, nullptr) << name;
        // Equal pointers show that the name leads to the engine's own object, not merely to a
        // digest with the same NID.
        EXPECT_EQ(md, engineDigest(engine, EVP_MD_get_type(md)));
    }
}

TEST_F(Digests, PublishedVectors)
{
    std::ifstream in(VECTORS_JSON);
    auto vectors = nlohmann::json::parse(in);
    struct Set {
        // The name of the array in the JSON file that holds the vectors for this NID.
        const char *key;
        int nid;
    } sets[] = {{"streebog256", NID_id_GostR3411_2012_256},
                {"streebog512", NID_id_GostR3411_2012_512},
                {"gostr3411_94_cryptopro", NID_id_GostR3411_94}};
    int checked = 0;
    for (const auto &set : sets) {
        for (const auto &c : vectors[set.key]) {
            Bytes message = fromHex(c["message"]);
            Bytes out(EVP_MAX_MD_SIZE);
            unsigned int length = 0;
            ASSERT_EQ(EVP_Digest(message.data(), message.size(), out.data(), &length, engineDigest(engine, set.nid),
                                 nullptr),
                      1);
            out.resize(length);
            EXPECT_EQ(toHex(out), std::string(c["digest"])) << set.key;
            ++checked;
        }
    }
    // Indexing a non-const JSON object with an absent key yields null, which loops zero times.
    // Without this count, a missing set would pass unnoticed.
    EXPECT_EQ(checked, 12);
}

TEST_F(Digests, CopyHalfWayGivesTwoIndependentContexts)
{
    std::mt19937 random(99);
    // A head of 100 bytes ends inside a block for both block sizes: 3 * 32 + 4 and 64 + 36. The
    // copy therefore has to carry buffered bytes as well as the hash state.
    Bytes head = randomBytes(random, 100), tail = randomBytes(random, 77);
    for (int nid : kHashNids) {
        EVP_MD_CTX *a = EVP_MD_CTX_new(), *b = EVP_MD_CTX_new();
        ASSERT_EQ(EVP_DigestInit_ex(a, engineDigest(engine, nid), nullptr), 1);
        ASSERT_EQ(EVP_DigestUpdate(a, head.data(), head.size()), 1);
        ASSERT_EQ(EVP_MD_CTX_copy_ex(b, a), 1);
        ASSERT_EQ(EVP_DigestUpdate(a, tail.data(), tail.size()), 1);
        Bytes first = finish(a);
        EVP_MD_CTX_free(a);  // the copy must not depend on the original
        ASSERT_EQ(EVP_DigestUpdate(b, tail.data(), tail.size()), 1);
        EXPECT_EQ(finish(b), first);
        Bytes whole = head;
        whole.insert(whole.end(), tail.begin(), tail.end());
        // Equal results from both contexts could still be equally wrong, so the joined message is
        // also hashed by nettle.
        EXPECT_EQ(first, nettleDigest(nid, whole));
        EVP_MD_CTX_free(b);
    }
}

TEST_F(Digests, ReinitialisingRestartsTheHash)
{
    const EVP_MD *md = engineDigest(engine, NID_id_GostR3411_2012_256);
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    ASSERT_EQ(EVP_DigestInit_ex(ctx, md, nullptr), 1);
    ASSERT_EQ(EVP_DigestUpdate(ctx, "junk", 4), 1);
    // The second init must drop the four bytes already taken in, or the result would be the digest
    // of "junkabc".
    ASSERT_EQ(EVP_DigestInit_ex(ctx, md, nullptr), 1);
    ASSERT_EQ(EVP_DigestUpdate(ctx, "abc", 3), 1);
    EXPECT_EQ(finish(ctx), nettleDigest(NID_id_GostR3411_2012_256, Bytes{'a', 'b', 'c'}));
    EVP_MD_CTX_free(ctx);
}

TEST_F(Digests, MicalgAndFlags)
{
    struct Case {
        int nid;
        const char *micalg;
    } cases[] = {{NID_id_GostR3411_2012_256, "gostr3411-2012-256"}, {NID_id_GostR3411_2012_512, "gostr3411-2012-512"}};
    for (const auto &c : cases) {
        const EVP_MD *md = engineDigest(engine, c.nid);
        // With this flag, the algorithm identifier is written without a parameters field. The
        // older hash, checked below, does not set it.
        EXPECT_TRUE(EVP_MD_get_flags(md) & EVP_MD_FLAG_DIGALGID_ABSENT);
        EVP_MD_CTX *ctx = EVP_MD_CTX_new();
        ASSERT_EQ(EVP_DigestInit_ex(ctx, md, nullptr), 1);
        char *micalg = nullptr;
        ASSERT_EQ(EVP_MD_CTX_ctrl(ctx, EVP_MD_CTRL_MICALG, 0, &micalg), 1);
        EXPECT_STREQ(micalg, c.micalg);
        // The control hands over an allocated string that the caller has to free.
        OPENSSL_free(micalg);
        // An empty queue ensures that the reason read below comes from the call with the null
        // pointer.
        ERR_clear_error();
        EXPECT_EQ(EVP_MD_CTX_ctrl(ctx, EVP_MD_CTRL_MICALG, 0, nullptr), 0);  // nowhere to put the text
        EXPECT_EQ(takeReason(), "passed a null parameter");
        // EVP may report an unsupported control as 0 or as a negative value, so both are accepted.
        EXPECT_LE(EVP_MD_CTX_ctrl(ctx, EVP_MD_CTRL_XOF_LEN, 0, nullptr), 0);  // not a Streebog control
        ERR_clear_error();
        EVP_MD_CTX_free(ctx);
    }
    const EVP_MD *gost94 = engineDigest(engine, NID_id_GostR3411_94);
    EXPECT_FALSE(EVP_MD_get_flags(gost94) & EVP_MD_FLAG_DIGALGID_ABSENT);
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    ASSERT_EQ(EVP_DigestInit_ex(ctx, gost94, nullptr), 1);
    char *micalg = nullptr;
    EXPECT_LE(EVP_MD_CTX_ctrl(ctx, EVP_MD_CTRL_MICALG, 0, &micalg), 0);  // md_gost94 has no control
    EXPECT_EQ(micalg, nullptr);
    ERR_clear_error();
    EVP_MD_CTX_free(ctx);
}

TEST_F(Digests, SelectorRefusesUnofferedNids)
{
    // A non-null start value, never dereferenced, shows that the selector itself stores null when
    // it refuses.
    const EVP_MD *md = reinterpret_cast<const EVP_MD *>(1);
    // The selector is called directly because ENGINE_get_digest would hide its return value and
    // add an error of its own.
    ENGINE_DIGESTS_PTR selector = ENGINE_get_digests(engine);
    ERR_clear_error();
    EXPECT_EQ(selector(engine, &md, nullptr, NID_sha256), 0);
    EXPECT_EQ(md, nullptr);
    EXPECT_EQ(takeReason(), "passed invalid argument");
}

}  // namespace
