/*
 * Generates random passwords and numeric codes. Passwords draw on the kernel's getrandom through
 * secureRandomBelow, both to pick characters and to shuffle them; the codes use a random_device of
 * their own.
 */
#include "utils/Passwords.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <utility>

namespace {

constexpr std::size_t kInlineCapacity = 15;  // the string's own buffer; longer ones go to the heap

// Digits, lower-case, upper-case, and every ASCII punctuation character except '-' and '='.
constexpr std::array<std::string_view, 4> kPasswordClasses{
    "0123456789",
    "abcdefghijklmnopqrstuvwxyz",
    "ABCDEFGHIJKLMNOPQRSTUVWXYZ",
    "~!@#$%^&*()_+`{}|[]\\:\";'<>?,./",
};

std::uint32_t secureRandomWord()
{
    std::uint32_t word;
    for (;;) {
        const ssize_t n = ::getrandom(&word, sizeof word, 0);
        // An interrupted or short read falls through and draws a whole new word.
        if (n == static_cast<ssize_t>(sizeof word))
            return word;
        if (n == -1 && errno != EINTR)
            throw std::system_error(errno, std::generic_category(), "getrandom");
    }
}

// Uniform in [0, bound) by rejecting the uneven top of the word range.
std::size_t secureRandomBelow(std::size_t bound)
{
    // The limit is a multiple of the bound, which must not be zero. For 10 it is 4294967290: the
    // words from there up are redrawn, as they would favour the low remainders.
    const std::uint32_t limit = std::numeric_limits<std::uint32_t>::max() -
                                std::numeric_limits<std::uint32_t>::max() % static_cast<std::uint32_t>(bound);
    for (;;)
        if (const std::uint32_t word = secureRandomWord(); word < limit)
            return word % bound;
}

}  // namespace

SecureString generatePassword(std::size_t length)
{
    SecureString password;
    // Reserved at once, so that growing does not move the password from buffer to buffer.
    if (length > kInlineCapacity)
        password.reserve(length);
    for (std::size_t i = 0; i < length; ++i) {
        // Taking the classes in turn guarantees one of each from length 4 on; length 10 gives 3,
        // 3, 2 and 2.
        const std::string_view characters = kPasswordClasses[i % kPasswordClasses.size()];
        password.push_back(characters[secureRandomBelow(characters.size())]);
    }
    // Without the shuffle, each position would give away its class.
    for (std::size_t i = length; i > 1; --i)  // Fisher-Yates
        std::swap(password[i - 1], password[secureRandomBelow(i)]);
    return password;
}

std::string generateNumericCode()
{
    std::random_device device("default");
    std::uniform_int_distribution<int> group(0, 999);
    std::string code;
    for (int i = 0; i < 4; ++i) {
        char digits[4];
        // Zero padding keeps each group at three digits: 7 becomes "007".
        std::snprintf(digits, sizeof digits, "%03d", group(device));
        code += (i ? "-" : "") + std::string(digits);
    }
    return code;
}
