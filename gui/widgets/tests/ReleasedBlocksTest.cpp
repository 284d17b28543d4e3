// The memory searches of the scenario tests see an unwiped copy of a secret once it is released,
// whatever released it: a copy is left on purpose here and must be found.
#include "ReleasedBlocks.h"

#include "utils/SecureString.h"

#include <QByteArray>
#include <QString>

#include <gtest/gtest.h>
#include <testsupport/WritableMemory.h>

#include <cstring>
#include <string>
#include <string_view>

namespace {

template <typename T>
void escape(T& object)
{
    asm volatile("" : : "r"(&object) : "memory");
}

// More than a hold-back of the latest released blocks would keep: a copy released early in a
// scenario is still there at its end.
void releaseManySmallBlocks()
{
    for (int i = 0; i < 50000; ++i) {
        QByteArray block(40, 'b');
        escape(block);
    }
}

struct StrayCopy {
    const char* name;
    const char* secret;  // one of its own per case, read-only, so that no other case's copy counts
    // Makes a copy of the secret and releases it.
    void (*leave)(std::string_view secret);
    // How many copies the search must find: each form has its own count.
    int (*found)(const TestSupport::SecretCopies& copies);
};

int utf8(const TestSupport::SecretCopies& copies) { return copies.utf8; }
int utf16(const TestSupport::SecretCopies& copies) { return copies.utf16; }

const StrayCopy kStrayCopies[] = {
    {"stdString", "Zr8-stray-std-string-Kq2w",
     [](std::string_view secret) {
         std::string copy(secret);
         escape(copy);
     },
     utf8},
    {"byteArray", "Zr8-stray-byte-array-Kq2w",
     [](std::string_view secret) {
         QByteArray copy(secret.data(), int(secret.size()));
         escape(copy);
     },
     utf8},
    {"byteArrayBeforeManyReleases", "Zr8-stray-early-array-Kq2w",
     [](std::string_view secret) {
         {
             QByteArray copy(secret.data(), int(secret.size()));
             escape(copy);
         }
         releaseManySmallBlocks();
     },
     utf8},
    {"qString", "Zr8-stray-qstring-text-Kq2w",
     [](std::string_view secret) {
         QString copy = QString::fromLatin1(secret.data(), int(secret.size()));
         escape(copy);
     },
     utf16},
};

void PrintTo(const StrayCopy& copy, std::ostream* out) { *out << copy.name; }

class StrayCopyOfASecret : public testing::TestWithParam<StrayCopy> {};

}  // namespace

TEST_P(StrayCopyOfASecret, isFoundByTheMemorySearchOnceReleased)
{
    if (const char* why = TestSupport::whyMemoryCannotBeSearched())
        GTEST_SKIP() << why;
    const ScreenTest::ReleasedBlocksKept kept;
    const std::string_view secret = GetParam().secret;
    ASSERT_EQ(TestSupport::copiesInWritableMemory(secret).utf8, 0) << "only the read-only literal so far";
    GetParam().leave(secret);
    EXPECT_GE(GetParam().found(TestSupport::copiesInWritableMemory(secret)), 1);
}

INSTANTIATE_TEST_SUITE_P(EveryForm, StrayCopyOfASecret, testing::ValuesIn(kStrayCopies),
                         [](const testing::TestParamInfo<StrayCopy>& info) { return std::string(info.param.name); });

// The search finds only what was left: a copy wiped before its release is not there.
TEST(ReleasedBlocksKept, aWipedCopyIsNotFound)
{
    if (const char* why = TestSupport::whyMemoryCannotBeSearched())
        GTEST_SKIP() << why;
    const ScreenTest::ReleasedBlocksKept kept;
    static const char kSecret[] = "Zr8-wiped-secure-copy-Kq2w";
    {
        SecureString copy(kSecret, std::strlen(kSecret));
        escape(copy);
    }
    const TestSupport::SecretCopies copies = TestSupport::copiesInWritableMemory(kSecret);
    EXPECT_EQ(copies.utf8 + copies.utf16 + copies.spread, 0) << copies;
}
