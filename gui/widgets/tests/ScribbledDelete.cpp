// In this test program every object deleted through operator delete is scribbled over and held
// back for a while before its memory goes back to the allocator (which would write its own
// bookkeeping over the first bytes), so that a use after delete (a screen or dialog used once it
// has been deleted) crashes at once instead of reading what happens to be left there.
// Small blocks released with free() (the storage of Qt's strings and byte arrays) are held back
// too, as they are, not scribbled: what such a buffer held stays there for a while instead of
// being overwritten by the next allocation, so that a search of the process's memory sees what a
// secret left behind. For the tests that search memory, every small released block is kept as it
// was instead (ReleasedBlocksKept). None of this under AddressSanitizer: its heap is not glibc's
// (glibc's free cannot take its blocks), and it poisons and holds back released memory itself.
#include "ReleasedBlocks.h"

#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include <malloc.h>

#if defined(__SANITIZE_ADDRESS__)
#define CORVANE_SCRIBBLE_AND_HOLD_BACK 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CORVANE_SCRIBBLE_AND_HOLD_BACK 0
#endif
#endif
#ifndef CORVANE_SCRIBBLE_AND_HOLD_BACK
#define CORVANE_SCRIBBLE_AND_HOLD_BACK 1
#endif

#if CORVANE_SCRIBBLE_AND_HOLD_BACK
extern "C" void __libc_free(void* block);
extern "C" void* __libc_realloc(void* block, std::size_t size);

namespace {

constexpr unsigned char kScribble = 0xA5;
constexpr std::size_t kHeldBack = 16384;

// The latest released blocks: each goes back to the allocator once kHeldBack later ones came.
class HeldBlocks {
public:
    // The oldest block that had to give way, or null.
    void* holdBack(void* block) noexcept
    {
        std::lock_guard lock(mutex_);
        void* oldest = blocks_[next_];
        blocks_[next_] = block;
        next_ = (next_ + 1) % kHeldBack;
        return oldest;
    }

private:
    std::mutex mutex_;
    std::array<void*, kHeldBack> blocks_{};
    std::size_t next_ = 0;
};

// Every block released while kept: none goes back until the keeping ends. The list's own storage
// comes from glibc directly, so that keeping a block allocates nothing through the hooks here.
class KeptBlocks {
public:
    // False when there is no room for one more: the block is then released as usual.
    bool keep(void* block) noexcept
    {
        std::lock_guard lock(mutex_);
        if (count_ == room_) {
            const std::size_t room = room_ ? 2 * room_ : 65536;
            void* grown = __libc_realloc(blocks_, room * sizeof(void*));
            if (!grown)
                return false;
            blocks_ = static_cast<void**>(grown);
            room_ = room;
        }
        blocks_[count_++] = block;
        return true;
    }

    void giveBack() noexcept
    {
        std::lock_guard lock(mutex_);
        for (std::size_t i = 0; i < count_; ++i)
            __libc_free(blocks_[i]);
        count_ = 0;
    }

private:
    std::mutex mutex_;
    void** blocks_ = nullptr;
    std::size_t room_ = 0;
    std::size_t count_ = 0;
};

// free() gives larger blocks (pictures, not texts) back at once; they are not kept either.
constexpr std::size_t kLargestHeldFree = 4096;

HeldBlocks deleted;
HeldBlocks freed;
KeptBlocks kept;
std::atomic<bool> keepingReleased{false};

bool keptAsItWas(void* block) noexcept
{
    return keepingReleased && malloc_usable_size(block) <= kLargestHeldFree && kept.keep(block);
}

void scribbleAndFree(void* block) noexcept
{
    if (!block || keptAsItWas(block))
        return;
    std::memset(block, kScribble, malloc_usable_size(block));
    __libc_free(deleted.holdBack(block));
}

void* allocate(std::size_t size)
{
    if (void* block = std::malloc(size ? size : 1))
        return block;
    throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return std::malloc(size ? size : 1); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return std::malloc(size ? size : 1); }
void operator delete(void* block) noexcept { scribbleAndFree(block); }
void operator delete[](void* block) noexcept { scribbleAndFree(block); }
void operator delete(void* block, std::size_t) noexcept { scribbleAndFree(block); }
void operator delete[](void* block, std::size_t) noexcept { scribbleAndFree(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { scribbleAndFree(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { scribbleAndFree(block); }

extern "C" void free(void* block) noexcept
{
    if (!block || keptAsItWas(block))
        return;
    if (malloc_usable_size(block) > kLargestHeldFree) {
        __libc_free(block);
        return;
    }
    __libc_free(freed.holdBack(block));
}

ScreenTest::ReleasedBlocksKept::ReleasedBlocksKept() { keepingReleased = true; }

ScreenTest::ReleasedBlocksKept::~ReleasedBlocksKept()
{
    keepingReleased = false;
    kept.giveBack();
}
#else
ScreenTest::ReleasedBlocksKept::ReleasedBlocksKept() = default;
ScreenTest::ReleasedBlocksKept::~ReleasedBlocksKept() = default;
#endif
