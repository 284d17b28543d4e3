// In this test program every object deleted through operator delete is scribbled over and held
// back for a while before its memory goes back to the allocator (which would write its own
// bookkeeping over the first bytes), so that a use after delete (a screen or dialog used once it
// has been deleted) crashes at once instead of reading what happens to be left there.
#include <array>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include <malloc.h>

namespace {

constexpr unsigned char kScribble = 0xA5;
constexpr std::size_t kHeldBack = 16384;

std::mutex heldMutex;
std::array<void*, kHeldBack> held{};
std::size_t nextHeld = 0;

void scribbleAndFree(void* block) noexcept
{
    if (!block)
        return;
    std::memset(block, kScribble, malloc_usable_size(block));
    void* oldest = nullptr;
    {
        std::lock_guard lock(heldMutex);
        oldest = held[nextHeld];
        held[nextHeld] = block;
        nextHeld = (nextHeld + 1) % kHeldBack;
    }
    std::free(oldest);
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
