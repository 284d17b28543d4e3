// Digests and HMAC: published vectors (RFC 6986, RFC 5831, RFC 7836), every split point, and
// random messages checked against nettle and libgcrypt; the Streebog cases run on every
// implementation of its compression function this processor has.

#include "CryptTest.h"
#include "gost/digest.h"
#include "streebog.h"

#include <gcrypt.h>
#include <gtest/gtest.h>
#include <nettle/gosthash94.h>
#include <nettle/hmac.h>
#include <nettle/streebog.h>

#include <algorithm>

using namespace CryptTest;

namespace {

// Lets a unique_ptr release the handle, so a test that leaves early through an ASSERT still frees
// it.
struct DigestDeleter {
    void operator()(crypt_digest* d) const { crypt_digest_free(d); }
};
using DigestPtr = std::unique_ptr<crypt_digest, DigestDeleter>;

// The library hands the object back through an out-parameter, so it is received raw and wrapped at
// once. A failure is recorded but does not stop the calling test.
DigestPtr newDigest(crypt_ctx* ctx, unsigned id)
{
    crypt_digest* d = nullptr;
    EXPECT_EQ(crypt_digest_new(ctx, id, &d), CRYPT_OK);
    return DigestPtr(d);
}

// Hashes msg fed in pieces that end at the given split points.
std::string hashInPieces(crypt_ctx* ctx, unsigned id, const Bytes& msg, const std::vector<size_t>& splits)
{
    // The split points must ascend and stay within the message, because to - from is unsigned. For
    // 337 bytes and the splits {1, 130} the pieces are 1, 129 and 207 bytes; with no splits the
    // whole message goes in through the last update.
    auto d = newDigest(ctx, id);
    EXPECT_EQ(crypt_digest_init(d.get()), CRYPT_OK);
    size_t from = 0;
    for (size_t to : splits) {
        crypt_digest_update(d.get(), msg.data() + from, to - from);
        from = to;
    }
    crypt_digest_update(d.get(), msg.data() + from, msg.size() - from);
    uint8_t out[64];
    // Goes in as the capacity of the buffer and comes back as the digest size, which decides how
    // many bytes are printed.
    size_t len = sizeof(out);
    EXPECT_EQ(crypt_digest_final(d.get(), out, &len), CRYPT_OK);
    return toHex(out, len);
}

std::string hashOnce(unsigned id, const Bytes& msg)
{
    uint8_t out[64];
    crypt_hash(id, msg.data(), msg.size(), out);
    // crypt_hash is given no length to fill in, so the size follows from the id: 64 bytes for
    // Streebog-512, 32 for the other digests used here.
    return toHex(out, id == CRYPT_HASH_STREEBOG512 ? 64 : 32);
}

// Ties a list in the vector file to the digest id that has to reproduce it; two of the lists below
// share one id.
struct VectorSet {
    const char* name;
    unsigned id;
};

const VectorSet kVectorSets[] = {
    {"streebog512", CRYPT_HASH_STREEBOG512},
    {"streebog256", CRYPT_HASH_STREEBOG256},
    {"gostr3411_94_testparamset", CRYPT_HASH_GOST94_TEST},
    {"gostr3411_94_testparamset_extra", CRYPT_HASH_GOST94_TEST},
    {"gostr3411_94_cryptopro", CRYPT_HASH_GOST94_CRYPTOPRO},
};

using gost::streebog::Implementation;
using gost::streebog::TableRounds;

// A way of computing Streebog: the implementation, and for the portable one its rounds.
struct StreebogPath {
    const char* name;
    Implementation implementation;
    TableRounds rounds;
};

// Found by GoogleTest through argument-dependent lookup, so a failing case prints the name of the
// path and not the raw bytes of the struct.
void PrintTo(const StreebogPath& path, std::ostream* os)
{
    *os << path.name;
}

// The names become parts of test names, so they may hold only letters, digits and underscores. The
// rounds of the vector entry just fill the field, since they matter to the portable implementation
// alone.
const StreebogPath kStreebogPaths[] = {
    {"portable_cxx", Implementation::portable, TableRounds::cxx},
    {"portable_assembly", Implementation::portable, TableRounds::assembly},
    {"vector", Implementation::vector, TableRounds::cxx},
};

// Hashes started inside a test take the path of the parameter.
class DigestOnEachImplementation : public testing::TestWithParam<StreebogPath> {
protected:
    // Skipping here keeps the test body from running. The check comes before choose, so a path
    // that cannot run is never selected.
    void SetUp() override
    {
        if (!gost::streebog::available(GetParam().implementation) ||
            !gost::streebog::roundsAvailable(GetParam().rounds)) {
            GTEST_SKIP() << "this processor lacks what the path needs, or the build leaves it out";
        }
        gost::streebog::choose(GetParam().implementation);
        gost::streebog::chooseRounds(GetParam().rounds);
    }
    // The choice belongs to no context and outlasts the test, so the fastest path is put back for
    // whatever runs next. This runs after a skip as well, where it merely selects the fastest path
    // again.
    void TearDown() override
    {
        gost::streebog::choose(gost::streebog::fastest());
        gost::streebog::chooseRounds(gost::streebog::fastestRounds());
    }
};

}  // namespace

INSTANTIATE_TEST_SUITE_P(Streebog, DigestOnEachImplementation, testing::ValuesIn(kStreebogPaths),
                         [](const testing::TestParamInfo<StreebogPath>& info) { return info.param.name; });

TEST_P(DigestOnEachImplementation, PublishedVectorsWholeAtEverySplitAndMisaligned)
{
    Context ctx;
    for (const auto& set : kVectorSets) {
        for (const auto& c : vectors(set.name)) {
            SCOPED_TRACE(std::string(set.name) + " " + c.value("name", ""));
            Bytes msg = hex(c.at("message").get<std::string>());
            std::string expected = c.at("digest").get<std::string>();
            EXPECT_EQ(hashInPieces(ctx, set.id, msg, {}), expected);
            EXPECT_EQ(hashOnce(set.id, msg), expected);
            // Splits run from 1 to size - 1; 0 and size would only repeat the whole message with
            // an empty piece. Messages of 0 or 1 byte have no split at all.
            for (size_t split = 1; split < msg.size(); ++split) {
                EXPECT_EQ(hashInPieces(ctx, set.id, msg, {split}), expected) << "split " << split;
            }
            // One spare byte in front moves the message to an address one past the start of the
            // allocation, so input that is not aligned for word loads is covered too.
            Bytes shifted(msg.size() + 1);
            std::copy(msg.begin(), msg.end(), shifted.begin() + 1);
            uint8_t out[64];
            crypt_hash(set.id, shifted.data() + 1, msg.size(), out);
            // The expected text has two hex digits per byte: 128 digits mean a digest of 64 bytes.
            EXPECT_EQ(toHex(out, expected.size() / 2), expected);
        }
    }
}

TEST_P(DigestOnEachImplementation, RandomMessagesMatchNettle)
{
    Context ctx;
    for (uint32_t seed = 0; seed < 40; ++seed) {
        // The lengths grow in steps of 37 from 0 to 39 * 37 = 1443, so the empty message is
        // included and the tail lengths vary from seed to seed.
        Bytes msg = pseudoRandom(seed * 37 % 1500, seed);
        Bytes cut = pseudoRandom(2, seed + 1000);
        std::vector<size_t> splits;
        if (!msg.empty()) {
            // The + 1 allows a cut at the very end, which makes the last piece empty. A single
            // byte reaches only offset 255, so the second cut is multiplied by 7 to reach up to
            // 1785 before the remainder is taken.
            size_t a = cut[0] % (msg.size() + 1), b = cut[1] * 7 % (msg.size() + 1);
            // hashInPieces needs ascending splits. Two equal cuts are allowed and give an empty
            // piece in the middle.
            splits = {std::min(a, b), std::max(a, b)};
        }
        SCOPED_TRACE("message of " + std::to_string(msg.size()) + " bytes");
        // Sized for the longest digest; the 32-byte ones below reuse its first half, so each
        // comparison has to come before the next digest call.
        uint8_t ref[64];
        streebog512_ctx s512;
        streebog512_init(&s512);
        streebog512_update(&s512, msg.size(), msg.data());
        streebog512_digest(&s512, 64, ref);
        EXPECT_EQ(hashInPieces(ctx, CRYPT_HASH_STREEBOG512, msg, splits), toHex(ref, 64));
        streebog256_ctx s256;
        streebog256_init(&s256);
        streebog256_update(&s256, msg.size(), msg.data());
        streebog256_digest(&s256, 32, ref);
        EXPECT_EQ(hashInPieces(ctx, CRYPT_HASH_STREEBOG256, msg, splits), toHex(ref, 32));
        gosthash94_ctx g;
        gosthash94_init(&g);
        gosthash94_update(&g, msg.size(), msg.data());
        gosthash94_digest(&g, 32, ref);
        EXPECT_EQ(hashInPieces(ctx, CRYPT_HASH_GOST94_TEST, msg, splits), toHex(ref, 32));
        gosthash94cp_ctx cp;
        gosthash94cp_init(&cp);
        gosthash94cp_update(&cp, msg.size(), msg.data());
        gosthash94cp_digest(&cp, 32, ref);
        EXPECT_EQ(hashInPieces(ctx, CRYPT_HASH_GOST94_CRYPTOPRO, msg, splits), toHex(ref, 32));
    }
}

TEST_P(DigestOnEachImplementation, CarryChainsAndLongRunsMatchNettle)
{
    // 0xFF blocks carry through every word of the checksum, and after a block of value 1 through words
    // whose sum is all ones; the long message is hashed mostly straight from the caller's buffer, in
    // runs of blocks that start at odd offsets.
    struct Case {
        const char* name;
        Bytes message;
        std::vector<size_t> splits;
    };
    // 337 bytes: five full blocks of 64 and a tail of 17, so the padded last block takes part in
    // the sum as well.
    const Bytes ones(64 * 5 + 17, 0xFF);
    const Bytes longMessage = pseudoRandom(100000, 77);
    Bytes oneThenOnes(64 * 3, 0xFF);
    std::fill(oneThenOnes.begin(), oneThenOnes.begin() + 64, 0);
    oneThenOnes[0] = 1;
    // Byte 32 opens the second 32-byte block of GOST R 34.11-94, so that digest sees two blocks of
    // value 1 before the 0xFF ones. In the 64-byte sum of Streebog a word of zero meets a word of
    // all ones and an incoming carry: 0 + (2^64 - 1) + 1 gives 0 and has to pass the carry on.
    oneThenOnes[32] = 1;
    // The last case cuts 100000 bytes into pieces of 63, 130, 49807, 49999 and 1: one byte short
    // of a block, then a piece that completes it and runs past two more, then long runs that begin
    // with a partly filled block.
    const Case cases[] = {
        {"0xFF blocks whole", ones, {}},
        {"0xFF blocks split inside blocks", ones, {1, 130}},
        {"0xFF full blocks only", Bytes(64 * 4, 0xFF), {64}},
        {"blocks of value 1, then 0xFF blocks", oneThenOnes, {}},
        {"100000 bytes whole", longMessage, {}},
        {"100000 bytes in uneven pieces", longMessage, {63, 64 * 3 + 1, 50000, 99999}},
    };
    Context ctx;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        uint8_t ref[64];
        streebog512_ctx s512;
        streebog512_init(&s512);
        streebog512_update(&s512, c.message.size(), c.message.data());
        streebog512_digest(&s512, 64, ref);
        EXPECT_EQ(hashInPieces(ctx, CRYPT_HASH_STREEBOG512, c.message, c.splits), toHex(ref, 64));
        streebog256_ctx s256;
        streebog256_init(&s256);
        streebog256_update(&s256, c.message.size(), c.message.data());
        streebog256_digest(&s256, 32, ref);
        EXPECT_EQ(hashInPieces(ctx, CRYPT_HASH_STREEBOG256, c.message, c.splits), toHex(ref, 32));
        gosthash94cp_ctx cp;
        gosthash94cp_init(&cp);
        gosthash94cp_update(&cp, c.message.size(), c.message.data());
        gosthash94cp_digest(&cp, 32, ref);
        EXPECT_EQ(hashInPieces(ctx, CRYPT_HASH_GOST94_CRYPTOPRO, c.message, c.splits), toHex(ref, 32));
    }
}

TEST(Digest, SizeQueryShortBufferAndUnknownId)
{
    Context ctx;
    crypt_digest* d = nullptr;
    // An unknown id and a missing context have different error codes, so a caller can tell them
    // apart.
    EXPECT_EQ(crypt_digest_new(ctx, 4, &d), CRYPT_BAD_ALG);
    EXPECT_EQ(crypt_digest_new(nullptr, 1, &d), CRYPT_BAD_ARGS);
    auto digest = newDigest(ctx, CRYPT_HASH_STREEBOG256);
    EXPECT_EQ(crypt_digest_get_type(digest.get()), CRYPT_HASH_STREEBOG256);
    EXPECT_EQ(crypt_digest_get_type(nullptr), 0u);
    ASSERT_EQ(crypt_digest_init(digest.get()), CRYPT_OK);
    size_t len = 0;
    // A null buffer only asks for the size: len becomes 32 and the digest stays open, which the
    // later calls depend on.
    EXPECT_EQ(crypt_digest_final(digest.get(), nullptr, &len), CRYPT_OK);
    EXPECT_EQ(len, 32u);
    uint8_t out[32];
    // One byte too few is refused, but len is raised to the 32 bytes needed and the state is kept.
    // The next call can therefore pass the same len and succeed.
    len = 31;
    EXPECT_EQ(crypt_digest_final(digest.get(), out, &len), CRYPT_INVALID_LENGTH);
    EXPECT_EQ(len, 32u);
    EXPECT_EQ(crypt_digest_final(digest.get(), out, &len), CRYPT_OK);
    // No update was made, so the result has to be the hash of the empty message, untouched by the
    // two earlier final calls.
    EXPECT_EQ(toHex(out, 32), hashOnce(CRYPT_HASH_STREEBOG256, {}));
}

TEST(Digest, UpdateAfterFinalIsRefusedNotHashedFromWipedState)
{
    Context ctx;
    auto d = newDigest(ctx, CRYPT_HASH_STREEBOG512);
    uint8_t out[64];
    size_t len = sizeof(out);
    EXPECT_EQ(crypt_digest_final(d.get(), out, &len), CRYPT_NOT_INITIALIZED);  // never started
    ASSERT_EQ(crypt_digest_init(d.get()), CRYPT_OK);
    crypt_digest_update(d.get(), "abc", 3);
    ASSERT_EQ(crypt_digest_final(d.get(), out, &len), CRYPT_OK);
    // The result of this update is not looked at; the refusal shows in the next final, which has
    // to report the missing init and not return a digest.
    crypt_digest_update(d.get(), "abc", 3);
    EXPECT_EQ(crypt_digest_final(d.get(), out, &len), CRYPT_NOT_INITIALIZED);
    ASSERT_EQ(crypt_digest_init(d.get()), CRYPT_OK);  // a restart makes it usable again
    crypt_digest_update(d.get(), "abc", 3);
    ASSERT_EQ(crypt_digest_final(d.get(), out, &len), CRYPT_OK);
    // Equal to a fresh hash of "abc", so neither the finished message nor the refused update left
    // anything behind in the restarted state.
    EXPECT_EQ(toHex(out, 64), hashOnce(CRYPT_HASH_STREEBOG512, {'a', 'b', 'c'}));
}

TEST(Digest, DuplicateContinuesIndependently)
{
    Context ctx;
    Bytes msg = pseudoRandom(300, 5);
    auto d = newDigest(ctx, CRYPT_HASH_GOST94_CRYPTOPRO);
    crypt_digest_init(d.get());
    // 100 bytes are three blocks of 32 and 4 bytes over, so the duplicate has to carry the partly
    // filled block as well as the chaining state.
    crypt_digest_update(d.get(), msg.data(), 100);
    crypt_digest* copy = nullptr;
    EXPECT_EQ(crypt_digest_dup(d.get(), nullptr), CRYPT_BAD_ARGS);
    ASSERT_EQ(crypt_digest_dup(d.get(), &copy), CRYPT_OK);
    // Takes ownership of the copy right away; the raw pointer is used further but must not be
    // freed by hand.
    DigestPtr copied(copy);
    crypt_digest_update(copy, msg.data() + 100, 200);
    uint8_t out[32];
    size_t len = 32;
    ASSERT_EQ(crypt_digest_final(copy, out, &len), CRYPT_OK);
    EXPECT_EQ(toHex(out, 32), hashOnce(CRYPT_HASH_GOST94_CRYPTOPRO, msg));
    // The original is finished after the copy took 200 more bytes. It still has to give the hash
    // of its own first 100, which fails if the two share a buffer or a counter.
    ASSERT_EQ(crypt_digest_final(d.get(), out, &len), CRYPT_OK);
    EXPECT_EQ(toHex(out, 32), hashOnce(CRYPT_HASH_GOST94_CRYPTOPRO, Bytes(msg.begin(), msg.begin() + 100)));
}

namespace {

struct HmacDeleter {
    void operator()(crypt_hmac* h) const { crypt_hmac_free(h); }
};
using HmacPtr = std::unique_ptr<crypt_hmac, HmacDeleter>;

// Computes the MAC in two updates. split must not exceed the message size, as the length of the
// second piece is an unsigned difference; either piece may be empty.
std::string ourHmac(crypt_ctx* ctx, unsigned id, const Bytes& key, const Bytes& msg, size_t split)
{
    crypt_hmac* raw = nullptr;
    EXPECT_EQ(crypt_hmac_new(ctx, id, &raw), CRYPT_OK);
    // Owns the handle from here on, while raw stays in use as a plain alias.
    HmacPtr h(raw);
    EXPECT_EQ(crypt_hmac_init(raw, key.data(), key.size()), CRYPT_OK);
    crypt_hmac_update(raw, msg.data(), split);
    crypt_hmac_update(raw, msg.data() + split, msg.size() - split);
    uint8_t out[64];
    size_t len = sizeof(out);
    EXPECT_EQ(crypt_hmac_final(raw, out, &len), CRYPT_OK);
    return toHex(out, len);
}

std::string gcryptHmac(int algo, const Bytes& key, const Bytes& msg)
{
    gcry_mac_hd_t hd;
    EXPECT_EQ(gcry_mac_open(&hd, algo, 0, nullptr), 0u);
    EXPECT_EQ(gcry_mac_setkey(hd, key.data(), key.size()), 0u);
    gcry_mac_write(hd, msg.data(), msg.size());
    uint8_t out[64];
    // Holds the capacity on entry; gcry_mac_read sets it to the length of the MAC, so no table of
    // sizes is needed here.
    size_t len = sizeof(out);
    EXPECT_EQ(gcry_mac_read(hd, out, &len), 0u);
    gcry_mac_close(hd);
    return toHex(out, len);
}

// The nettle functions are template arguments, so each instantiation is an ordinary function of
// key and message. That gives contexts of different types one signature, which the nettle pointer
// of the table below can hold.
template <class Ctx, void (*setKey)(Ctx*, size_t, const uint8_t*),
          void (*update)(Ctx*, size_t, const uint8_t*), void (*digest)(Ctx*, size_t, uint8_t*), size_t size>
std::string nettleHmac(const Bytes& key, const Bytes& msg)
{
    Ctx hmac;
    setKey(&hmac, key.size(), key.data());
    update(&hmac, msg.size(), msg.data());
    uint8_t out[size];
    digest(&hmac, size, out);
    return toHex(out, size);
}

// One digest's HMAC here and in both reference libraries.
struct HmacReference {
    // blockSize is the input block of the digest in bytes, not its output size: Streebog-256 has
    // 64 and a 32-byte digest. The test of keys around one block derives its key lengths from it.
    const char* name;
    unsigned id;
    size_t blockSize;
    int gcryptAlgo;
    std::string (*nettle)(const Bytes& key, const Bytes& msg);
};

const HmacReference kHmacReferences[] = {
    {"Streebog-256", CRYPT_HASH_STREEBOG256, 64, GCRY_MAC_HMAC_STRIBOG256,
     nettleHmac<hmac_streebog256_ctx, hmac_streebog256_set_key, hmac_streebog256_update,
                hmac_streebog256_digest, 32>},
    {"Streebog-512", CRYPT_HASH_STREEBOG512, 64, GCRY_MAC_HMAC_STRIBOG512,
     nettleHmac<hmac_streebog512_ctx, hmac_streebog512_set_key, hmac_streebog512_update,
                hmac_streebog512_digest, 64>},
    {"GOST R 34.11-94 CryptoPro", CRYPT_HASH_GOST94_CRYPTOPRO, 32, GCRY_MAC_HMAC_GOSTR3411_CP,
     nettleHmac<hmac_gosthash94cp_ctx, hmac_gosthash94cp_set_key, hmac_gosthash94cp_update,
                hmac_gosthash94cp_digest, 32>},
    {"GOST R 34.11-94 test parameters", CRYPT_HASH_GOST94_TEST, 32, GCRY_MAC_HMAC_GOSTR3411_94,
     nettleHmac<hmac_gosthash94_ctx, hmac_gosthash94_set_key, hmac_gosthash94_update, hmac_gosthash94_digest,
                32>},
};

}  // namespace

TEST(Hmac, PublishedVectors)
{
    Context ctx;
    for (auto [name, id] : {std::pair{"hmac_gostr3411_2012_256", CRYPT_HASH_STREEBOG256},
                            std::pair{"hmac_gostr3411_2012_512", CRYPT_HASH_STREEBOG512}}) {
        for (const auto& c : vectors(name)) {
            Bytes key = hex(c.at("key").get<std::string>());
            Bytes msg = hex(c.at("message").get<std::string>());
            // Halving the message sends it through two updates, so the published MAC also covers
            // continued input.
            EXPECT_EQ(ourHmac(ctx, id, key, msg, msg.size() / 2), c.at("mac").get<std::string>()) << name;
        }
    }
}

TEST(Hmac, RandomKeysAndMessagesMatchLibgcrypt)
{
    Context ctx;
    struct Pair {
        unsigned id;
        int algo;
    };
    const Pair pairs[] = {{CRYPT_HASH_STREEBOG256, GCRY_MAC_HMAC_STRIBOG256},
                          {CRYPT_HASH_STREEBOG512, GCRY_MAC_HMAC_STRIBOG512},
                          {CRYPT_HASH_GOST94_CRYPTOPRO, GCRY_MAC_HMAC_GOSTR3411_CP}};
    for (uint32_t seed = 0; seed < 12; ++seed) {
        // keys of 1 to 78 bytes, shorter and longer (hashed first) than the blocks of 32 and 64 bytes;
        // keys of exactly one block are the next test's
        Bytes key = pseudoRandom(1 + seed * 11 % 80, seed);
        // Lengths from 0 to 11 * 53 = 583, so the first round authenticates an empty message.
        Bytes msg = pseudoRandom(seed * 53 % 700, seed + 50);
        for (const auto& p : pairs) {
            SCOPED_TRACE("id " + std::to_string(p.id) + " key " + std::to_string(key.size()));
            EXPECT_EQ(ourHmac(ctx, p.id, key, msg, msg.size() / 3), gcryptHmac(p.algo, key, msg));
        }
    }
}

// A key of exactly one block is taken as it is, and only a longer one is hashed first: each
// digest with keys of one block, one byte less and one byte more.
TEST(Hmac, KeysAroundOneBlockMatchLibgcryptAndNettle)
{
    Context ctx;
    const Bytes msg = pseudoRandom(100, 7);
    for (const auto& reference : kHmacReferences) {
        // For Streebog these are keys of 63, 64 and 65 bytes, for GOST R 34.11-94 keys of 31, 32
        // and 33.
        for (const size_t keyLen : {reference.blockSize - 1, reference.blockSize, reference.blockSize + 1}) {
            SCOPED_TRACE(std::string(reference.name) + ", key of " + std::to_string(keyLen) + " bytes");
            // The length doubles as the seed, so the three keys are unrelated bytes and not
            // prefixes of one another.
            const Bytes key = pseudoRandom(keyLen, static_cast<uint32_t>(keyLen));
            const std::string ours = ourHmac(ctx, reference.id, key, msg, msg.size() / 2);
            // Checking against two libraries separately names the one that disagrees.
            EXPECT_EQ(ours, gcryptHmac(reference.gcryptAlgo, key, msg)) << "libgcrypt";
            EXPECT_EQ(ours, reference.nettle(key, msg)) << "nettle";
        }
    }
}

TEST(Hmac, StateAndArgumentChecks)
{
    Context ctx;
    crypt_hmac* raw = nullptr;
    ASSERT_EQ(crypt_hmac_new(ctx, CRYPT_HASH_STREEBOG256, &raw), CRYPT_OK);
    HmacPtr h(raw);
    // raw is passed again as the out-parameter and may change, so the calls below go through h,
    // which owns the first object.
    EXPECT_EQ(crypt_hmac_new(ctx, 9, &raw), CRYPT_BAD_ALG);
    uint8_t out[32];
    size_t len = sizeof(out);
    EXPECT_EQ(crypt_hmac_final(h.get(), out, &len), CRYPT_NOT_INITIALIZED);
    // An empty key is refused by its length even with a valid pointer, and a null pointer with a
    // length counts as a bad argument. Neither call may start the MAC.
    EXPECT_EQ(crypt_hmac_init(h.get(), out, 0), CRYPT_INVALID_LENGTH);
    EXPECT_EQ(crypt_hmac_init(h.get(), nullptr, 3), CRYPT_BAD_ARGS);
    // One byte more than the 64-byte block, so the key is hashed first and the duplicate has to
    // inherit the state made from the hashed key.
    Bytes key = pseudoRandom(65, 3);
    ASSERT_EQ(crypt_hmac_init(h.get(), key.data(), key.size()), CRYPT_OK);
    crypt_hmac* copy = nullptr;
    // Duplicated after init, so the copy is already keyed and can be finished without an init of
    // its own.
    ASSERT_EQ(crypt_hmac_dup(h.get(), &copy), CRYPT_OK);
    HmacPtr copied(copy);
    EXPECT_EQ(crypt_hmac_get_type(copy), CRYPT_HASH_STREEBOG256);
    // As with the digests, a short buffer is refused, len is set to the 32 bytes needed, and the
    // state survives for the retry.
    len = 31;
    EXPECT_EQ(crypt_hmac_final(copy, out, &len), CRYPT_INVALID_LENGTH);
    EXPECT_EQ(len, 32u);
    ASSERT_EQ(crypt_hmac_final(copy, out, &len), CRYPT_OK);
    EXPECT_EQ(toHex(out, 32), gcryptHmac(GCRY_MAC_HMAC_STRIBOG256, key, {}));
    // A successful final ends the MAC; another needs a new init.
    EXPECT_EQ(crypt_hmac_final(copy, out, &len), CRYPT_NOT_INITIALIZED);
}

TEST(DigestAllocation, EveryFailureGivesNoMemoryWithoutLeaks)
{
    // Here the checks inside the helper are the test: each failed attempt must report
    // CRYPT_NO_MEMORY and give its blocks back. The number of allocations it returns is not
    // compared.
    checkEveryAllocationFailure(
        [](crypt_ctx* ctx, void** out) {
            return crypt_digest_new(ctx, CRYPT_HASH_STREEBOG512, reinterpret_cast<crypt_digest**>(out));
        },
        [](void* d) { crypt_digest_free(static_cast<crypt_digest*>(d)); });
    // Creating and duplicating together make 4 allocations, so failures are forced at k = 1 to 4
    // and the attempt with k = 5 succeeds. A change in how many blocks an HMAC object takes
    // changes this number.
    EXPECT_EQ(checkEveryAllocationFailure(
                  [](crypt_ctx* ctx, void** out) {
                      crypt_hmac* h = nullptr;
                      int rc = crypt_hmac_new(ctx, CRYPT_HASH_GOST94_TEST, &h);
                      if (rc != CRYPT_OK) {
                          return rc;
                      }
                      crypt_hmac* copy = nullptr;
                      rc = crypt_hmac_dup(h, &copy);
                      // The original is freed whether or not the duplication worked. Otherwise its
                      // blocks would still be live when the helper compares the count with the one
                      // taken before the call; on success only the copy is left for the release
                      // function.
                      crypt_hmac_free(h);
                      *out = copy;
                      return rc;
                  },
                  [](void* h) { crypt_hmac_free(static_cast<crypt_hmac*>(h)); }),
              4);
}
