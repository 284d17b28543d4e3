#include "FreedMemoryScanner.h"

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

namespace UtilsTest {

namespace {

std::atomic<const std::string*> activeSecret{nullptr};
std::atomic<std::size_t> freedCount{0};
std::atomic<std::size_t> leakedCount{0};

void inspect(void* block, std::size_t size)
{
    const std::string* secret = activeSecret.load();
    if (!secret || !block)
        return;
    ++freedCount;
    if (holdsSecret(block, size, *secret))
        ++leakedCount;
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

FreedMemoryScanner::FreedMemoryScanner(std::string secret) : secret_(std::move(secret))
{
    freedCount = 0;
    leakedCount = 0;
    activeSecret = &secret_;
}

FreedMemoryScanner::~FreedMemoryScanner() { activeSecret = nullptr; }

std::size_t FreedMemoryScanner::blocksFreed() const { return freedCount; }

std::size_t FreedMemoryScanner::blocksHoldingSecret() const { return leakedCount; }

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
