#include "testsupport/WritableMemory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>

namespace TestSupport {

bool inWritableMemory(std::string_view bytes)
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
        if (memmem(reinterpret_cast<const void*>(start), end - start, bytes.data(), bytes.size()))
            return true;
    }
    return false;
}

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
        munmap(page_, mappedSize_);
        throw std::runtime_error("mprotect failed");
    }
}

ReadOnlyBytes::~ReadOnlyBytes()
{
    munmap(page_, mappedSize_);
}

}  // namespace TestSupport
