#include "FreedMemoryScanner.h"

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

namespace UtilsTest {

namespace {

std::atomic<const std::string*> activeSecret{nullptr};
std::atomic<bool> matchInPlace{false};
std::atomic<std::size_t> freedCount{0};
std::atomic<std::size_t> leakedCount{0};
// One bit per place of the secret (up to 64), set when a freed block kept that place's byte.
std::atomic<std::uint64_t> keptPlaces{0};

std::uint64_t placesHoldingTheirByte(const void* block, std::size_t size, const std::string& secret)
{
    const auto* bytes = static_cast<const char*>(block);
    std::uint64_t kept = 0;
    for (std::size_t place = 0; place < std::min({size, secret.size(), std::size_t{64}}); ++place)
        if (bytes[place] == secret[place])
            kept |= std::uint64_t{1} << place;
    return kept;
}

void inspect(void* block, std::size_t size)
{
    const std::string* secret = activeSecret.load();
    if (!secret || !block)
        return;
    ++freedCount;
    if (!matchInPlace) {
        if (holdsSecret(block, size, *secret))
            ++leakedCount;
        return;
    }
    if (const std::uint64_t kept = placesHoldingTheirByte(block, size, *secret); kept != 0) {
        ++leakedCount;
        keptPlaces |= kept;
    }
}

}  // namespace

bool holdsSecret(const void* data, std::size_t size, const std::string& secret)
{
    // Any four consecutive bytes of the secret count, so a copy with one byte overwritten (a
    // terminating NUL) is still found; random wipe bytes match a window only by rare chance.
    const std::size_t window = std::min<std::size_t>(4, secret.size());
    for (std::size_t start = 0; start + window <= secret.size(); ++start)
        if (::memmem(data, size, secret.data() + start, window))
            return true;
    return false;
}

FreedMemoryScanner::FreedMemoryScanner(std::string secret, Match match) : secret_(std::move(secret))
{
    freedCount = 0;
    leakedCount = 0;
    keptPlaces = 0;
    matchInPlace = match == Match::InPlace;
    activeSecret = &secret_;
}

FreedMemoryScanner::~FreedMemoryScanner() { activeSecret = nullptr; }

std::size_t FreedMemoryScanner::blocksFreed() const { return freedCount; }

std::size_t FreedMemoryScanner::blocksHoldingSecret() const { return leakedCount; }

std::set<std::size_t> FreedMemoryScanner::placesKept() const
{
    std::set<std::size_t> places;
    const std::uint64_t kept = keptPlaces;
    for (std::size_t place = 0; place < 64; ++place)
        if (kept & (std::uint64_t{1} << place))
            places.insert(place);
    return places;
}

}  // namespace UtilsTest

// Replacements of the global allocation functions, so that released blocks can be inspected.
void* operator new(std::size_t size)
{
    if (void* block = std::malloc(size ? size : 1))
        return block;
    throw std::bad_alloc();
}

void operator delete(void* block) noexcept
{
    UtilsTest::inspect(block, block ? ::malloc_usable_size(block) : 0);
    std::free(block);
}

void operator delete(void* block, std::size_t size) noexcept
{
    UtilsTest::inspect(block, size);
    std::free(block);
}
