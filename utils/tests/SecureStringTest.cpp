#include "utils/SecureString.h"

#include <gtest/gtest.h>

#include <new>
#include <sstream>
#include <string>
#include <type_traits>

#include "FreedMemoryScanner.h"

using UtilsTest::FreedMemoryScanner;
using UtilsTest::holdsSecret;

namespace {

// Keeps the compiler from dropping a string whose only use is its destruction.
template <typename T>
void escape(T& object)
{
    asm volatile("" : : "r"(&object) : "memory");
}

// Builds a string of type S in raw storage, lets `use` work on it, destroys it and reports
// whether the storage that held the object still contains the secret.
template <typename S, typename Use>
bool objectStorageKeepsSecret(const std::string& secret, Use use)
{
    alignas(S) unsigned char storage[sizeof(S)];
    S* text = new (storage) S(secret.data(), secret.size());
    use(*text);
    escape(*text);
    text->~S();
    return holdsSecret(storage, sizeof storage, secret);
}

const auto leaveAsIs = [](auto&) {};

}  // namespace

TEST(SecureStringWipe, heapBufferIsWipedOnDestruction)
{
    const std::string secret(40, 'k');
    {
        FreedMemoryScanner scanner(secret);
        { std::string plain(secret); escape(plain); }
        EXPECT_EQ(scanner.blocksHoldingSecret(), 1u) << "the scanner sees an unwiped standard string";
    }
    FreedMemoryScanner scanner(secret);
    { SecureString pin(secret.data(), secret.size()); escape(pin); }
    EXPECT_GE(scanner.blocksFreed(), 1u);
    EXPECT_EQ(scanner.blocksHoldingSecret(), 0u);
}

TEST(SecureStringWipe, shortStringBufferInsideTheObjectIsWiped)
{
    const std::string shortSecret = "pin1234";  // fits the inline buffer
    EXPECT_TRUE(objectStorageKeepsSecret<std::string>(shortSecret, leaveAsIs)) << "the rig sees an unwiped string";
    EXPECT_FALSE(objectStorageKeepsSecret<SecureString>(shortSecret, leaveAsIs));
    EXPECT_FALSE(objectStorageKeepsSecret<SecureString>(shortSecret, [](SecureString& s) { s.clear(); }));
}

TEST(SecureStringWipe, growthLeavesNoCopyBehind)
{
    const std::string secret = "short-secret";  // starts inline, then moves to the heap twice
    FreedMemoryScanner scanner(secret);
    EXPECT_FALSE(objectStorageKeepsSecret<SecureString>(secret, [](SecureString& s) {
        s.append(20, 'x');
        s.append(100, 'y');
        s.shrink_to_fit();
    }));
    EXPECT_GE(scanner.blocksFreed(), 2u);
    EXPECT_EQ(scanner.blocksHoldingSecret(), 0u);
}

TEST(SecureStringWipe, assignmentAndMovesWipeWhatTheyRelease)
{
    const std::string secret(32, 's');
    FreedMemoryScanner scanner(secret);
    {
        SecureString first(secret.data(), secret.size());
        SecureString second = first;
        first = "replaced with a text longer than the inline buffer";
        SecureString third = std::move(second);
        escape(first);
        escape(third);
    }
    EXPECT_EQ(scanner.blocksHoldingSecret(), 0u);
}

TEST(SecureStringUse, behavesAsAStandardString)
{
    SecureString pin("1234");
    pin += "56";
    pin.push_back('7');
    EXPECT_EQ(pin, "1234567");
    EXPECT_EQ(pin.size(), 7u);
    EXPECT_EQ(pin.find("45"), 3u);
    EXPECT_EQ(std::string(pin.c_str(), pin.size()), "1234567");

    static_assert(std::is_same_v<decltype(pin + pin), SecureString>);
    static_assert(std::is_same_v<decltype(pin + "x"), SecureString>);
    static_assert(std::is_same_v<decltype(pin.substr(1)), SecureString>);
    static_assert(!std::is_convertible_v<std::string, SecureString>);
    static_assert(!std::is_convertible_v<SecureString, std::string>);
    EXPECT_EQ("0" + pin + '8', "012345678");
    EXPECT_EQ(pin.substr(2, 3), "345");

    std::istringstream input("  secret rest");
    SecureString word;
    input >> word;
    EXPECT_EQ(word, "secret");
}

// Whatever yields a string from a SecureString yields a SecureString (or a SecureString& to
// itself), so no copy of a secret ends in a plain base string with an unwiped inline buffer.
TEST(SecureStringUse, everyOperationYieldingAStringYieldsASecureString)
{
    SecureString pin("1234");
    static_assert(std::is_same_v<decltype('0' + pin), SecureString>);
    static_assert(std::is_same_v<decltype(std::move(pin) + 'x'), SecureString>);
    static_assert(std::is_same_v<decltype(pin.append("5")), SecureString&>);
    static_assert(std::is_same_v<decltype(pin.append("5").substr(1)), SecureString>);
    static_assert(std::is_same_v<decltype(pin += "5"), SecureString&>);
    static_assert(std::is_same_v<decltype(pin += '5'), SecureString&>);
    static_assert(std::is_same_v<decltype(pin = "5"), SecureString&>);
    static_assert(std::is_same_v<decltype(pin.assign(3, '5')), SecureString&>);
    static_assert(std::is_same_v<decltype(pin.insert(0, "5")), SecureString&>);
    static_assert(std::is_same_v<decltype(pin.insert(pin.begin(), '5')), SecureString::iterator>);
    static_assert(std::is_same_v<decltype(pin.erase(0, 1)), SecureString&>);
    static_assert(std::is_same_v<decltype(pin.erase(pin.begin())), SecureString::iterator>);
    static_assert(std::is_same_v<decltype(pin.replace(0, 1, "5")), SecureString&>);

    EXPECT_EQ('0' + pin, "01234");
    EXPECT_EQ(pin.append("56").substr(4), "56");
    EXPECT_EQ(pin.insert(0, "x").erase(1, 2), "x3456");
    EXPECT_EQ(*pin.insert(pin.begin() + 1, 'y'), 'y');
    EXPECT_EQ(pin.replace(0, 2, "ab").assign(pin, 1, 3), "b34");
    pin = SecureString("z");
    pin += '9';
    EXPECT_EQ(pin, "z9");
}
