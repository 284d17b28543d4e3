/*
 * Lets a test search its own process for bytes such as a secret, by walking /proc/self/maps and
 * scanning the mappings that are both readable and writable. One search tells whether the bytes
 * occur, the other counts copies by the spacing of their characters. The searched bytes would find
 * themselves if they lay in writable memory, so ReadOnlyBytes holds them in pages that lose write
 * permission once filled.
 */
#include "testsupport/WritableMemory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>

namespace TestSupport {
namespace {

// Calls visit(start, end) for each readable and writable mapping until it returns true.
template <typename Visit>
bool anyWritableMapping(Visit&& visit)
{
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        unsigned long start = 0;
        unsigned long end = 0;
        char permissions[5] = {};
        if (std::sscanf(line.c_str(), "%lx-%lx %4s", &start, &end, permissions) != 3)
            continue;
        if (permissions[0] != 'r' || permissions[1] != 'w')
            continue;
        if (visit(reinterpret_cast<const unsigned char*>(start), reinterpret_cast<const unsigned char*>(end)))
            return true;
    }
    return false;
}

bool liesAt(const unsigned char* at, const unsigned char* end, std::string_view secret, std::size_t distance)
{
    // Three characters at distance 2 span (3 - 1) * 2 + 1 = 5 bytes; fewer left means no match and
    // no read past the mapping.
    if (static_cast<std::size_t>(end - at) < (secret.size() - 1) * distance + 1)
        return false;
    for (std::size_t i = 0; i < secret.size(); ++i)
        if (at[i * distance] != static_cast<unsigned char>(secret[i]))
            return false;
    return true;
}

bool highBytesZero(const unsigned char* at, const unsigned char* end, std::size_t characters, std::size_t distance)
{
    for (std::size_t i = 0; i < characters; ++i)
        if (at + i * distance + 1 >= end || at[i * distance + 1] != 0)
            return false;
    return true;
}

}  // namespace

bool inWritableMemory(std::string_view bytes)
{
    return anyWritableMapping([bytes](const unsigned char* start, const unsigned char* end) {
        return memmem(start, static_cast<std::size_t>(end - start), bytes.data(), bytes.size()) != nullptr;
    });
}

SecretCopies copiesInWritableMemory(std::string_view secret)
{
    constexpr std::size_t kWidestRecord = 64;
    SecretCopies copies;
    anyWritableMapping([&](const unsigned char* at, const unsigned char* last) {
        while ((at = static_cast<const unsigned char*>(std::memchr(at, secret[0], static_cast<std::size_t>(last - at))))) {
            // One start can count at several distances: "aa" within "aaa" matches at distance 1
            // and again, as spread, at distance 2.
            for (std::size_t distance = 1; distance <= kWidestRecord; ++distance) {
                if (!liesAt(at, last, secret, distance))
                    continue;
                if (distance == 1)
                    ++copies.utf8;
                else if (distance == 2 && highBytesZero(at, last, secret.size(), 2))
                    ++copies.utf16;
                else
                    ++copies.spread;
            }
            ++at;
        }
        // Returning false keeps the walk going, so copies in later mappings are counted too.
        return false;
    });
    return copies;
}

std::ostream& operator<<(std::ostream& out, const SecretCopies& copies)
{
    return out << "UTF-8 " << copies.utf8 << ", UTF-16 " << copies.utf16 << ", spread " << copies.spread;
}

// Rounds up to whole pages and never to zero, which mmap refuses: with 4096-byte pages, 100 bytes
// map 4096 and 4096 bytes map 8192.
ReadOnlyBytes::ReadOnlyBytes(const void* data, std::size_t size)
    : mappedSize_(((size / static_cast<std::size_t>(sysconf(_SC_PAGESIZE))) + 1) *
                  static_cast<std::size_t>(sysconf(_SC_PAGESIZE))),
      size_(size)
{
    page_ = mmap(nullptr, mappedSize_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (page_ == MAP_FAILED)
        throw std::runtime_error("mmap failed");
    std::memcpy(page_, data, size);
    if (mprotect(page_, mappedSize_, PROT_READ) != 0) {
        // The destructor does not run after a throwing constructor, so the mapping is released
        // here.
        munmap(page_, mappedSize_);
        throw std::runtime_error("mprotect failed");
    }
}

ReadOnlyBytes::~ReadOnlyBytes()
{
    munmap(page_, mappedSize_);
}

}  // namespace TestSupport
