// The vector block cores against the portable (table) ones on pseudo-random keys, masks and blocks:
// every key schedule, both directions, the MAC transform and the multi-block entry points, and keys
// set under one implementation used by the other; and the choice between the implementations.

#include "CryptTest.h"
#include "gost89.h"
#include "implementation.h"
#include "kuznyechik.h"
#include "streebog.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

using namespace CryptTest;
using gost::Implementation;

namespace gost::streebog {

void PrintTo(TableRounds rounds, std::ostream* os)
{
    switch (rounds) {
    case TableRounds::cxx:
        *os << "the C++ rounds";
        return;
    case TableRounds::assembly:
        *os << "the assembly rounds";
        return;
    }
    *os << "rounds " << static_cast<int>(rounds);
}

}  // namespace gost::streebog

namespace {

// Runs `f` with the block cores on `implementation`, then puts the fastest back.
template <class F>
auto on(Implementation implementation, F f)
{
    gost::cores::choose(implementation);
    auto result = f();
    gost::cores::choose(gost::cores::fastest());
    return result;
}

class BlockCoreImplementations : public testing::Test {
protected:
    void SetUp() override
    {
        if (!gost::cores::available(Implementation::vector)) {
            GTEST_SKIP() << "this processor lacks what the vector implementation needs";
        }
    }
};

template <class T>
Bytes bytesOf(const T& object)
{
    const auto* p = reinterpret_cast<const uint8_t*>(&object);
    return Bytes(p, p + sizeof(T));
}

using KuzBlocks = std::vector<gost::kuz::Block>;

KuzBlocks kuzBlocks(size_t count, uint32_t seed)
{
    Bytes b = pseudoRandom(16 * count, seed);
    KuzBlocks blocks(count);
    if (count) {
        std::memcpy(blocks.data(), b.data(), b.size());
    }
    return blocks;
}

gost::kuz::MaskedKey kuzMaskedKey(Implementation implementation, const Bytes& key, const Bytes& masks)
{
    return on(implementation, [&] {
        gost::kuz::MaskedKey k{};
        gost::kuz::setMaskedKey(k, key.data(), masks.data());
        return k;
    });
}

// Both directions, one block and many, in place and apart.
Bytes kuzOutputs(Implementation implementation, const gost::kuz::MaskedKey& key, const KuzBlocks& input)
{
    return on(implementation, [&] {
        Bytes out;
        KuzBlocks encrypted(input.size()), decrypted(input.size());
        gost::kuz::encryptBlocks(key, input.data(), encrypted.data(), input.size());
        gost::kuz::decryptBlocks(key, input.data(), decrypted.data(), input.size());
        KuzBlocks inPlace = input;
        gost::kuz::encryptBlocks(key, inPlace.data(), inPlace.data(), inPlace.size());
        for (const auto* set : {&encrypted, &decrypted, &inPlace}) {
            for (const auto& b : *set) {
                Bytes v = bytesOf(b);
                out.insert(out.end(), v.begin(), v.end());
            }
        }
        for (const auto& b : input) {
            uint8_t one[16], back[16];
            gost::kuz::encrypt(key, reinterpret_cast<const uint8_t*>(b.w), one);
            out.insert(out.end(), one, one + 16);
            gost::kuz::decrypt(key, reinterpret_cast<const uint8_t*>(b.w), back);
            out.insert(out.end(), back, back + 16);
        }
        return out;
    });
}

}  // namespace

TEST_F(BlockCoreImplementations, KuznyechikKeySchedulesAgree)
{
    for (uint32_t seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE(seed);
        Bytes key = pseudoRandom(32, seed);
        Bytes masks = pseudoRandom(gost::kuz::kMaskBytes, seed + 1000);
        auto portable = kuzMaskedKey(Implementation::portable, key, masks);
        auto vector = kuzMaskedKey(Implementation::vector, key, masks);
        EXPECT_EQ(bytesOf(vector), bytesOf(portable));
        // A later key change keeps the masks (null) and must keep agreeing.
        Bytes next = pseudoRandom(32, seed + 2000);
        on(Implementation::portable, [&] { gost::kuz::setMaskedKey(portable, next.data(), nullptr); return 0; });
        on(Implementation::vector, [&] { gost::kuz::setMaskedKey(vector, next.data(), nullptr); return 0; });
        EXPECT_EQ(bytesOf(vector), bytesOf(portable));

        auto plain = [&](Implementation implementation) {
            return on(implementation, [&] {
                gost::kuz::PlainKey k{};
                gost::kuz::setPlainKey(k, key.data());
                uint8_t out[16];
                gost::kuz::encryptPlain(k, masks.data(), out);
                Bytes all = bytesOf(k);
                all.insert(all.end(), out, out + 16);
                return all;
            });
        };
        EXPECT_EQ(plain(Implementation::vector), plain(Implementation::portable));
    }
}

TEST_F(BlockCoreImplementations, KuznyechikBlocksAgreeForEveryCount)
{
    Bytes key = pseudoRandom(32, 5);
    auto masked = kuzMaskedKey(Implementation::portable, key, pseudoRandom(gost::kuz::kMaskBytes, 6));
    for (size_t count = 0; count <= 41; ++count) {
        SCOPED_TRACE(count);
        KuzBlocks input = kuzBlocks(count, static_cast<uint32_t>(100 + count));
        Bytes portable = kuzOutputs(Implementation::portable, masked, input);
        EXPECT_EQ(toHex(kuzOutputs(Implementation::vector, masked, input)), toHex(portable));
        // decryption undoes encryption under the vector path
        KuzBlocks encrypted(count), back(count);
        on(Implementation::vector, [&] {
            gost::kuz::encryptBlocks(masked, input.data(), encrypted.data(), count);
            gost::kuz::decryptBlocks(masked, encrypted.data(), back.data(), count);
            return 0;
        });
        EXPECT_EQ(toHex(reinterpret_cast<const uint8_t*>(back.data()), 16 * count),
                  toHex(reinterpret_cast<const uint8_t*>(input.data()), 16 * count));
    }
}

TEST_F(BlockCoreImplementations, KuznyechikLinearMapsAgree)
{
    // The standard's transformations stay the reference; the vector L^-1 and LS enter the key
    // schedule, so a key set under each must equal the other for keys with every byte value.
    for (uint32_t v = 0; v < 256; v += 15) {
        Bytes key(32, static_cast<uint8_t>(v));
        Bytes masks(gost::kuz::kMaskBytes, static_cast<uint8_t>(255 - v));
        EXPECT_EQ(bytesOf(kuzMaskedKey(Implementation::vector, key, masks)),
                  bytesOf(kuzMaskedKey(Implementation::portable, key, masks)));
    }
}

namespace {

struct G89Case {
    gost::g89::Expanded table;
    gost::g89::MaskedKey key;
    uint32_t words[8];
};

G89Case g89Case(gost::g89::SboxSet set, uint32_t seed)
{
    G89Case c{};
    gost::g89::expand(gost::g89::sbox(set), c.table);
    Bytes key = pseudoRandom(32, seed);
    for (int i = 0; i < 8; ++i) {
        c.words[i] = gost::g89::loadLittle(key.data() + 4 * i);
    }
    gost::g89::setMaskedKey(c.key, c.words, pseudoRandom(gost::g89::kMaskBytes, seed + 1).data());
    return c;
}

// Every entry point over the same halves: single blocks each way, the MAC transform, the multi-block
// calls, and the plain-key step of GOST R 34.11-94 over each group of four, every block under a key
// of its own.
std::vector<uint32_t> g89Outputs(Implementation implementation, const G89Case& c, const std::vector<uint32_t>& n1,
                                 const std::vector<uint32_t>& n2)
{
    return on(implementation, [&] {
        std::vector<uint32_t> out;
        for (size_t i = 0; i < n1.size(); ++i) {
            uint32_t a = n1[i], b = n2[i];
            gost::g89::encryptWords(c.table, c.key, a, b);
            out.insert(out.end(), {a, b});
            a = n1[i], b = n2[i];
            gost::g89::decryptWords(c.table, c.key, a, b);
            out.insert(out.end(), {a, b});
            a = n1[i], b = n2[i];
            gost::g89::macWords(c.table, c.key, a, b);
            out.insert(out.end(), {a, b});
        }
        for (auto run : {gost::g89::encryptBlocks, gost::g89::decryptBlocks}) {
            std::vector<uint32_t> a = n1, b = n2;
            run(c.table, c.key, a.data(), b.data(), a.size());
            out.insert(out.end(), a.begin(), a.end());
            out.insert(out.end(), b.begin(), b.end());
        }
        for (size_t i = 0; i + 4 <= n1.size(); i += 4) {
            uint32_t keys[4][8], a[4], b[4];
            for (int l = 0; l < 4; ++l) {
                for (int w = 0; w < 8; ++w) {
                    keys[l][w] = c.words[w] ^ (0x9E3779B9u * static_cast<uint32_t>(l));
                }
                a[l] = n1[i + l], b[l] = n2[i + l];
            }
            gost::g89::encryptPlain4(c.table, keys, a, b);
            out.insert(out.end(), std::begin(a), std::end(a));
            out.insert(out.end(), std::begin(b), std::end(b));
        }
        return out;
    });
}

}  // namespace

TEST_F(BlockCoreImplementations, Gost89EveryEntryPointAgreesForEverySboxSetAndCount)
{
    using gost::g89::SboxSet;
    for (SboxSet set : {SboxSet::Test94, SboxSet::CryptoProHash94, SboxSet::Z, SboxSet::A, SboxSet::B, SboxSet::C,
                        SboxSet::D}) {
        for (size_t count : {0, 1, 3, 4, 15, 16, 17, 31, 32, 33, 47, 64, 71}) {
            SCOPED_TRACE(testing::Message() << "set " << int(set) << " count " << count);
            G89Case c = g89Case(set, static_cast<uint32_t>(10 * count + int(set)));
            Bytes halves = pseudoRandom(8 * count, static_cast<uint32_t>(500 + count));
            std::vector<uint32_t> n1(count), n2(count);
            for (size_t i = 0; i < count; ++i) {
                n1[i] = gost::g89::loadLittle(halves.data() + 8 * i);
                n2[i] = gost::g89::loadLittle(halves.data() + 8 * i + 4);
            }
            EXPECT_EQ(g89Outputs(Implementation::vector, c, n1, n2), g89Outputs(Implementation::portable, c, n1, n2));
        }
    }
}

TEST(BlockCoreChoice, PortableIsAlwaysAvailableAndTheFastestIsChosenByDefault)
{
    EXPECT_TRUE(gost::cores::available(Implementation::portable));
    EXPECT_EQ(gost::cores::fastest() == Implementation::vector, gost::vectorUnitsPresent());
    EXPECT_EQ(gost::cores::vectorChosen(), gost::cores::fastest() == Implementation::vector);
}

namespace {

// Each of the library's implementation choices: its two forms of choose and what it has chosen.
struct Chooser {
    const char* name;
    bool (*chooseOnThisProcessor)(Implementation);
    bool (*chooseWithVectorUnits)(Implementation, bool);
    Implementation (*chosen)();
    Implementation (*fastest)();
};

Implementation coresChosen()
{
    return gost::cores::vectorChosen() ? Implementation::vector : Implementation::portable;
}

Implementation streebogChosen()
{
    gost::streebog::State s;
    gost::streebog::start(s, true);
    return s.implementation;
}

const Chooser kChoosers[] = {
    {"block cores", gost::cores::choose, gost::cores::choose, coresChosen, gost::cores::fastest},
    {"Streebog", gost::streebog::choose, gost::streebog::choose, streebogChosen, gost::streebog::fastest},
};

}  // namespace

// A path the processor lacks is refused and the choice kept: taking it would stop the process at
// the next call (an illegal instruction). Values outside the enumeration are refused everywhere.
TEST(ImplementationChoice, RefusesAPathTheProcessorLacks)
{
    for (const auto& chooser : kChoosers) {
        SCOPED_TRACE(chooser.name);
        ASSERT_TRUE(chooser.chooseWithVectorUnits(Implementation::portable, false));
        EXPECT_FALSE(chooser.chooseWithVectorUnits(Implementation::vector, false));
        EXPECT_EQ(chooser.chosen(), Implementation::portable);
        EXPECT_FALSE(chooser.chooseWithVectorUnits(static_cast<Implementation>(2), true));
        EXPECT_EQ(chooser.chosen(), Implementation::portable);
        // With the units the vector path is taken (and left again before any call could run it).
        EXPECT_TRUE(chooser.chooseWithVectorUnits(Implementation::vector, true));
        EXPECT_EQ(chooser.chosen(), Implementation::vector);
        EXPECT_TRUE(chooser.chooseWithVectorUnits(Implementation::portable, true));
        EXPECT_EQ(chooser.chosen(), Implementation::portable);
        // This processor: the vector path exactly when it has the units.
        const bool vectorUnits = gost::vectorUnitsPresent();
        EXPECT_EQ(chooser.chooseOnThisProcessor(Implementation::vector), vectorUnits);
        EXPECT_EQ(chooser.chosen(), vectorUnits ? Implementation::vector : Implementation::portable);
        EXPECT_TRUE(chooser.chooseOnThisProcessor(chooser.fastest()));
    }
}

// Streebog's table rounds: the assembly is taken exactly where it is built and the processor has
// AVX, or its first VEX instruction would stop the process; other values are refused and the
// choice kept. By default the library runs the rounds fasterRoundsOn names for this processor.
TEST(ImplementationChoice, StreebogRoundsRefuseWhatTheProcessorLacks)
{
    using gost::streebog::TableRounds;
    const auto chosenRounds = [] {
        gost::streebog::State s;
        gost::streebog::start(s, true);
        return s.rounds;
    };
    ASSERT_TRUE(gost::streebog::chooseRounds(TableRounds::cxx));
    EXPECT_EQ(chosenRounds(), TableRounds::cxx);
    EXPECT_FALSE(gost::streebog::chooseRounds(static_cast<TableRounds>(2)));
    EXPECT_EQ(chosenRounds(), TableRounds::cxx);
#if defined(__x86_64__)
    const bool assembly = __builtin_cpu_supports("avx");
#else
    const bool assembly = false;
#endif
    EXPECT_EQ(gost::streebog::roundsAvailable(TableRounds::assembly), assembly);
    EXPECT_EQ(gost::streebog::chooseRounds(TableRounds::assembly), assembly);
    EXPECT_EQ(chosenRounds(), assembly ? TableRounds::assembly : TableRounds::cxx);
    const TableRounds faster =
        gost::streebog::fasterRoundsOn(gost::processorVendor(), gost::vectorUnitsPresent());
    EXPECT_EQ(gost::streebog::fastestRounds(), assembly ? faster : TableRounds::cxx);
    EXPECT_TRUE(gost::streebog::chooseRounds(gost::streebog::fastestRounds()));
}

// The assembly rounds by default only on processors of AMD's design without the vector units; the
// C++ rounds ran faster on an Intel Xeon and on an AMD EPYC with the vector units, and are the
// choice for makers the library does not know. The name must match exactly.
TEST(ImplementationChoice, StreebogRoundsFollowTheProcessorsMaker)
{
    using gost::streebog::TableRounds;
    struct Case {
        const char* vendor;
        bool vectorUnits;
        TableRounds rounds;
    };
    const Case cases[] = {
        {"AuthenticAMD", false, TableRounds::assembly}, {"HygonGenuine", false, TableRounds::assembly},
        {"AuthenticAMD", true, TableRounds::cxx},       {"HygonGenuine", true, TableRounds::cxx},
        {"GenuineIntel", false, TableRounds::cxx},      {"GenuineIntel", true, TableRounds::cxx},
        {"CentaurHauls", false, TableRounds::cxx},      {"  Shanghai  ", false, TableRounds::cxx},
        {"authenticamd", false, TableRounds::cxx},      {"AuthenticAMD ", false, TableRounds::cxx},
        {"", false, TableRounds::cxx},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.vendor + "\"" + (c.vectorUnits ? " with" : " without") +
                     " the vector units");
        EXPECT_EQ(gost::streebog::fasterRoundsOn(c.vendor, c.vectorUnits), c.rounds);
    }
}

// The maker's name is read from the processor itself: the one the kernel shows for it.
TEST(ImplementationChoice, ProcessorVendorIsTheOneTheKernelShows)
{
#if defined(__x86_64__)
    std::ifstream cpuinfo("/proc/cpuinfo");
    ASSERT_TRUE(cpuinfo) << "/proc/cpuinfo cannot be read";
    std::string line;
    std::string shown;
    while (shown.empty() && std::getline(cpuinfo, line)) {
        if (line.rfind("vendor_id", 0) == 0) {
            shown = line.substr(line.find(':') + 2);
        }
    }
    ASSERT_FALSE(shown.empty()) << "/proc/cpuinfo has no vendor_id line";
    EXPECT_EQ(gost::processorVendor(), shown);
#else
    EXPECT_EQ(gost::processorVendor(), "");
#endif
}
