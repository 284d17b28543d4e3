/*
 * Checks secureWipe from three sides: it stays inside the given range, reaches all of that range,
 * and gives different bytes on another call or another thread. The bytes it writes are not
 * predictable, so the tests compare buffers or gather evidence over rounds instead of expecting
 * fixed contents.
 */
#include "utils/SecureWipe.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <thread>

namespace {

constexpr unsigned char kGuard = 0xA5;

// A buffer of `size` zero bytes between guard bytes, wiped once.
std::vector<unsigned char> wipedBetweenGuards(std::size_t size)
{
    // Eight guards stand on each side: size 5 makes 21 bytes, with guards at 0-7 and 13-20.
    std::vector<unsigned char> buffer(size + 16, kGuard);
    std::fill_n(buffer.begin() + 8, size, 0);
    secureWipe(buffer.data() + 8, size);
    return buffer;
}

}  // namespace

TEST(SecureWipe, writesExactlyTheGivenBytes)
{
    for (const std::size_t size : {0, 1, 5, 7, 8, 13, 16, 41}) {
        SCOPED_TRACE(size);
        const auto buffer = wipedBetweenGuards(size);
        for (std::size_t i = 0; i < 8; ++i) {
            EXPECT_EQ(buffer[i], kGuard);
            EXPECT_EQ(buffer[buffer.size() - 1 - i], kGuard);
        }
    }
}

TEST(SecureWipe, everyByteIsOverwrittenIncludingAnUnalignedTail)
{
    // Over eight wipes a byte stays zero only with probability 2^-64.
    constexpr std::size_t size = 13;
    std::array<bool, size> changed{};
    // Starting at offset 1 of 8-aligned storage guarantees a misaligned address.
    alignas(8) unsigned char storage[size + 1];
    for (int round = 0; round < 8; ++round) {
        std::memset(storage, 0, sizeof storage);
        secureWipe(storage + 1, size);
        for (std::size_t i = 0; i < size; ++i)
            changed[i] = changed[i] || storage[1 + i] != 0;
    }
    for (std::size_t i = 0; i < size; ++i)
        EXPECT_TRUE(changed[i]) << "byte " << i;
}

TEST(SecureWipe, successiveWipesAndThreadsGiveDifferentBytes)
{
    unsigned char first[16] = {}, second[16] = {};
    secureWipe(first, sizeof first);
    // Starting from a copy makes a wipe that writes nothing fail too.
    std::memcpy(second, first, sizeof second);
    secureWipe(second, sizeof second);
    EXPECT_NE(std::memcmp(first, second, sizeof first), 0);

    unsigned char fromThreads[2][16] = {};
    std::thread a([&] { secureWipe(fromThreads[0], 16); });
    std::thread b([&] { secureWipe(fromThreads[1], 16); });
    a.join();
    b.join();
    EXPECT_NE(std::memcmp(fromThreads[0], fromThreads[1], 16), 0);
}
