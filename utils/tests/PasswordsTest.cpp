/*
 * Checks the generators of passwords and numeric codes. Their output is random, so each test
 * repeats the call: rules that hold for every result are checked in each round, while variety is
 * judged on what all rounds together produced. The password tests sort characters with classOf(),
 * either counting them per class or noting which classes turn up at each position.
 */
#include "utils/Passwords.h"

#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <set>
#include <vector>

namespace {

// Class of a character: 0 digit, 1 lower, 2 upper, 3 punctuation other than '-' and '=', -1 other.
int classOf(char c)
{
    // The ctype functions are undefined for negative values other than EOF, which a plain char may
    // hold.
    const auto u = static_cast<unsigned char>(c);
    if (std::isdigit(u))
        return 0;
    if (std::islower(u))
        return 1;
    if (std::isupper(u))
        return 2;
    if (u < 0x80 && std::ispunct(u) && c != '-' && c != '=')
        return 3;
    return -1;
}

std::array<int, 4> classCounts(const SecureString& password)
{
    std::array<int, 4> counts{};
    for (char c : password) {
        const int k = classOf(c);
        EXPECT_GE(k, 0) << "unexpected character " << int(c);
        // A character of no class is reported above and left out here, as -1 would index outside
        // the array.
        if (k >= 0)
            ++counts[static_cast<std::size_t>(k)];
    }
    return counts;
}

}  // namespace

TEST(GeneratePassword, classCountsFollowTheLength)
{
    // The length is divided evenly and the remainder goes to the first classes: 10 gives 2 each
    // and 2 over, hence 3, 3, 2, 2.
    const struct {
        std::size_t length;
        std::array<int, 4> counts;
    } cases[] = {
        {0, {0, 0, 0, 0}}, {1, {1, 0, 0, 0}}, {4, {1, 1, 1, 1}}, {10, {3, 3, 2, 2}}, {64, {16, 16, 16, 16}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        for (int round = 0; round < 20; ++round) {
            const SecureString password = generatePassword(c.length);
            ASSERT_EQ(password.size(), c.length);
            EXPECT_EQ(classCounts(password), c.counts);
        }
    }
}

TEST(GeneratePassword, everySpecialCharacterOccursAndPositionsAreShuffled)
{
    // 30 special characters: the 32 ASCII punctuation marks without '-' and '='.
    std::set<char> specials;
    // Four characters are one of each class, drawn in class order: there a shuffle that never
    // leaves a character in its place would never show a class at its own position.
    for (const std::size_t length : {std::size_t{8}, std::size_t{4}}) {
        SCOPED_TRACE(length);
        std::vector<std::set<int>> classesAtPosition(length);
        for (int round = 0; round < 400; ++round) {
            const SecureString password = generatePassword(length);
            for (std::size_t i = 0; i < password.size(); ++i) {
                // An unexpected character would add -1 as a fifth class and fail the size check
                // below.
                classesAtPosition[i].insert(classOf(password[i]));
                if (classOf(password[i]) == 3)
                    specials.insert(password[i]);
            }
        }
        for (std::size_t i = 0; i < classesAtPosition.size(); ++i)
            EXPECT_EQ(classesAtPosition[i].size(), 4u) << "position " << i;
    }
    EXPECT_EQ(specials.size(), 30u);
}

TEST(GenerateNumericCode, fourGroupsOfThreeDigits)
{
    std::set<std::string> seen;
    for (int round = 0; round < 50; ++round) {
        const std::string code = generateNumericCode();
        ASSERT_EQ(code.size(), 15u);
        // Indexes 3, 7 and 11 hold the dashes, so 12 digits and 3 dashes make up the 15
        // characters.
        for (std::size_t i = 0; i < code.size(); ++i)
            EXPECT_TRUE(i % 4 == 3 ? code[i] == '-' : std::isdigit(static_cast<unsigned char>(code[i]))) << code;
        seen.insert(code);
    }
    // Allows up to four repeats in 50 codes; a generator stuck on a few values fails.
    EXPECT_GT(seen.size(), 45u);
}
