/*
 * Wraps the services the library takes from outside: the context's allocator callbacks, the
 * kernel's random source, memory wiping, memcheck marking and mutex creation. System errors are
 * turned into a bool or a CRYPT_ code.
 */
#include "memory.h"

#include "context.h"

#include <sys/random.h>
#if __has_include(<valgrind/memcheck.h>)
#include <valgrind/memcheck.h>
#else
#define VALGRIND_MAKE_MEM_DEFINED(data, len) ((void)(data), (void)(len))
#endif

#include <cerrno>
#include <cstdint>

namespace gost {

void* allocate(crypt_ctx* ctx, size_t size)
{
    return ctx->callbacks.allocate(size);
}

void release(crypt_ctx* ctx, void* block)
{
    if (block) {
        ctx->callbacks.free(block);
    }
}

void wipe(void* data, size_t len)
{
    // A zero length returns before data is used, so it may then be null.
    if (len) {
        explicit_bzero(data, len);
    }
}

void declassify(const void* data, size_t len)
{
    VALGRIND_MAKE_MEM_DEFINED(data, len);
}

bool osRandom(void* out, size_t len)
{
    auto* p = static_cast<uint8_t*>(out);
    while (len > 0) {
        // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop
        // runs until the buffer is full.
        ssize_t got = getrandom(p, len, 0);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        p += got;
        len -= static_cast<size_t>(got);
    }
    return true;
}

int initMutex(pthread_mutex_t* mutex)
{
    int rc = pthread_mutex_init(mutex, nullptr);
    if (rc == 0) {
        return CRYPT_OK;
    }
    return rc == ENOMEM ? CRYPT_NO_MEMORY : CRYPT_INTERNAL;
}

}  // namespace gost
